// The delta package: which entries go in (each rule with an entry that goes in beside one
// that stays out), how they are copied (byte for byte, ZIP64 where offsets and the count
// need it), and the proof that a delta installs what the full package installs.
#include "core/release/delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/install/install_model.h"
#include "core/install/install_model_messages.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_reader_messages.h"
#include "package_shelf.h"
#include "zip_builder.h"

namespace bm {
namespace {

namespace tz = bm::testzip;

using tz::link;
using tz::packageOf;
using tz::readOnly;

// Bytes of `size` that differ from `like` but have its CRC-32: the last four bytes are
// chosen so, CRC-32 being linear over GF(2).
tz::Bytes withSameCrc(tz::Bytes like) {
    const std::uint32_t wanted = tz::crc32Of(like);
    like[0] ^= 0x55;
    // The CRC of the data with its last four bytes zero, run on through each of the 32
    // bit positions of those bytes, tells which bits to set.
    const auto crcWithTail = [&like](std::uint32_t tail) {
        tz::Bytes data = like;
        for (int i = 0; i < 4; ++i) data[data.size() - 4 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
        return tz::crc32Of(data);
    };
    const std::uint32_t base = crcWithTail(0);
    std::uint32_t columns[32];
    for (int bit = 0; bit < 32; ++bit) columns[bit] = crcWithTail(1u << bit) ^ base;
    // Solve columns · x = wanted ^ base by elimination.
    std::uint32_t target = wanted ^ base;
    std::uint32_t basis[32] = {};
    std::uint32_t made[32] = {};  // which tail bits give each basis vector
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t v = columns[bit];
        std::uint32_t from = 1u << bit;
        for (int top = 31; top >= 0 && v != 0; --top) {
            if ((v >> top & 1) == 0) continue;
            if (basis[top] == 0) {
                basis[top] = v;
                made[top] = from;
                v = 0;
                break;
            }
            v ^= basis[top];
            from ^= made[top];
        }
    }
    std::uint32_t tail = 0;
    for (int top = 31; top >= 0; --top) {
        if ((target >> top & 1) == 0) continue;
        target ^= basis[top];
        tail ^= made[top];
    }
    for (int i = 0; i < 4; ++i) like[like.size() - 4 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
    return like;
}

struct Made {
    DeltaReport report;
    tz::Bytes delta;
    std::vector<std::string> chosen;  // the delta's entry names, read back by the reader
};

// The delta of `next` over `earlier`, written to memory and read back.
Made makeOf(const std::vector<tz::Bytes>& earlier, const tz::Bytes& next, const ZipLimits& limits = {},
            const std::function<void(tz::Bytes&)>& damage = {}) {
    tz::PackageShelf shelf;
    DeltaSettings settings;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        const std::string path = "v" + std::to_string(i + 1) + ".zip";
        shelf.put(path, earlier[i]);
        settings.earlier.push_back(path);
    }
    shelf.put("new.zip", next);
    settings.package = "new.zip";
    tz::Bytes written;
    Made made;
    made.report = makeDelta(settings, shelf.opener(), shelf.output("delta.zip", written, damage), limits);
    made.delta = written;
    ZipArchive archive;
    if (made.report.status == 0 && !openArchive(memoryPackageFile("delta.zip", written), archive)) {
        for (const ZipEntry& entry : archive.entries) made.chosen.push_back(entry.name);
        (void)closeArchive(archive);
    }
    return made;
}

std::vector<std::string> notes(const DeltaReport& report, const char* check) {
    std::vector<std::string> found;
    for (const Finding& finding : report.findings) {
        if (finding.check == check) found.push_back(std::to_string(*finding.entry + 1) + " " + finding.name);
    }
    return found;
}

struct Case {
    const char* what;
    std::vector<tz::Entry> earlier;
    std::vector<tz::Entry> next;
    std::vector<std::string> chosen;        // the delta's entries, by name
    std::vector<std::string> leftOut = {};  // "<entry number> <name>" left out with a note
};

void expectChoices(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Made made = makeOf({packageOf(c.earlier)}, packageOf(c.next));
        ASSERT_EQ(made.report.status, 0) << made.report.verdict;
        EXPECT_EQ(made.chosen, c.chosen);
        EXPECT_EQ(notes(made.report, "left-out-unchanged"), c.leftOut);
    }
}

TEST(DeltaChoice, FilesGoInWhenTheirBytesChange) {
    const tz::Bytes text = tz::bytesOf(std::string(5000, 't') + "end");
    const tz::Bytes sameCrc = withSameCrc(text);
    ASSERT_EQ(tz::crc32Of(sameCrc), tz::crc32Of(text));
    ASSERT_NE(sameCrc, text);
    expectChoices({
        {"changed and unchanged, stored and deflated",
         {tz::file("a.txt", "one"), tz::file("b.txt", "two", 8), tz::file("c.txt", "three")},
         {tz::file("a.txt", "one"), tz::file("b.txt", "TWO", 8), tz::file("c.txt", "three", 8)},
         {"b.txt"}},
        {"the same bytes, the size alike", {tz::file("a", "abc")}, {tz::file("a", "abd")}, {"a"}},
        {"another size", {tz::file("a", "abc")}, {tz::file("a", "abcd")}, {"a"}},
        {"the CRC-32 alike, the bytes not", {tz::file("big", text, 8)}, {tz::file("big", sameCrc, 8)}, {"big"}},
        {"... and the same bytes", {tz::file("big", text, 8)}, {tz::file("big", text)}, {}},
        {"a new file", {tz::file("a", "1")}, {tz::file("a", "1"), tz::file("new/b", "2")}, {"new/b"}},
        {"another spelling of the same file",
         {tz::file("app/readme.txt", "r")},
         {tz::file("App/README.TXT. ", "r")},
         {}},
        {"... with other bytes",
         {tz::file("app/readme.txt", "r")},
         {tz::file("App/README.TXT", "R")},
         {"App/README.TXT"}},
        {"a read-only entry over the same writable file: it stays writable",
         {tz::file("cfg.ini", "x")},
         {readOnly("cfg.ini", "x")},
         {}},
        {"a read-only file made anew", {tz::file("a", "1")}, {tz::file("a", "1"), readOnly("b", "2")}, {"b"}},
    });
}

TEST(DeltaChoice, ANameTwiceInNew) {
    expectChoices({
        {"the first as before, the second new", {tz::file("a", "1")}, {tz::file("a", "1"), tz::file("A", "2")}, {"A"}},
        {"the first new, the second as the first",
         {tz::file("a", "1")},
         {tz::file("a", "2"), tz::file("A", "2")},
         {"a"}},
        {"both as before", {tz::file("a", "1")}, {tz::file("a", "1"), tz::file("A", "1")}, {}},
        {"back to the earlier bytes", {tz::file("a", "1")}, {tz::file("a", "2"), tz::file("A", "1")}, {"a", "A"}},
    });
}

TEST(DeltaChoice, FoldersAndLinks) {
    expectChoices({
        {"a folder there and one not",
         {tz::directory("app/"), tz::file("app/x", "1")},
         {tz::directory("app/"), tz::directory("App/Plugins/"), tz::file("app/x", "1")},
         {"App/Plugins/"}},
        {"a folder entry over a file makes nothing", {tz::file("a", "1")}, {tz::directory("a/")}, {}},
        {"a new link", {tz::directory("d/")}, {tz::directory("d/"), link("d/l", "x")}, {"d/l"}},
        {"the same link, which the full package fails over",
         {tz::directory("d/"), link("d/l", "x")},
         {tz::directory("d/"), link("d/l", "x")},
         {},
         {"2 d/l"}},
        {"the same bytes in a read-only file, which the full package fails over",
         {readOnly("license.txt", "terms")},
         {readOnly("License.txt", "terms"), tz::file("b", "2")},
         {"b"},
         {"1 License.txt"}},
        {"a file written through a link of the earlier version, its bytes as they were",
         {tz::file("real.cfg", "c"), link("current.cfg", "real.cfg")},
         {tz::file("current.cfg", "c")},
         {}},
        {"... and with other bytes",
         {tz::file("real.cfg", "c"), link("current.cfg", "real.cfg")},
         {tz::file("current.cfg", "C")},
         {"current.cfg"}},
    });
}

// Where the full package would fail over the earlier ones, no delta can install what it
// installs: its failures are told, nothing is kept.
TEST(DeltaChoice, NoDeltaWhereTheFullPackageFails) {
    struct Failing {
        const char* what;
        std::vector<tz::Entry> earlier;
        std::vector<tz::Entry> next;
        std::string verdict;
    };
    const Failing cases[] = {
        {"a read-only file with other bytes",
         {readOnly("license.txt", "terms")},
         {readOnly("license.txt", "new terms")},
         fileError("open", "license.txt", kReadOnly).message},
        {"another link text",
         {tz::directory("d/"), link("d/l", "x")},
         {link("d/l", "y")},
         "symlink y d\\l: " + std::string(kLinkExists)},
        {"a file over a folder",
         {tz::directory("d/")},
         {tz::file("d", "x")},
         fileError("open", "d", kIsDirectory).message},
        {"a name outside", {}, {tz::file("../x", "x")}, refusedOutsideInstallDirectory("../x")},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.what);
        const Made made = makeOf({packageOf(c.earlier)}, packageOf(c.next));
        EXPECT_EQ(made.report.status, 1);
        EXPECT_EQ(made.report.verdict, c.verdict);
        ASSERT_FALSE(made.report.findings.empty());
        EXPECT_EQ(made.report.findings[0].kind, FindingKind::Failure);
    }
    const Made unreadable = makeOf({tz::bytesOf("<html>not a package</html>")}, packageOf({tz::file("a", "1")}));
    EXPECT_EQ(unreadable.report.status, 2);
    EXPECT_EQ(unreadable.report.verdict, "the earlier package cannot be replayed: " + std::string(kNotZip));
}

// The chosen entries' local records are the full package's bytes, in its order; the
// central records are its own at their new offsets.
TEST(DeltaPackage, EntriesAreCopiedByteForByte) {
    tz::Entry described = tz::file("d/described.bin", tz::Bytes(70'000, 'd'), 8);
    described.flags = tz::kFlagDescriptor;
    described.descriptor = tz::Descriptor::WithSignature;
    tz::Entry bare = tz::file("d/bare.txt", "no signature");
    bare.flags = tz::kFlagDescriptor;
    bare.descriptor = tz::Descriptor::WithoutSignature;
    tz::Entry wide = tz::file("d/wide.txt", "8-byte sizes in its descriptor");
    wide.flags = tz::kFlagDescriptor;
    wide.descriptor = tz::Descriptor::WithSignature;
    wide.descriptorZip64Sizes = true;
    tz::put16(wide.localExtra, 0x0001);  // a local ZIP64 field says the descriptor's sizes take 8 bytes
    tz::put16(wide.localExtra, 16);
    tz::put64(wide.localExtra, 30);
    tz::put64(wide.localExtra, 30);
    tz::Entry commented = tz::file("d/commented.txt", "with a comment and an extra field");
    commented.comment = "a comment";
    commented.extraAfterZip64 = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0};  // a time stamp
    tz::Entry farOffset = tz::file("d/zip64.txt", "its offset in a ZIP64 field already");
    farOffset.zip64Offset = true;
    const std::vector<tz::Entry> earlier = {tz::file("same.txt", "s"), tz::file("d/old.txt", "o")};
    const std::vector<tz::Entry> next = {tz::file("same.txt", "s"),   described, bare, wide, commented, farOffset,
                                         tz::file("z.txt", "last", 8)};
    tz::Archive nextArchive;
    nextArchive.entries = next;
    const tz::Built full = tz::build(nextArchive);

    const Made made = makeOf({packageOf(earlier)}, full.bytes);
    ASSERT_EQ(made.report.status, 0) << made.report.verdict;
    ASSERT_EQ(made.chosen.size(), 6u);
    EXPECT_EQ(made.report.chosenEntries, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    // The local records follow one another from the start, each the full package's own.
    const std::uint64_t recordsStart = full.localHeaderOffsets[1];
    const std::uint64_t recordsEnd = full.directoryOffset;
    const tz::Bytes records(full.bytes.begin() + static_cast<std::ptrdiff_t>(recordsStart),
                            full.bytes.begin() + static_cast<std::ptrdiff_t>(recordsEnd));
    ASSERT_GE(made.delta.size(), records.size());
    EXPECT_TRUE(std::equal(records.begin(), records.end(), made.delta.begin()));
    EXPECT_EQ(made.report.deltaBytes, made.delta.size());

    ZipArchive archive;
    ASSERT_FALSE(openArchive(memoryPackageFile("delta.zip", made.delta), archive));
    ZipArchive original;
    ASSERT_FALSE(openArchive(memoryPackageFile("new.zip", full.bytes), original));
    for (std::size_t d = 0; d < archive.entries.size(); ++d) {
        const ZipEntry& copy = archive.entries[d];
        const ZipEntry& source = original.entries[d + 1];
        SCOPED_TRACE(copy.name);
        EXPECT_EQ(copy.name, source.name);
        EXPECT_EQ(copy.localHeaderOffset, source.localHeaderOffset - recordsStart);
        EXPECT_EQ(copy.crc32, source.crc32);
        EXPECT_EQ(copy.externalAttributes, source.externalAttributes);
        EXPECT_EQ(copy.flags, source.flags);
        EXPECT_EQ(copy.compressedSize, source.compressedSize);
    }
    (void)closeArchive(archive);
    (void)closeArchive(original);
}

// ZIP64 where the values need it: offsets past the limit go into ZIP64 fields, and a
// count past it into the ZIP64 end record (the limits lowered, so a few bytes show it),
// and a real count past 65,535.
TEST(DeltaPackage, Zip64WhereOffsetsAndTheCountNeedIt) {
    std::vector<tz::Entry> next;
    next.reserve(6);
    for (int i = 0; i < 6; ++i)
        next.push_back(tz::file("f" + std::to_string(i), std::string(100, static_cast<char>('a' + i)), 8));
    for (const ZipLimits limits : {ZipLimits{150, 0xFFFF}, ZipLimits{0xFFFFFFFFu, 4}, ZipLimits{150, 4}}) {
        SCOPED_TRACE(std::to_string(limits.offset) + " " + std::to_string(limits.count));
        const Made made = makeOf({}, packageOf(next), limits);
        ASSERT_EQ(made.report.status, 0) << made.report.verdict;
        EXPECT_EQ(made.chosen.size(), 6u);
        const std::string bytes(made.delta.begin(), made.delta.end());
        // The directory's offset, or the count, is past a limit in each: a ZIP64 end record.
        EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
        ZipArchive archive;
        ASSERT_FALSE(openArchive(memoryPackageFile("delta.zip", made.delta), archive));
        std::size_t inZip64 = 0;
        for (const ZipEntry& entry : archive.entries) inZip64 += entry.localHeaderOffset >= limits.offset ? 1 : 0;
        EXPECT_EQ(inZip64 > 0, limits.offset == 150);
        (void)closeArchive(archive);
    }

    std::vector<tz::Entry> many;
    many.reserve(70'000);
    for (int i = 0; i < 70'000; ++i)
        many.push_back(tz::file("d" + std::to_string(i % 100) + "/" + std::to_string(i), ""));
    const Made made = makeOf({packageOf({tz::file("d0/0", "")})}, packageOf(many));
    ASSERT_EQ(made.report.status, 0) << made.report.verdict;
    EXPECT_EQ(made.chosen.size(), 69'999u);
    EXPECT_NE(std::string(made.delta.begin(), made.delta.end()).find(std::string("PK\x06\x06", 4)), std::string::npos);
}

// The proof reads back what was written: a delta that differs from what the full package
// installs is no delta, even where its checks pass (a stored entry whose CRC-32 field is
// 0 is not checked).
TEST(DeltaProof, ADeltaThatDiffersIsNotKept) {
    tz::Entry unchecked = tz::file("unchecked.bin", "the bytes as written");
    unchecked.crc32 = 0;
    const tz::Bytes next = packageOf({tz::file("checked.txt", "checked data"), unchecked});
    const Made good = makeOf({}, next);
    ASSERT_EQ(good.report.status, 0) << good.report.verdict;

    const auto flip = [](const std::string& text) {
        return [text](tz::Bytes& written) {
            const auto at = std::search(written.begin(), written.end(), text.begin(), text.end());
            ASSERT_NE(at, written.end());
            *at ^= 0x20;
        };
    };
    const Made unchecked2 = makeOf({}, next, {}, flip("the bytes"));
    EXPECT_EQ(unchecked2.report.status, 1);
    EXPECT_EQ(unchecked2.report.verdict,
              "the delta does not install what the full package installs, so none is written: entry 2 of the delta "
              "is not entry 2 (unchecked.bin) of the full package");
    const Made checked = makeOf({}, next, {}, flip("checked data"));
    EXPECT_EQ(checked.report.status, 1);
    EXPECT_EQ(checked.report.verdict,
              "the delta does not install what the full package installs, so none is written: entry 1 of the delta "
              "is not entry 1 (checked.txt) of the full package");
    const Made cut = makeOf({}, next, {}, [](tz::Bytes& written) {
        ASSERT_GT(written.size(), 30u);
        written.erase(written.end() - 30, written.end());
    });
    EXPECT_EQ(cut.report.status, 1);
    EXPECT_EQ(cut.report.verdict,
              "the delta does not install what the full package installs, so none is written: the delta cannot be "
              "read: " +
                  std::string(kNotZip));
}

// What the earlier version made and NEW no longer holds stays on users' machines with the
// delta as with NEW: noted. The report's line says how much smaller the delta is.
TEST(DeltaReportLines, WhatStaysAndHowMuchTheDeltaHolds) {
    const std::vector<tz::Entry> earlier = {tz::file("a.txt", "1"), tz::file("old.dll", "o"), tz::file("b.txt", "2")};
    const std::vector<tz::Entry> next = {tz::file("a.txt", "1"), tz::file("b.txt", std::string(2000, 'b'))};
    const Made made = makeOf({packageOf(earlier)}, packageOf(next));
    ASSERT_EQ(made.report.status, 0);
    const std::string text = deltaReportText(made.report);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "note: 1 file(s) and link(s) of the earlier packages are not in this package: they stay on users' "
              "machines, since an update deletes nothing");
    EXPECT_NE(text.find("\nnote:   old.dll\n"), std::string::npos);
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(last.substr(0, last.find(" (")), "1 of 2 entries, 2.0 kB of 2.0 kB");
}

}  // namespace
}  // namespace bm
