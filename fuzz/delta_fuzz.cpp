// The delta tool over a fixed earlier version: NEW is built from the input (files with a
// few contents, some the earlier version's, stored or deflated, read-only or not;
// folders; links; names over a small alphabet of path characters), the delta is chosen,
// written to memory and proven. Whatever NEW holds: a delta that is written passes the
// package checker over the earlier version, holds NEW's entries in NEW's order, and comes
// whenever the checker says NEW itself installs there; where none is written, NEW's own
// failure is the reason, never the proof (a proof that fails is a fault of the choice or
// of the copy).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/release/delta.h"
#include "core/release/package_check.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_checks.h"
#include "package_shelf.h"
#include "zip_builder.h"

namespace {

namespace tz = bm::testzip;
using bm::fuzz::fail;

tz::Entry readOnly(tz::Entry entry) {
    entry.externalAttributes = 0100444u << 16;
    return entry;
}

const std::string kLong(3000, 'l');

// The earlier version: files of each content, one deflated, a read-only one, links to a
// file and to the read-only one, folders.
std::vector<std::uint8_t> earlierVersion() {
    tz::Archive archive;
    archive.entries = {
        tz::directory("a/"),  tz::file("a/x", "a"), tz::file("a/y", "ab", 8), readOnly(tz::file("a/r", "b")),
        tz::link("a/l", "x"), tz::link("a/m", "r"), tz::file("b", kLong, 8),  tz::directory("c/")};
    return tz::build(archive).bytes;
}

std::string pathText(FuzzedDataProvider& input) {
    static constexpr const char* kAlphabet[] = {"a", "A", "b", "c", "x", "y", "r", "l", "m", "/", "/", ".", " ", "~1"};
    const std::string raw = input.ConsumeRandomLengthString(6);
    std::string out;
    for (const unsigned char c : raw) out += kAlphabet[c % std::size(kAlphabet)];
    return out;
}

std::string contentText(FuzzedDataProvider& input) {
    static const std::string kContents[] = {"", "a", "ab", "b", "new", kLong};
    return kContents[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kContents) - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> earlier = earlierVersion();
    FuzzedDataProvider input(data, size);
    tz::Archive next;
    while (input.remaining_bytes() > 0 && next.entries.size() < 10) {
        const int kind = input.ConsumeIntegralInRange(0, 4);
        std::string name = pathText(input);
        if (kind <= 1) {
            tz::Entry entry = tz::file(name, contentText(input), input.ConsumeBool() ? 8 : 0);
            next.entries.push_back(kind == 1 ? readOnly(entry) : entry);
        } else if (kind == 2) {
            next.entries.push_back(tz::directory(name + "/"));
        } else if (kind == 3) {
            next.entries.push_back(tz::link(name, pathText(input)));
        } else {
            next.entries.push_back(tz::file(name + "/" + pathText(input), contentText(input)));
        }
    }
    const std::vector<std::uint8_t> full = tz::build(next).bytes;

    tz::PackageShelf shelf;
    shelf.put("earlier.zip", earlier);
    shelf.put("new.zip", full);
    const bm::PackageOpener open = shelf.opener();
    std::vector<std::uint8_t> written;
    const bm::DeltaOutput output = shelf.output("delta.zip", written);
    bm::DeltaSettings settings;
    settings.earlier = {"earlier.zip"};
    settings.package = "new.zip";
    const bm::DeltaReport delta = bm::makeDelta(settings, open, output);

    bm::CheckSettings overEarlier;
    overEarlier.earlier = {"earlier.zip"};
    overEarlier.package = "new.zip";
    const bm::CheckReport fullCheck = bm::checkPackage(overEarlier, open);
    if (fullCheck.status == 0 && delta.status != 0) fail("no delta where the full package installs", delta.verdict);
    if (delta.status == 1) {
        const bool byFailure = !delta.findings.empty() && delta.findings.front().kind == bm::FindingKind::Failure &&
                               delta.findings.front().message == delta.verdict;
        if (!byFailure) fail("no delta, not for a failure of the full package", delta.verdict);
        return 0;
    }
    if (delta.status != 0) fail("a status", delta.verdict);

    overEarlier.package = "delta.zip";
    const bm::CheckReport deltaCheck = bm::checkPackage(overEarlier, open);
    if (deltaCheck.status != 0) fail("the delta does not install over the earlier version", deltaCheck.verdict);
    bm::ZipArchive archive;
    if (bm::Error error = bm::openArchive(bm::memoryPackageFile("delta.zip", written), archive)) {
        fail("the delta cannot be read", error.message);
    }
    if (archive.entries.size() != delta.chosenEntries.size()) fail("the delta's entries", delta.verdict);
    for (std::size_t d = 0; d < archive.entries.size(); ++d) {
        if (d > 0 && delta.chosenEntries[d] <= delta.chosenEntries[d - 1]) fail("NEW's order", delta.verdict);
        if (archive.entries[d].name != next.entries[delta.chosenEntries[d]].name) {
            fail("an entry of the delta is not NEW's", archive.entries[d].name);
        }
    }
    (void)bm::closeArchive(archive);
    return 0;
}
