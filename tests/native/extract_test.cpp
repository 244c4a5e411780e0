#include "core/install/extract.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/install/file_name.h"
#include "core/program/logger.h"
#include "core/text/path.h"
#include "core/text/utf.h"
#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"

namespace bm {
namespace {

namespace tz = bm::testzip;

// An in-memory disk behind the extraction seam. Every call is logged in order, and
// faults can be injected per path. Like the target, it ignores letter case across
// Unicode, and it gives the short spellings a test sets for paths.
struct FakeDisk {
    struct Node {
        enum Kind { File, Directory, Link } kind = File;
        std::string content;  // file data, or the link text
        bool readOnly = false;
        bool directoryLink = false;
    };
    std::map<std::string, Node> nodes;                  // by key()
    std::map<std::string, std::string> shortSpellings;  // by key()
    std::vector<std::string> log;

    std::set<std::string> failOpen;                     // openFile fails ("open <path>: Access denied.")
    std::set<std::string> failClose;                    // the output file's close fails
    std::map<std::string, std::size_t> failWriteAfter;  // a write that would pass this size fails

    static std::string key(std::string_view path) {
        std::string out;
        for (std::size_t at = 0; at < path.size();) appendUtf8(out, foldCase(nextCodePoint(path, at)));
        return out;
    }

    Node& node(const std::string& path) { return nodes[key(path)]; }

    bool isDirectory(const std::string& path) const {
        auto found = nodes.find(key(cleanPath(path)));
        return found != nodes.end() && found->second.kind == Node::Directory;
    }

    bool exists(const std::string& path) const { return nodes.count(key(path)) != 0; }

    void createDirectories(const std::string& path) {
        log.push_back("mkdir " + path);
        const std::string cleaned = cleanPath(path);
        if (cleaned == "." || cleaned.empty()) return;
        const std::string parent = parentPath(cleaned);
        if (parent != cleaned) createDirectories(parent);
        if (!exists(cleaned)) node(cleaned).kind = Node::Directory;
    }

    bool parentExists(const std::string& path) const {
        const std::string parent = parentPath(path);
        return parent == "." || isDirectory(parent);
    }

    Error openFile(const std::string& path, bool ownerWrite, OutputFile& file) {
        log.push_back(std::string("open ") + path + (ownerWrite ? "" : " (read-only)"));
        auto found = nodes.find(key(path));
        const bool existing = found != nodes.end();
        if (failOpen.count(path) || (existing && found->second.kind == Node::Directory) ||
            (existing && found->second.readOnly) || !parentExists(path)) {
            return fileError("open", path, "Access denied.");
        }
        Node& opened = node(path);
        opened.content.clear();
        if (!existing && !ownerWrite) opened.readOnly = true;
        file.write = [this, path](std::span<const std::uint8_t> bytes) -> Error {
            log.push_back("write " + path + " " + std::to_string(bytes.size()));
            Node& target = node(path);
            auto limit = failWriteAfter.find(path);
            if (limit != failWriteAfter.end() && target.content.size() + bytes.size() > limit->second) {
                return fileError("write", path, "Disk full.");
            }
            target.content.append(bytes.begin(), bytes.end());
            return {};
        };
        file.close = [this, path]() -> Error {
            log.push_back("close " + path);
            if (failClose.count(path)) return fileError("close", path, "I/O error.");
            return {};
        };
        file.remove = [this, path]() {
            log.push_back("remove " + path);
            nodes.erase(key(path));
        };
        return {};
    }

    Error createLink(const std::string& text, const std::string& path, bool directoryLink) {
        log.push_back("link " + path + " -> " + text + (directoryLink ? " (directory)" : ""));
        if (exists(path) || !parentExists(path)) {
            return Error("symlink " + text + " " + path + ": Access denied.");
        }
        Node& link = node(path);
        link.kind = Node::Link;
        link.content = text;
        link.directoryLink = directoryLink;
        return {};
    }

    Error shortSpelling(const std::string& path, std::string& shortPath) const {
        auto found = shortSpellings.find(key(path));
        shortPath = found == shortSpellings.end() ? path : found->second;
        return {};
    }

    TargetFileSystem target() {
        TargetFileSystem fs;
        fs.createDirectories = [this](const std::string& path) { createDirectories(path); };
        fs.openFile = [this](const std::string& path, bool ownerWrite, OutputFile& file) {
            return openFile(path, ownerWrite, file);
        };
        fs.createLink = [this](const std::string& text, const std::string& path, bool directoryLink) {
            return createLink(text, path, directoryLink);
        };
        fs.isDirectory = [this](const std::string& path) { return isDirectory(path); };
        fs.shortSpelling = [this](const std::string& path, std::string& shortPath) {
            return shortSpelling(path, shortPath);
        };
        return fs;
    }

    std::string content(const std::string& path) const {
        auto found = nodes.find(key(path));
        return found == nodes.end() ? "<missing>" : found->second.content;
    }
};

// Package faults: a read failure from some offset on, a failing close; its reads and
// close are logged into the disk's log so the order of everything can be checked.
struct PackageFaults {
    std::uint64_t failReadsFrom = UINT64_MAX;  // a read starting in [from, to) fails
    std::uint64_t failReadsTo = UINT64_MAX;
    bool failClose = false;
};

PackageFile package(const tz::Archive& archive, FakeDisk& disk, PackageFaults faults = {}) {
    PackageFile inner = memoryPackageFile("pkg.zip", tz::build(archive).bytes);
    PackageFile outer;
    outer.path = inner.path;
    outer.size = inner.size;
    outer.readAt = [inner, faults, &disk](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        disk.log.push_back("read package " + std::to_string(offset));
        if (offset >= faults.failReadsFrom && offset < faults.failReadsTo)
            return fileError("read", "pkg.zip", "I/O error.");
        return inner.readAt(offset, into, got);
    };
    outer.close = [inner, faults, &disk]() -> Error {
        disk.log.push_back("close package");
        Error closed = inner.close();
        if (faults.failClose) return fileError("close", "pkg.zip", "I/O error.");
        return closed;
    };
    return outer;
}

Error extract(const tz::Archive& archive, FakeDisk& disk, const std::string& installDir = "inst",
              PackageFaults faults = {}) {
    return extractPackage(package(archive, disk, faults), installDir, disk.target());
}

using tz::link;

tz::Entry withMode(tz::Entry entry, std::uint8_t host, std::uint32_t attributes) {
    entry.hostSystem = host;
    entry.externalAttributes = attributes;
    return entry;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& log, std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

// The calls an extraction made on the disk, the package's own reads and close left out.
std::vector<std::string> systemCalls(const FakeDisk& disk) {
    std::vector<std::string> calls;
    for (const std::string& line : disk.log) {
        if (line.rfind("read package", 0) != 0 && line.rfind("close package", 0) != 0) calls.push_back(line);
    }
    return calls;
}

// An entry that must be refused with `message` before anything is created for it: the
// disk sees exactly the calls of the entry before it, whatever follows.
struct RefusedEntryCase {
    tz::Entry entry;
    std::string message;
};

void expectRefusedBeforeAnythingIsCreated(const std::vector<RefusedEntryCase>& cases) {
    FakeDisk firstOnly;
    tz::Archive first;
    first.entries = {tz::file("first.txt", "one")};
    ASSERT_FALSE(extract(first, firstOnly));
    for (const RefusedEntryCase& c : cases) {
        SCOPED_TRACE(c.message);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("first.txt", "one"), c.entry, tz::file("after.txt", "z")};
        EXPECT_EQ(extract(archive, disk).message, c.message);
        EXPECT_EQ(systemCalls(disk), systemCalls(firstOnly));
    }
}

TEST(ExtractContainment, EntryNames) {
    struct Case {
        const char* name;
        const char* target;  // nullptr: refused
    };
    const Case cases[] = {
        {"../x", nullptr},
        {"/x", nullptr},
        {"\\x", nullptr},
        {"C:/x", nullptr},
        {"c:x", nullptr},
        {"..\\x", nullptr},
        {"a/../../x", nullptr},
        {"a\\..\\..\\x", nullptr},
        {"..", nullptr},
        {"a/../b", "inst\\b"},
        {"a\\b\\c.txt", "inst\\a\\b\\c.txt"},
        {"a/b\\c.txt", "inst\\a\\b\\c.txt"},
        {"./x", "inst\\x"},
        {"a//b", "inst\\a\\b"},
        {"..x", "inst\\..x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("first.txt", "one"), tz::file(c.name, "data"), tz::file("after.txt", "z")};
        Error result = extract(archive, disk);
        EXPECT_EQ(disk.content("inst\\first.txt"), "one");  // earlier entries stay
        if (c.target == nullptr) {
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory(c.name));
            EXPECT_EQ(withPrefix(disk.log, "open ").size(), 1u);  // nothing opened for it
            EXPECT_FALSE(disk.exists("inst\\after.txt"));
        } else {
            EXPECT_FALSE(result) << result.message;
            EXPECT_EQ(disk.content(c.target), "data");
        }
    }
}

TEST(ExtractContainment, InstallDirectoryForms) {
    struct Case {
        const char* installDir;
        const char* target;
    };
    const Case cases[] = {
        {"", "sub\\x"},      // below the working directory
        {"C:", "C:sub\\x"},  // relative to the drive's current directory
        {"C:\\Apps\\Tool\\", "C:\\Apps\\Tool\\sub\\x"},
        {"rel/dir", "rel\\dir\\sub\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installDir);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("sub/x", "data")};
        EXPECT_FALSE(extract(archive, disk, c.installDir));
        EXPECT_EQ(disk.content(c.target), "data");
    }
}

TEST(ExtractContainment, LinkTexts) {
    struct Case {
        const char* name;
        const char* text;
        const char* storedText;  // nullptr: refused
    };
    const Case cases[] = {
        {"d/l", "/etc/passwd", nullptr},
        {"d/l", "\\x", nullptr},
        {"d/l", "C:/x", nullptr},
        {"d/l", "c:x", nullptr},
        {"d/l", "../../x", nullptr},
        {"l", "..", nullptr},
        {"l", "../x", nullptr},
        {"d/l", "x/../../../y", nullptr},
        {"d/l", "../x", "..\\x"},
        {"d/l", "sub/../../y", "sub\\..\\..\\y"},
        {"d/e/l", "../../x", "..\\..\\x"},
        {"d/l", "target.txt", "target.txt"},
        {"d/l", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.text);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::directory("d/"), tz::directory("d/e/"), link(c.name, c.text)};
        Error result = extract(archive, disk);
        const std::string target = joinPath("inst", c.name);
        if (c.storedText == nullptr) {
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory(c.name));
            EXPECT_TRUE(withPrefix(disk.log, "link ").empty());
        } else {
            EXPECT_FALSE(result) << result.message;
            ASSERT_TRUE(disk.exists(target));
            EXPECT_EQ(disk.node(target).kind, FakeDisk::Node::Link);
            EXPECT_EQ(disk.node(target).content, c.storedText);
        }
    }
}

// Text-only containment lets one link lead another outside; nothing goes below, or
// through, a link made by the same extraction.
TEST(ExtractContainment, LinksCreatedByThePackage) {
    struct Case {
        std::vector<tz::Entry> entries;
        const char* refused;  // nullptr: all extracted
    };
    const std::vector<Case> cases = {
        {{link("x", "."), link("x/y", ".."), tz::file("y/evil.exe", "MZ")}, "x/y"},
        {{link("x", "."), tz::file("x/evil.exe", "MZ")}, "x/evil.exe"},
        {{link("X", "."), tz::file("x\\evil.exe", "MZ")}, "x\\evil.exe"},  // names ignore case
        {{link("x", "."), tz::directory("x/sub/")}, "x/sub/"},
        {{link("a", "."), link("b", "a/.."), link("c", "b/x"), tz::file("c", "MZ")}, "b"},
        {{link("a", "sub"), link("b", "a")}, nullptr},  // a link to a link, nothing below it
        // "b" stays inside only while "a" is a directory: "a" may not become a link later,
        // nor may a file be written at "b", which would follow it.
        {{link("b", "a/./../b"), link("a", "."), tz::file("b", "MZ")}, "a"},
        {{link("x", "sub"), tz::file("x", "MZ")}, "x"},
        {{link("x", "sub"), tz::directory("X/")}, "X/"},
        // Windows drops trailing dots and blanks from names: "a. " is "a".
        {{link("a", "."), link("b", "a. /../x")}, "b"},
        {{link("a", "."), tz::file("A./evil.exe", "MZ")}, "A./evil.exe"},
        {{link("x", "."), tz::file("xy/file", "ok")}, nullptr},
        {{link("a/..", "sub")}, "a/.."},  // a link in the install directory's own place
        // Letter case is ignored across Unicode, not in ASCII alone.
        {{link("\xC3\xA4", "."), link("\xC3\x84/y", ".."), tz::file("y/evil.exe", "MZ")}, "\xC3\x84/y"},
        {{link("\xD0\xB6", "."), link("\xD0\x96/y", ".."), tz::file("y/evil.exe", "MZ")}, "\xD0\x96/y"},
        {{link("\xCF\x83", "."), link("\xCE\xA3/y", ".."), tz::file("y/evil.exe", "MZ")}, "\xCE\xA3/y"},
        {{link("\xCF\x83", "."), link("\xCF\x82/y", ".."), tz::file("y/evil.exe", "MZ")}, "\xCF\x82/y"},
        {{link("a", "."), link("b", "\xC3\xA4/../A/x")}, "b"},
        // A stream of a link is the link: "x::$INDEX_ALLOCATION" opens the directory x.
        {{link("x", "."), tz::file("x::$INDEX_ALLOCATION/evil.exe", "MZ")}, "x::$INDEX_ALLOCATION/evil.exe"},
        {{link("x", "."), link("b", "x:s/../y")}, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused ? c.refused : "none refused");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = c.entries;
        Error result = extract(archive, disk);
        if (c.refused) {
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory(c.refused));
        } else {
            EXPECT_FALSE(result) << result.message;
        }
        EXPECT_TRUE(withPrefix(disk.log, "open inst\\y").empty());
    }

    // A link that was there before the update is the file system's business.
    FakeDisk disk;
    disk.createDirectories("inst\\x");
    tz::Archive archive;
    archive.entries = {tz::file("x/file", "data")};
    EXPECT_FALSE(extract(archive, disk));
    EXPECT_EQ(disk.content("inst\\x\\file"), "data");
}

// Short (8.3) names are not in the text: the target tells them once a link exists, and
// every later name and text is read with them.
TEST(ExtractContainment, ShortSpellingsOfCreatedLinks) {
    struct Case {
        tz::Entry entry;
        bool refused;
    };
    const std::vector<Case> cases = {
        {tz::file("LONGDI~1/LONGLI~1/evil.exe", "MZ"), true},
        {tz::file("long directory/longli~1/evil.exe", "MZ"), true},
        {tz::file("LONGDI~1/Long Link/evil.exe", "MZ"), true},
        {link("c", "LONGDI~1/LONGLI~1/.."), true},
        {link("LONGDI~1/c", "longli~1/x"), true},
        {tz::file("LONGDI~1/other.txt", "ok"), false},
        {tz::file("LONGLI~1/x", "ok"), false},  // a short name counts only in its directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        FakeDisk disk;
        disk.createDirectories("inst\\long directory");
        disk.shortSpellings[FakeDisk::key("inst\\long directory\\long link")] = "inst\\LONGDI~1\\LONGLI~1";
        tz::Archive archive;
        archive.entries = {link("long directory/long link", ".."), c.entry};
        const Error result = extract(archive, disk);
        if (c.refused) {
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory(c.entry.name));
        } else {
            EXPECT_FALSE(result) << result.message;
        }
    }
}

// A name or link text with a NUL would reach the system cut short: "..\0" passes every
// text rule as a name of three characters, and the system reads "..".
TEST(ExtractNames, NulBytesAreRefusedBeforeAnythingIsCreated) {
    const std::string nul(1, '\0');
    const std::vector<RefusedEntryCase> cases = {
        {link("up", ".." + nul), refusedOutsideInstallDirectory("up")},
        {link("up", "x" + nul + "/../../.."), refusedOutsideInstallDirectory("up")},
        {tz::file("evil" + nul + ".txt", "MZ"), refusedOutsideInstallDirectory("evil" + nul + ".txt")},
        {tz::directory("d" + nul + "/"), refusedOutsideInstallDirectory("d" + nul + "/")},
    };
    expectRefusedBeforeAnythingIsCreated(cases);
}

// On NTFS a colon starts a stream: "ok.txt:hidden" writes a stream of ok.txt, which reads
// as an empty file, and the update says it succeeded. No colon reaches the system, in any
// element of a name or a link text, whichever kind the entry is.
TEST(ExtractNames, ColonsAreRefusedBeforeAnythingIsCreated) {
    const std::vector<RefusedEntryCase> cases = {
        {tz::file("ok.txt:hidden", "x"), refusedStreamInName("ok.txt:hidden")},
        {tz::file("data:s/x.txt", "x"), refusedStreamInName("data:s/x.txt")},
        {tz::file("app/x.exe::$DATA", "x"), refusedStreamInName("app/x.exe::$DATA")},
        {tz::file("1:x", "data"), refusedStreamInName("1:x")},
        {tz::file("xy:s/../z.txt", "x"), refusedStreamInName("xy:s/../z.txt")},  // also where cleaning drops it
        {tz::file("a\r\n:b", "x"), refusedStreamInName("a\r\n:b")},
        {tz::directory("dir:s/"), refusedStreamInName("dir:s/")},
        {link("ln:s", "target.txt"), refusedStreamInName("ln:s")},
        {link("ln", "target.txt:s"), refusedStreamInLinkText("ln")},
        {link("ln", "dd:s/../target.txt"), refusedStreamInLinkText("ln")},
        {link("ln", "x::$INDEX_ALLOCATION"), refusedOutsideInstallDirectory("ln")},  // "x:" is a drive
        {tz::file("C:x", "x"), refusedOutsideInstallDirectory("C:x")},  // a drive leaves the install directory first
        {link("l", "C:x"), refusedOutsideInstallDirectory("l")},
    };
    expectRefusedBeforeAnythingIsCreated(cases);
}

// Device names open the device wherever the path puts them, and a name of dots and
// blanks names the directory it stands in: neither may be written.
TEST(ExtractNames, DevicesAndDotsAreRefused) {
    struct Case {
        tz::Entry entry;
        std::string message;  // empty: extracted
    };
    const std::vector<Case> cases = {
        {tz::file("data/aux.txt", "x"), refusedAsDevice("data/aux.txt")},
        {tz::file("NUL", "x"), refusedAsDevice("NUL")},
        {tz::file("Com1.log", "x"), refusedAsDevice("Com1.log")},
        {tz::file("lpt\xC2\xB9", "x"), refusedAsDevice("lpt\xC2\xB9")},
        {tz::file("con/readme.txt", "x"), refusedAsDevice("con/readme.txt")},
        {tz::file("x/../prn .txt", "x"), refusedAsDevice("x/../prn .txt")},
        {tz::directory("conout$/"), refusedAsDevice("conout$/")},
        {link("l", "aux"), refusedAsDevice("l")},
        {link("l", "sub/COM9/x"), refusedAsDevice("l")},
        {tz::file("a/.../b", "x"), refusedAsDotsAndBlanks("a/.../b")},
        {tz::file("a/. /b", "x"), refusedAsDotsAndBlanks("a/. /b")},
        {link("l", ".. /x"), refusedAsDotsAndBlanks("l")},
        {tz::file("nul/../ok.txt", "x"), ""},  // the text is cleaned first, as the system does
        {tz::file("console.txt", "x"), ""},
        {tz::file("com10", "x"), ""},
        {tz::file("a/..b", "x"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {c.entry};
        const Error result = extract(archive, disk);
        EXPECT_EQ(result.message, c.message);
        if (!c.message.empty()) {
            EXPECT_TRUE(withPrefix(disk.log, "open ").empty());
            EXPECT_TRUE(withPrefix(disk.log, "link ").empty());
        }
    }
}

// Every element of a name loses its trailing periods and blanks before anything is
// checked or created, as the file system's comparison drops them: a directory in the
// middle of a name is never made with them (the system would keep them there, and at
// any place in a long path), two spellings of one directory reach one directory, and
// messages still show the name as stored.
TEST(ExtractNames, TrailingPeriodsAndBlanksAreDroppedFromEveryElement) {
    struct Case {
        const char* what;
        std::vector<tz::Entry> entries;
        std::vector<std::string> nodes;  // every path on the disk afterwards, as written
        std::string message;             // empty: extracted
    };
    const std::vector<Case> cases = {
        {"two periods in the middle",
         {tz::file("a../b/f.txt", "x")},
         {"inst", "inst\\a", "inst\\a\\b", "inst\\a\\b\\f.txt"},
         ""},
        {"a blank in the middle",
         {tz::file("a /b/f.txt", "x")},
         {"inst", "inst\\a", "inst\\a\\b", "inst\\a\\b\\f.txt"},
         ""},
        {"periods and blanks mixed",
         {tz::file("a. . /b. /f.txt . ", "x")},
         {"inst", "inst\\a", "inst\\a\\b", "inst\\a\\b\\f.txt"},
         ""},
        {"one period", {tz::file("sub./inner.txt", "x")}, {"inst", "inst\\sub", "inst\\sub\\inner.txt"}, ""},
        {"a directory entry", {tz::directory("d.. /e../")}, {"inst", "inst\\d", "inst\\d\\e"}, ""},
        {"two spellings of one directory",
         {tz::file("a../x", "1"), tz::file("a/y", "2"), tz::directory("A . /"), tz::file("a./x", "3")},
         {"inst", "inst\\a", "inst\\a\\x", "inst\\a\\y"},
         ""},
        {"a name of dots and blanks only is still refused",
         {tz::file("a../. ./f.txt", "x")},
         {"inst"},
         refusedAsDotsAndBlanks("a../. ./f.txt")},
        {"a device is still a device",
         {tz::file("a../nul. /f.txt", "x")},
         {"inst"},
         refusedAsDevice("a../nul. /f.txt")},
        {"nothing below a link, whatever the spelling",
         {link("l..", "a"), tz::file("l /x", "x")},
         {"inst", "inst\\l"},
         refusedOutsideInstallDirectory("l /x")},
        {"a climb is still a climb",
         {tz::file("a../../../x", "x")},
         {"inst"},
         refusedOutsideInstallDirectory("a../../../x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = c.entries;
        EXPECT_EQ(extract(archive, disk).message, c.message);
        std::vector<std::string> nodes;
        for (const auto& [key, node] : disk.nodes) nodes.push_back(key);
        EXPECT_EQ(nodes, c.nodes);
    }
    {
        SCOPED_TRACE("the last spelling's data, in the one file");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("a../x", "1"), tz::file("a./x", "3")};
        ASSERT_FALSE(extract(archive, disk));
        EXPECT_EQ(disk.content("inst\\a\\x"), "3");
    }
    {
        // A link's text is followed by the system element by element, as written; it is
        // stored as the package gives it.
        SCOPED_TRACE("a link text keeps its periods");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("a../f.txt", "x"), link("l.", "a../f.txt")};
        ASSERT_FALSE(extract(archive, disk));
        EXPECT_EQ(disk.node("inst\\l").content, "a..\\f.txt");
    }
}

// A name without the UTF-8 flag that is not UTF-8 (what Windows' own zip tool writes)
// is read once, as code page 437, when the package is read: the files get the letters
// the vendor zipped, and every check and message sees those letters.
TEST(ExtractNames, LegacyNamesAreCheckedAndWrittenAsTheirLetters) {
    const auto legacy = [](std::string name, std::string_view content) {
        return withMode(tz::file(std::move(name), content), tz::kHostMsDos, 0x20);
    };
    {
        SCOPED_TRACE("two names that differ in a legacy letter are two files");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {legacy("\x82.txt", "acute"), legacy("\x8A.txt", "grave"),
                           legacy("Docs\\R\x82sum\x82.txt", "cv")};
        ASSERT_FALSE(extract(archive, disk));
        EXPECT_EQ(disk.content("inst\\\xC3\xA9.txt"), "acute");
        EXPECT_EQ(disk.content("inst\\\xC3\xA8.txt"), "grave");
        EXPECT_EQ(disk.content("inst\\Docs\\R\xC3\xA9sum\xC3\xA9.txt"), "cv");
    }
    struct Case {
        std::vector<tz::Entry> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A link named with a legacy capital, then an entry below it spelt in UTF-8 small
        // letters: one place once decoded and case-folded.
        {{link("\x8E", "sub"), tz::file("\xC3\xA4/x.txt", "x")}, refusedOutsideInstallDirectory("\xC3\xA4/x.txt")},
        // The code page's superscript two makes a port name.
        {{legacy("COM\xFD.log", "x")}, refusedAsDevice("COM\xC2\xB2.log")},
        {{legacy("..\\caf\x82.txt", "x")}, refusedOutsideInstallDirectory("..\\caf\xC3\xA9.txt")},
        // Control bytes stay bytes: the message carries them as they are, and the log
        // shows them escaped.
        {{legacy(std::string("caf\x82\0.txt", 9), "x")},
         refusedOutsideInstallDirectory(std::string("caf\xC3\xA9\0.txt", 10))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = c.entries;
        EXPECT_EQ(extract(archive, disk).message, c.message);
        EXPECT_TRUE(withPrefix(disk.log, "open ").empty());
    }
}

// The longest texts a link may have are judged by what they do, at any length.
TEST(ExtractContainment, LongLinkTexts) {
    std::string deep;  // 32,768 elements, 65,535 bytes
    for (int i = 0; i < 32768; ++i) deep += i == 0 ? "a" : "/a";
    std::string pairs;  // 13,107 "x/.." pairs, back where it started
    for (int i = 0; i < 13107; ++i) pairs += i == 0 ? "x/.." : "/x/..";
    std::string oneTooHigh;  // 13,106 steps down, 13,107 up
    for (int i = 0; i < 13106; ++i) oneTooHigh += "a/";
    for (int i = 0; i < 13107; ++i) oneTooHigh += i == 0 ? ".." : "/..";
    struct Case {
        const char* what;
        const std::string& text;
        bool refused;
    };
    const Case cases[] = {{"deep", deep, false}, {"pairs", pairs, false}, {"one too high", oneTooHigh, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), kMaxLinkTextSize);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {link("l", c.text, 8), link("m", "l/x"), tz::file("l/a", "x")};
        const Error result = extract(archive, disk);
        if (c.refused) {
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory("l"));
        } else {
            // The links are made; whatever walks or goes below the first is refused.
            EXPECT_EQ(result.message, refusedOutsideInstallDirectory("m"));
            EXPECT_EQ(disk.node("inst\\l").content.size(), c.text.size());
        }
    }
}

TEST(ExtractEntries, KindsAndModes) {
    enum Expect { ReadWriteFile, ReadOnlyFile, Directory, Link };
    struct Case {
        const char* what;
        std::uint8_t host;
        std::uint32_t attributes;
        const char* name;
        Expect expect;
    };
    const Case cases[] = {
        {"unix 0644", 3, 0100644u << 16, "f", ReadWriteFile},
        {"unix 0444", 3, 0100444u << 16, "f", ReadOnlyFile},
        {"unix 0200 only", 3, 0100200u << 16, "f", ReadWriteFile},
        {"unix 0064: group write does not count", 3, 0100064u << 16, "f", ReadOnlyFile},
        {"host 19 0444", 19, 0100444u << 16, "f", ReadOnlyFile},
        {"unix fifo type is a file", 3, 0010644u << 16, "f", ReadWriteFile},
        {"unix directory", 3, 040755u << 16, "d", Directory},
        {"unix link", 3, 0120777u << 16, "l", Link},
        {"link and trailing slash: directory", 3, 0120777u << 16, "l/", Directory},
        {"file mode, trailing slash: directory", 3, 0100644u << 16, "d/", Directory},
        {"ms-dos plain", 0, 0x20, "f", ReadWriteFile},
        {"ms-dos read-only", 0, 0x21, "f", ReadOnlyFile},
        {"ntfs read-only", 11, 0x01, "f", ReadOnlyFile},
        {"vfat read-only", 14, 0x01, "f", ReadOnlyFile},
        {"ms-dos directory", 0, 0x10, "d", Directory},
        {"ms-dos read-only directory", 0, 0x11, "d", Directory},
        {"host 10: no permission bits", 10, 0xFFFFFFFF, "f", ReadOnlyFile},
        {"host 3 with no mode", 3, 0, "f", ReadOnlyFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {withMode(tz::file(c.name, "text"), c.host, c.attributes)};
        ASSERT_FALSE(extract(archive, disk));
        const std::string target = cleanPath(std::string("inst\\") + c.name);
        ASSERT_TRUE(disk.exists(target));
        const FakeDisk::Node& node = disk.node(target);
        switch (c.expect) {
        case ReadWriteFile:
        case ReadOnlyFile:
            EXPECT_EQ(node.kind, FakeDisk::Node::File);
            EXPECT_EQ(node.content, "text");
            EXPECT_EQ(node.readOnly, c.expect == ReadOnlyFile);
            break;
        case Directory:
            EXPECT_EQ(node.kind, FakeDisk::Node::Directory);
            EXPECT_TRUE(withPrefix(disk.log, "open ").empty());
            break;
        case Link:
            EXPECT_EQ(node.kind, FakeDisk::Node::Link);
            EXPECT_EQ(node.content, "text");
            break;
        }
    }
}

TEST(ExtractEntries, EmptyPackageCreatesTheInstallDirectory) {
    FakeDisk disk;
    EXPECT_FALSE(extract(tz::Archive{}, disk, "C:\\new\\inst"));
    EXPECT_TRUE(disk.isDirectory("C:\\new\\inst"));
    EXPECT_EQ(disk.log.back(), "close package");
}

TEST(ExtractEntries, UnreadablePackageCreatesNothing) {
    // Two records for one entry: the package is refused as it is opened, before the
    // first copy is written.
    tz::Archive twice;
    twice.entries = {tz::file("big.bin", std::string(100'000, '0'), 8), tz::file("copy.bin", "")};
    twice.entries[1].compressedSize = tz::rawDeflate(twice.entries[0].content).size();
    twice.entries[1].uncompressedSize = twice.entries[0].content.size();
    twice.entries[1].crc32 = tz::crc32Of(twice.entries[0].content);
    twice.entries[1].localHeaderOffset = 0;
    twice.entries[1].method = 8;
    for (const tz::Bytes& bytes : {tz::bytesOf("<html>not found</html>"), tz::build(twice).bytes}) {
        FakeDisk disk;
        Error result = extractPackage(memoryPackageFile("pkg.zip", bytes), "inst", disk.target());
        EXPECT_EQ(result.message, kNotZip);
        EXPECT_TRUE(disk.log.empty());
    }
}

TEST(ExtractEntries, FilesDirectoriesAndLinksInOrder) {
    FakeDisk disk;
    disk.createDirectories("inst\\existing");
    disk.log.clear();
    tz::Archive archive;
    archive.entries = {
        tz::directory("bin/"),
        tz::file("bin/app.exe", "MZ v2", 8),
        tz::file("deep/er/readme.txt", "read me"),  // parents created for a file
        link("bin/tool", "app.exe", 8),             // a deflated link works like a stored one
        link("dirlink", "existing"),                // destination is a directory now
        link("later", "made-later"),
        tz::directory("made-later/"),  // does not change the link above
        tz::file("dup.txt", "first"),
        tz::file("dup.txt", "second"),  // the later one wins
    };
    ASSERT_FALSE(extract(archive, disk));
    EXPECT_EQ(disk.content("inst\\bin\\app.exe"), "MZ v2");
    EXPECT_EQ(disk.content("inst\\deep\\er\\readme.txt"), "read me");
    EXPECT_EQ(disk.content("inst\\dup.txt"), "second");
    EXPECT_EQ(withPrefix(disk.log, "link "),
              (std::vector<std::string>{"link inst\\bin\\tool -> app.exe", "link inst\\dirlink -> existing (directory)",
                                        "link inst\\later -> made-later"}));
    EXPECT_TRUE(disk.isDirectory("inst\\made-later"));
}

TEST(ExtractEntries, LinkFailures) {
    {
        SCOPED_TRACE("no parents are created for a link");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {link("missing/l", "x"), tz::file("after", "z")};
        EXPECT_EQ(extract(archive, disk).message, "symlink x inst\\missing\\l: Access denied.");
        EXPECT_FALSE(disk.exists("inst\\after"));
        EXPECT_FALSE(disk.exists("inst\\missing"));
    }
    {
        SCOPED_TRACE("link over an existing file, text with slashes turned");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("l", "old"), link("l", "a/b")};
        EXPECT_EQ(extract(archive, disk).message, "symlink a\\b inst\\l: Access denied.");
    }
    {
        SCOPED_TRACE("a stored link is not checked against its CRC");
        FakeDisk disk;
        tz::Archive archive;
        tz::Entry entry = link("l", "target");
        entry.crc32 = 0x12345678;
        archive.entries = {entry};
        EXPECT_FALSE(extract(archive, disk));
        EXPECT_EQ(disk.node("inst\\l").content, "target");
    }
    {
        SCOPED_TRACE("a deflated link runs the end-of-entry checks");
        FakeDisk disk;
        tz::Archive archive;
        tz::Entry entry = link("l", "target", 8);
        entry.crc32 = 0x12345678;
        archive.entries = {entry};
        EXPECT_EQ(extract(archive, disk).message, kChecksum);
        EXPECT_TRUE(withPrefix(disk.log, "link ").empty());
    }
    {
        SCOPED_TRACE("declared text size at the cap");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {link("l", std::string(kMaxLinkTextSize, 'a'), 8)};
        EXPECT_FALSE(extract(archive, disk));
    }
    {
        SCOPED_TRACE("declared text size past the cap: no buffer of that size");
        FakeDisk disk;
        tz::Archive archive;
        tz::Entry entry = link("huge", "x");
        entry.uncompressedSize = 0xFFFFFFF0u;
        archive.entries = {entry};
        EXPECT_EQ(extract(archive, disk).message, refusedLinkTextSize(*entry.uncompressedSize, "huge"));
    }
}

TEST(ExtractFailures, OpenFailureLeavesTheTargetAlone) {
    FakeDisk disk;
    tz::Archive archive;
    archive.entries = {tz::file("a", "new a"), tz::file("b", "new b"), tz::file("c", "new c")};
    ASSERT_FALSE(extract(archive, disk));
    disk.node("inst\\b").content = "old b";
    disk.node("inst\\b").readOnly = true;
    disk.node("inst\\a").content = "old a";
    disk.node("inst\\c").content = "old c";
    EXPECT_EQ(extract(archive, disk).message, "open inst\\b: Access denied.");
    EXPECT_EQ(disk.content("inst\\a"), "new a");
    EXPECT_EQ(disk.content("inst\\b"), "old b");
    EXPECT_EQ(disk.content("inst\\c"), "old c");
}

TEST(ExtractFailures, FileOverDirectoryAndDirectoryOverFile) {
    {
        FakeDisk disk;
        disk.createDirectories("inst\\d");
        tz::Archive archive;
        archive.entries = {tz::file("d", "x")};
        EXPECT_EQ(extract(archive, disk).message, fileError("open", "inst\\d", kIsDirectory).message);
    }
    {
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("f", "x"), tz::directory("f/"), tz::file("f/g", "y")};
        EXPECT_EQ(extract(archive, disk).message, "open inst\\f\\g: Access denied.");
        EXPECT_EQ(disk.content("inst\\f"), "x");
    }
}

// The bytes of a read are written before its status is looked at, also when the
// status is the end or a failure.
TEST(ExtractFailures, CopyWritesEveryDeliveredByte) {
    std::string big(2 * kCopyBufferSize + 1000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    {
        SCOPED_TRACE("deflate: the last bytes come with the end");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("small", "hello", 8), tz::file("big", big, 8), tz::file("stored", big)};
        ASSERT_FALSE(extract(archive, disk));
        EXPECT_EQ(disk.content("inst\\small"), "hello");
        EXPECT_EQ(disk.content("inst\\big"), big);
        EXPECT_EQ(disk.content("inst\\stored"), big);
        for (const std::string& write : withPrefix(disk.log, "write ")) {
            EXPECT_LE(std::stoul(write.substr(write.rfind(' ') + 1)), kCopyBufferSize) << write;
        }
    }
    {
        SCOPED_TRACE("a checksum failure comes with the last bytes; they are written, then the file goes");
        FakeDisk disk;
        tz::Archive archive;
        tz::Entry bad = tz::file("bad", "hello", 8);
        bad.crc32 = 0x1;
        archive.entries = {bad, tz::file("after", "z")};
        EXPECT_EQ(extract(archive, disk).message, kChecksum);
        EXPECT_EQ(withPrefix(disk.log, "write inst\\bad"), std::vector<std::string>{"write inst\\bad 5"});
        EXPECT_EQ(withPrefix(disk.log, "remove "), std::vector<std::string>{"remove inst\\bad"});
        EXPECT_FALSE(disk.exists("inst\\bad"));
        EXPECT_FALSE(disk.exists("inst\\after"));
    }
}

TEST(ExtractFailures, IncompleteFileIsRemoved) {
    std::string big(2 * kCopyBufferSize + 40000, 'q');
    struct Case {
        const char* what;
        tz::Entry entry;
        std::function<void(FakeDisk&)> fault;
        bool readFailsMidway;  // the package read fails in the middle of f's data
        std::string message;
    };
    tz::Entry truncated = tz::file("f", big);
    truncated.uncompressedSize = big.size() + 1;  // the data end early
    tz::Entry damaged = tz::file("f", big, 8);
    damaged.compressed = tz::rawDeflate(tz::bytesOf(big));
    damaged.compressed->resize(damaged.compressed->size() / 2);
    const std::vector<Case> cases = {
        {"write failure (full disk)", tz::file("f", big), [](FakeDisk& d) { d.failWriteAfter["inst\\f"] = 40000; },
         false, "write inst\\f: Disk full."},
        {"read failure of the package", tz::file("f", big), nullptr, true, "read pkg.zip: I/O error."},
        {"end-of-entry size check", truncated, nullptr, false, kUnexpectedEof},
        {"deflate cut short", damaged, nullptr, false, kUnexpectedEof},
        {"close failure alone", tz::file("f", big), [](FakeDisk& d) { d.failClose.insert("inst\\f"); }, false,
         "close inst\\f: I/O error."},
        {"read failure, then close failure", tz::file("f", big), [](FakeDisk& d) { d.failClose.insert("inst\\f"); },
         true, "read pkg.zip: I/O error."},
        {"write failure, then close failure", tz::file("f", big),
         [](FakeDisk& d) {
             d.failWriteAfter["inst\\f"] = 1000;
             d.failClose.insert("inst\\f");
         },
         false, "write inst\\f: Disk full."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk disk;
        if (c.fault) c.fault(disk);
        tz::Archive archive;
        archive.entries = {tz::file("before", "kept"), c.entry, tz::file("after", "z")};
        PackageFaults faults;
        if (c.readFailsMidway) {
            const tz::Built built = tz::build(archive);
            // The read after the first buffer's (the end record is far from it).
            faults.failReadsFrom = built.dataOffsets[1] + kCopyBufferSize / 2;
            faults.failReadsTo = built.dataOffsets[1] + 3 * kCopyBufferSize / 2;
        }
        EXPECT_EQ(extract(archive, disk, "inst", faults).message, c.message);
        EXPECT_EQ(disk.content("inst\\before"), "kept");
        EXPECT_FALSE(disk.exists("inst\\f"));
        EXPECT_FALSE(disk.exists("inst\\after"));
        // The output file is closed, then removed; the package is closed last.
        const std::vector<std::string> tail = {"close inst\\f", "remove inst\\f", "close package"};
        ASSERT_GE(disk.log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(disk.log.end() - 3, disk.log.end()), tail);
    }
}

TEST(ExtractFailures, PackageCloseFailure) {
    {
        SCOPED_TRACE("alone: it is the result");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("a", "x")};
        EXPECT_EQ(extract(archive, disk, "inst", {UINT64_MAX, UINT64_MAX, true}).message, "close pkg.zip: I/O error.");
        EXPECT_EQ(disk.content("inst\\a"), "x");
    }
    {
        SCOPED_TRACE("after a failure: ignored");
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {tz::file("../a", "x")};
        EXPECT_EQ(extract(archive, disk, "inst", {UINT64_MAX, UINT64_MAX, true}).message,
                  refusedOutsideInstallDirectory("../a"));
        EXPECT_EQ(disk.log.back(), "close package");
    }
}

TEST(ExtractFailures, EveryEntryNeedsReadableData) {
    tz::Entry unsupported = tz::directory("d/");
    unsupported.method = 12;
    tz::Entry badHeader = link("l", "x");
    badHeader.localSignature = 0;
    struct Case {
        tz::Entry entry;
        const char* message;
    };
    const Case cases[] = {{unsupported, kUnsupportedMethod}, {badHeader, kNotZip}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeDisk disk;
        tz::Archive archive;
        archive.entries = {c.entry};
        EXPECT_EQ(extract(archive, disk).message, c.message);
        EXPECT_FALSE(disk.exists(cleanPath("inst\\" + c.entry.name)));
    }
}

// The file of one entry is closed before the next entry's data are looked at.
// A machine short of memory fails the update with a message, like any other failure;
// the entry's reader is closed and the package too.
TEST(ExtractFailures, AnAllocationFailureIsAFailure) {
    FakeDisk disk;
    TargetFileSystem target = disk.target();
    target.openFile = [](const std::string&, bool, OutputFile&) -> Error { throw std::bad_alloc(); };
    tz::Archive archive;
    archive.entries = {tz::directory("d/"), tz::file("d/big.bin", "x"), tz::file("after", "y")};
    EXPECT_EQ(extractPackage(package(archive, disk), "inst", target).message, outOfMemoryExtracting("d/big.bin"));
    EXPECT_EQ(disk.log.back(), "close package");
}

// The checker's way through a package: a handler told of each failing entry that asks to
// go on. Without one, or when it says no, the extraction stops where the updater stops;
// a machine short of memory stops it whatever the handler says.
TEST(ExtractFailures, AFailureHandlerMayGoOn) {
    tz::Archive archive;
    archive.entries = {tz::file("a", "1"), tz::file("../x", "2"), link("missing/l", "t"), tz::file("b", "3")};
    struct Case {
        const char* what;
        bool handlerSet;
        bool goOn;
        std::vector<std::string> told;
        bool bWritten;
    };
    const Case cases[] = {
        {"no handler", false, false, {}, false},
        {"a handler that stops", true, false, {"1: " + refusedOutsideInstallDirectory("../x")}, false},
        {"a handler that goes on",
         true,
         true,
         {"1: " + refusedOutsideInstallDirectory("../x"), "2: symlink t inst\\missing\\l: Access denied."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk disk;
        std::vector<std::string> told;
        EntryFailureHandler handler;
        if (c.handlerSet) {
            handler = [&told, &c](std::size_t index, const Error& failure) {
                told.push_back(std::to_string(index) + ": " + failure.message);
                return c.goOn;
            };
        }
        ExtractStats stats;
        ExtractObserver observer;
        observer.stats = &stats;
        observer.onEntryFailure = handler;
        const Error result = extractPackage(package(archive, disk), "inst", disk.target(), observer);
        EXPECT_EQ(result.message, refusedOutsideInstallDirectory("../x"));  // the first failure, where the update stops
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(disk.exists("inst\\b"), c.bWritten);
        EXPECT_EQ(stats.entries, c.bWritten ? 2u : 1u);  // the entries that succeeded
        EXPECT_EQ(disk.log.back(), "close package");
    }
    {
        SCOPED_TRACE("out of memory");
        FakeDisk disk;
        TargetFileSystem target = disk.target();
        target.openFile = [](const std::string&, bool, OutputFile&) -> Error { throw std::bad_alloc(); };
        int told = 0;
        ExtractObserver observer;
        observer.onEntryFailure = [&told](std::size_t, const Error&) { return ++told > 0; };
        EXPECT_EQ(extractPackage(package(archive, disk), "inst", target, observer).message, outOfMemoryExtracting("a"));
        EXPECT_EQ(told, 0);
        EXPECT_EQ(disk.log.back(), "close package");
    }
}

TEST(ExtractFailures, CloseOrder) {
    FakeDisk disk;
    tz::Archive archive;
    // "a" is larger than the reader's read-ahead over entry data (256 KiB), so that
    // opening "b" reads its data from the package: that read marks where "b" is opened.
    archive.entries = {tz::file("a", std::string(400'000, '1')), tz::file("b", "2")};
    tz::Built built = tz::build(archive);
    ASSERT_FALSE(extract(archive, disk));
    std::vector<std::string> order;
    for (const std::string& line : disk.log) {
        if (line.rfind("open ", 0) == 0 || line.rfind("close ", 0) == 0 ||
            line == "read package " + std::to_string(built.dataOffsets[1])) {
            order.push_back(line);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"open inst\\a", "close inst\\a",
                                               "read package " + std::to_string(built.dataOffsets[1]), "open inst\\b",
                                               "close inst\\b", "close package"}));
}

}  // namespace
}  // namespace bm
