// Extraction over a model file system that follows links the way a real one does:
// whatever entries, names and link texts a package holds, nothing may be created or
// written outside the install directory, and no name or link text with a stream (a
// colon past the drive) may reach the file system. The input is read as a list of entries (kind,
// name, link text over a small alphabet of path characters) packed into a real package,
// so the fuzzer spends its time on path shapes rather than on the package format. The
// same package then goes through the package checker's install model, once stopping at
// the first failure and once going on past every one: both must give one verdict; and
// through the package checker itself, fresh (the same verdict, every failing entry in
// order) and over an earlier version whose links lead to a read-only file, to each
// other and nowhere (a verdict, the findings in their order, nothing past the entries).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/release/check_report.h"
#include "core/install/extract.h"
#include "core/install/install_model.h"
#include "core/release/package_check.h"

#include "fuzz/fuzz_checks.h"
#include "zip_builder.h"

namespace {

namespace tz = bm::testzip;
using bm::fuzz::fail;

struct Node {
    enum Kind { File, Directory, Link } kind = Directory;
    std::string text;  // link text
};

// The model's own reading of an element, written apart from the updater's so that a
// weaker rule there shows as an escape here: the text before a stream colon, trailing
// dots and blanks dropped, letter case ignored for every letter of the alphabet the
// fuzzer spells with (ASCII, and a-umlaut in UTF-8).
std::string modelKey(std::string_view element) {
    element = element.substr(0, element.find(':'));
    while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == '\xC3' && i + 1 < element.size() && element[i + 1] == '\x84') {
            out += "\xC3\xA4";  // capital a-umlaut is the small one
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> elements;
    std::string element;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            elements.push_back(element);
            element.clear();
        } else {
            element += c;
        }
    }
    elements.push_back(element);
    return elements;
}

std::string join(const std::vector<std::string>& elements) {
    std::string out = "c:";
    for (const std::string& element : elements) out += "\\" + element;
    return out;
}

// Everything lives on drive C:; the install directory is C:\inst. Names are found by
// their model key, and every name longer than two characters also gets a short name
// ("<first letter>~1"), unless that is taken in its directory, as 8.3 names are.
struct ModelDisk {
    std::map<std::string, Node> nodes{{"c:\\inst", Node{}}};
    std::map<std::string, std::string> shortNames;  // directory\short key -> long element key

    // The element key under which `element` is found in the directory `at`: its own, or
    // the long name whose short name it is.
    std::string lookUp(const std::vector<std::string>& at, std::string_view element) const {
        const std::string key = modelKey(element);
        auto alias = shortNames.find(join(at) + "\\" + key);
        return alias == shortNames.end() ? key : alias->second;
    }

    void named(const std::vector<std::string>& physical, Node node) {
        nodes[join(physical)] = std::move(node);
        const std::string& name = physical.back();
        if (name.size() <= 2) return;
        std::vector<std::string> directory(physical.begin(), physical.end() - 1);
        const std::string shortName = std::string(1, static_cast<unsigned char>(name[0]) < 0x80 ? name[0] : 'u') + "~1";
        directory.push_back(shortName);
        if (nodes.count(join(directory)) != 0) return;
        shortNames.emplace(join(directory), name);
    }

    // The physical path a path names, links followed (the last element only when
    // followLast). Empty when the links loop. Below a name that does not exist nothing
    // exists, so no lookups are made there: a text of thousands of elements costs its
    // length.
    std::optional<std::vector<std::string>> resolve(std::string_view path, bool followLast) const {
        if (path.size() < 2 || (path[0] != 'c' && path[0] != 'C') || path[1] != ':')
            abort();  // every target is absolute here
        std::deque<std::string> pending;
        for (const std::string& element : split(path.substr(2))) pending.push_back(element);
        std::vector<std::string> current;
        std::size_t existing = 0;  // how many leading elements of current exist
        int hops = 0;
        while (!pending.empty()) {
            const std::string element = pending.front();
            pending.pop_front();
            if (element.empty() || element == ".") continue;
            if (element == "..") {
                if (!current.empty()) current.pop_back();
                existing = std::min(existing, current.size());
                continue;
            }
            const bool last = pending.empty();
            if (existing < current.size()) {
                current.push_back(modelKey(element));
                continue;
            }
            std::vector<std::string> candidate = current;
            candidate.push_back(lookUp(current, element));
            auto found = nodes.find(join(candidate));
            if (found != nodes.end() && found->second.kind == Node::Link && (!last || followLast)) {
                if (++hops > 40) return std::nullopt;
                const std::string& text = found->second.text;
                if (!text.empty() && (text[0] == '\\' || text[0] == '/')) current.clear(), existing = 0;
                const std::vector<std::string> textElements = split(text);
                pending.insert(pending.begin(), textElements.begin(), textElements.end());
                continue;
            }
            current = std::move(candidate);
            if (found != nodes.end()) existing = current.size();
        }
        return current;
    }

    static void mustBeInside(const std::vector<std::string>& physical, std::string_view what) {
        if (physical.empty() || physical[0] != "inst") {
            (void)std::fprintf(stderr, "%.*s outside the install directory: %s\n", static_cast<int>(what.size()),
                               what.data(), join(physical).c_str());
            abort();
        }
    }

    // On NTFS a colon starts a stream: what is written there is hidden in another file.
    static void mustNameNoStream(std::string_view text, std::string_view what) {
        if (text.find(':') != std::string_view::npos) {
            (void)std::fprintf(stderr, "%.*s names a stream: %.*s\n", static_cast<int>(what.size()), what.data(),
                               static_cast<int>(text.size()), text.data());
            abort();
        }
    }

    const Node* at(const std::vector<std::string>& physical) const {
        auto found = nodes.find(join(physical));
        return found == nodes.end() ? nullptr : &found->second;
    }

    void createDirectories(const std::string& path) {
        mustNameNoStream(std::string_view(path).substr(2), "directory");
        auto physical = resolve(path, true);
        if (!physical) return;
        std::vector<std::string> prefix;
        for (const std::string& element : *physical) {
            prefix.push_back(element);
            const Node* node = at(prefix);
            if (node && node->kind != Node::Directory) return;  // a file or a dangling link: exists
            if (!node) {
                mustBeInside(prefix, "directory");
                named(prefix, Node{});
            }
        }
    }

    bm::Error openFile(const std::string& path, bm::OutputFile& file) {
        mustNameNoStream(std::string_view(path).substr(2), "file");
        auto physical = resolve(path, true);
        if (!physical || physical->empty()) return bm::fileError("open", path, "Path not found.");
        std::vector<std::string> parent(physical->begin(), physical->end() - 1);
        const Node* directory = at(parent);
        if (!parent.empty() && (!directory || directory->kind != Node::Directory)) {
            return bm::fileError("open", path, "Path not found.");
        }
        const Node* node = at(*physical);
        if (node && node->kind == Node::Directory) return bm::fileError("open", path, "Access denied.");
        mustBeInside(*physical, "file");
        if (!node) named(*physical, Node{Node::File, {}});
        file.write = [](std::span<const std::uint8_t>) { return bm::Error(); };
        file.close = [] { return bm::Error(); };
        file.remove = [] {};
        return {};
    }

    bm::Error createLink(const std::string& text, const std::string& path) {
        mustNameNoStream(std::string_view(path).substr(2), "link");
        mustNameNoStream(text, "link text");
        auto physical = resolve(path, false);
        if (!physical || physical->empty() || at(*physical))
            return bm::Error("symlink " + text + " " + path + ": exists");
        std::vector<std::string> parent(physical->begin(), physical->end() - 1);
        const Node* directory = at(parent);
        if (!directory || directory->kind != Node::Directory)
            return bm::Error("symlink " + text + " " + path + ": no dir");
        mustBeInside(*physical, "link");
        named(*physical, Node{Node::Link, text});
        return {};
    }

    bool isDirectory(const std::string& path) const {
        auto physical = resolve(path, true);
        const Node* node = physical ? at(*physical) : nullptr;
        return node && node->kind == Node::Directory;
    }

    // The path with the short name of every element that has one, as the system spells
    // a path it finds; empty when nothing is there.
    bm::Error shortSpelling(const std::string& path, std::string& shortPath) const {
        shortPath.clear();
        auto physical = resolve(path, false);
        if (!physical || !at(*physical)) return {};
        std::vector<std::string> spelled, prefix;
        for (const std::string& element : *physical) {
            std::string shortName = element;
            for (const auto& [alias, longName] : shortNames) {
                if (longName == element && alias.rfind(join(prefix) + "\\", 0) == 0 &&
                    alias.find('\\', join(prefix).size() + 1) == std::string::npos) {
                    shortName = alias.substr(join(prefix).size() + 1);
                }
            }
            prefix.push_back(element);
            spelled.push_back(shortName);
        }
        shortPath = join(spelled);
        return {};
    }

    bm::TargetFileSystem target() {
        bm::TargetFileSystem fs;
        fs.createDirectories = [this](const std::string& path) { createDirectories(path); };
        fs.openFile = [this](const std::string& path, bool, bm::OutputFile& file) { return openFile(path, file); };
        fs.createLink = [this](const std::string& text, const std::string& path, bool) {
            return createLink(text, path);
        };
        fs.isDirectory = [this](const std::string& path) { return isDirectory(path); };
        fs.shortSpelling = [this](const std::string& path, std::string& shortPath) {
            return shortSpelling(path, shortPath);
        };
        return fs;
    }
};

// A path over a small alphabet of the pieces that matter: separators, dots, letters in
// both cases (ASCII and a-umlaut), the short-name mark, a stream colon and a blank.
// Names stay short; a link text may run to the size of the link cap.
std::string pathText(FuzzedDataProvider& input, std::size_t maxPieces) {
    static constexpr const char* kAlphabet[] = {"a", "A",        "b",        ".",  ".", "/", "\\",
                                                "c", "\xC3\xA4", "\xC3\x84", "~1", ":", " "};
    const std::string raw = input.ConsumeRandomLengthString(maxPieces);
    std::string out;
    for (unsigned char c : raw) out += kAlphabet[c % std::size(kAlphabet)];
    return out;
}

// An earlier version with what writes through links meet: a read-only file, links to it
// and to each other, a loop, a link to nothing, and the program.
std::vector<std::uint8_t> earlierVersion() {
    tz::Archive archive;
    archive.entries = {tz::directory("a/"),        tz::readOnly("a/r", "read-only"),
                       tz::link("a/l", "r"),       tz::link("a/m", "l"),
                       tz::link("a/x", "y"),       tz::link("a/y", "x"),
                       tz::link("a/n", "nothing"), tz::file("A.exe", "MZ"),
                       tz::file("b/c", "c")};
    return tz::build(archive).bytes;
}

// The checker on the package, fresh and over the earlier version.
void checkThroughTheChecker(const std::vector<std::uint8_t>& package, const bm::Error& stopped,
                            const std::vector<std::string>& told) {
    static const std::vector<std::uint8_t> earlier = earlierVersion();
    const bm::PackageOpener open = [&](const std::string& path, bm::PackageFile& file) {
        file = bm::memoryPackageFile(path, path == "earlier.zip" ? earlier : package);
        return bm::Error();
    };
    bm::CheckSettings fresh;
    fresh.package = "fuzz.zip";
    fresh.installDir = "C:\\inst";
    const bm::CheckReport alone = bm::checkPackage(fresh, open);
    std::vector<std::string> failures;
    for (const bm::Finding& finding : alone.findings) {
        if (finding.kind == bm::FindingKind::Failure) failures.push_back(finding.message);
    }
    if (alone.status != (stopped ? 1 : 0) || (stopped && alone.verdict != stopped.message) || failures != told) {
        fail("the checker's verdict", alone.verdict + " against " + stopped.message);
    }

    bm::CheckSettings over = fresh;
    over.earlier = {"earlier.zip"};
    over.appName = "a";
    over.strict = true;
    const bm::CheckReport report = bm::checkPackage(over, open);
    if ((report.status != 0 && report.status != 1) || report.verdict.empty()) fail("a verdict", report.verdict);
    for (std::size_t i = 1; i < report.findings.size(); ++i) {
        if (report.findings[i].kind < report.findings[i - 1].kind)
            fail("the findings' order", report.findings[i].message);
    }
    for (const bm::Finding& finding : report.findings) {
        if (finding.check.empty()) fail("a finding without its check", finding.message);
        if (finding.listed.size() > bm::kListedNames) fail("too many names listed", finding.message);
    }
    const std::string json = bm::checkReportJson(report, "fuzz.zip");
    if (json.empty() || json.front() != '{' || json.find('\n') != json.size() - 1) fail("the JSON document", json);
    (void)bm::checkReportText(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    tz::Archive archive;
    while (input.remaining_bytes() > 0 && archive.entries.size() < 12) {
        const int kind = input.ConsumeIntegralInRange(0, 2);
        std::string name = pathText(input, 12);
        if (kind == 0) {
            archive.entries.push_back(tz::file(name, "x"));
        } else if (kind == 1) {
            archive.entries.push_back(tz::directory(name));
        } else {
            tz::Entry link = tz::file(name, pathText(input, bm::kMaxLinkTextSize));
            link.externalAttributes = 0120777u << 16;
            archive.entries.push_back(link);
        }
    }
    const std::vector<std::uint8_t> package = tz::build(archive).bytes;
    ModelDisk disk;
    (void)bm::extractPackage(bm::memoryPackageFile("fuzz.zip", package), "C:\\inst", disk.target());

    // The package checker's install model: going on past failing entries, as the checker
    // does, must end with the verdict of the extraction that stops at the first, and tell
    // that one first.
    const bm::Error stopped =
        bm::extractPackage(bm::memoryPackageFile("fuzz.zip", package), "C:\\inst", bm::targetThatWritesNothing());
    std::vector<std::string> told;
    bm::ExtractObserver observer;
    observer.onEntryFailure = [&told](std::size_t, const bm::Error& failure) {
        told.push_back(failure.message);
        return true;
    };
    const bm::Error wentOn = bm::extractPackage(bm::memoryPackageFile("fuzz.zip", package), "C:\\inst",
                                                bm::targetThatWritesNothing(), observer);
    if (wentOn.message != stopped.message || (!told.empty() && told.front() != stopped.message)) {
        (void)std::fprintf(stderr, "going on changed the verdict: \"%s\" against \"%s\"\n", wentOn.message.c_str(),
                           stopped.message.c_str());
        std::abort();
    }
    checkThroughTheChecker(package, stopped, told);
    return 0;
}
