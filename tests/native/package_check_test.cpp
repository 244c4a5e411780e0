// The package checker's findings: each check with a package that triggers it beside one
// that does not, over a fresh install and over earlier versions.
#include "core/release/package_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/install/install_model_messages.h"
#include "core/release/check_report.h"
#include "core/text/path.h"
#include "core/zip/zip_reader_messages.h"
#include "package_shelf.h"
#include "zip_builder.h"

namespace bm {
namespace {

namespace tz = bm::testzip;

using tz::link;
using tz::packageOf;
using tz::readOnly;

// Packages by path, opened from memory; a path not there fails as a missing file would.
PackageOpener openerOf(const std::map<std::string, tz::Bytes>& files) {
    tz::PackageShelf shelf;
    for (const auto& [name, bytes] : files) shelf.put(name, bytes);
    return shelf.opener();
}

// A finding in one line: its kind, its entry's number (or "-") and its message.
std::string shown(const Finding& finding) {
    return std::string(findingKindName(finding.kind)) + " " +
           (finding.entry ? std::to_string(*finding.entry + 1) : std::string("-")) + ": " + finding.message;
}

struct Check {
    std::vector<tz::Entry> package;
    std::vector<std::vector<tz::Entry>> earlier = {};
    std::optional<std::string> appName = {};
    std::optional<std::string> installDir = {};
    bool strict = false;
};

CheckReport run(const Check& check) {
    std::map<std::string, tz::Bytes> files;
    CheckSettings settings;
    for (std::size_t i = 0; i < check.earlier.size(); ++i) {
        const std::string path = "v" + std::to_string(i + 1) + ".zip";
        files[path] = packageOf(check.earlier[i]);
        settings.earlier.push_back(path);
    }
    files["new.zip"] = packageOf(check.package);
    settings.package = "new.zip";
    settings.appName = check.appName;
    settings.installDir = check.installDir;
    settings.strict = check.strict;
    return checkPackage(settings, openerOf(files));
}

const std::string kRoomNote = "programs and libraries stay within Windows' limit of 259 characters";

// Every finding, but for the note on the longest install directory that a package with
// programs always gets without --inst-dir: the cases that are about it keep it.
std::vector<std::string> findingsOf(const Check& check, bool keepRoomNote = false) {
    std::vector<std::string> lines;
    for (const Finding& finding : run(check).findings) {
        if (keepRoomNote || finding.message.rfind(kRoomNote, 0) != 0) lines.push_back(shown(finding));
    }
    return lines;
}

struct Case {
    const char* what;
    Check check;
    std::vector<std::string> findings;  // every finding, as shown
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findingsOf(c.check), c.findings);
    }
}

std::string leftBehind(std::size_t count) {
    return std::to_string(count) +
           " file(s) and link(s) of the earlier packages are not in this package: they stay on users' machines, since "
           "an update deletes nothing";
}

const std::string kZippedWithFolder =
    ", at its top: it was zipped with its folder, and the update installs everything one level below the install "
    "directory";

TEST(PackageCheck, AProgramAtTheTopOfTheOnlyFolderIsAPackageZippedWithItsFolder) {
    const std::string withFolder = "the package holds one folder, Brindlemark-2.0" + kZippedWithFolder;
    expectCases({
        {"zipped with its folder, the program named",
         {{tz::directory("Brindlemark-2.0/"), tz::file("Brindlemark-2.0/lib/x.dll", "x"),
           tz::file("Brindlemark-2.0/Brindlemark.exe", "MZ")},
          {{tz::file("Brindlemark.exe", "MZ1")}},
          "Brindlemark"},
         {"warning 3: " + withFolder,
          "note -: the program the updater starts, Brindlemark.exe, comes from the earlier package v1.zip: this "
          "package does not replace it",
          "note -: " + leftBehind(1)}},
        {"zipped with its folder, any program",
         {{tz::file("Brindlemark-2.0/tool.EXE", "MZ"), tz::file("BRINDLEMARK-2.0/readme.txt", "x")}},
         {"warning 1: " + withFolder}},
        {"the application's own layout", {{tz::file("Brindlemark.exe", "MZ"), tz::file("lib/x.dll", "x")}}, {}},
        {"one folder that holds no program at its top (a delta of plugins)",
         {{tz::file("plugins/a.dll", "x"), tz::file("plugins/bin/b.exe", "x")}},
         {}},
        {"one folder whose top program is not the one named",
         {{tz::file("Top/other.exe", "MZ"), tz::file("Top/x.txt", "x")}, {}, "Brindlemark"},
         {"failure -: the updater would start Brindlemark.exe (--app-name Brindlemark), and no package installs a "
          "file there"}},
        {"a file beside the folder", {{tz::file("Top/tool.exe", "MZ"), tz::file("readme.txt", "x")}}, {}},
    });
}

TEST(PackageCheck, TheProgramTheUpdaterStartsMustBeAFile) {
    const std::string missing =
        "failure -: the updater would start Brindlemark.exe (--app-name Brindlemark), and no package installs a file "
        "there";
    expectCases({
        {"in the package", {{tz::file("brindlemark.EXE", "MZ")}, {}, "Brindlemark"}, {}},
        {"missing", {{tz::file("Brindle.exe", "MZ")}, {}, "Brindlemark"}, {missing}},
        {"a folder of that name",
         {{tz::file("Brindlemark.exe/x", "MZ")}, {}, "Brindlemark"},
         {"failure -: the updater would start Brindlemark.exe (--app-name Brindlemark), and a folder is there"}},
        {"in a folder of the name", {{tz::file("bin/Tool.exe", "MZ")}, {}, "bin/Tool"}, {}},
        {"through a link of the earlier version to a file",
         {{tz::file("bin/real.exe", "MZ2")},
          {{tz::file("bin/real.exe", "MZ"), link("Brindlemark.exe", "bin/real.exe")}},
          "Brindlemark"},
         {"note -: " + leftBehind(1)}},
        {"the full path with the install directory",
         {{tz::file("Tool.exe", "MZ")}, {}, "Other", "C:\\Program Files\\Tool"},
         {"failure -: the updater would start C:\\Program Files\\Tool\\Other.exe (--app-name Other), and no package "
          "installs a file there"}},
    });
}

// Files and links of an earlier version that the new package does not hold stay: one
// note with their number, the names of the first ones listed.
TEST(PackageCheck, WhatEarlierVersionsLeaveBehindIsNoted) {
    const std::vector<tz::Entry> v1 = {tz::directory("app/"), tz::file("app/a.txt", "1"), tz::file("app/b.txt", "1"),
                                       link("app/current", "a.txt"), tz::file("app/old.cfg", "1")};
    expectCases({
        {"everything again",
         {{tz::file("app/a.txt", "2"), tz::file("App/B.txt", "2"), tz::file("app/old.cfg", "2"),
           tz::file("app/current", "2")},
          {v1}},
         {}},
        {"a file and the link left out",
         {{tz::file("app/a.txt", "2"), tz::file("app/B.TXT", "2")}, {v1}},
         {"note -: " + leftBehind(2)}},
        {"a fresh install leaves nothing", {{tz::file("app/a.txt", "2")}}, {}},
        {"two earlier versions: what the second rewrote is its",
         {{tz::file("app/a.txt", "3")}, {v1, {tz::file("app/b.txt", "2"), tz::file("app/new.txt", "2")}}},
         {"note -: " + leftBehind(4)}},
    });
    const CheckReport listed = run({{tz::file("app/a.txt", "2"), tz::file("app/B.TXT", "2")}, {v1}});
    ASSERT_EQ(listed.findings.size(), 1u);
    EXPECT_EQ(listed.findings[0].listed, (std::vector<std::string>{"app/current", "app/old.cfg"}));
    EXPECT_EQ(findingLines(listed.findings[0]),
              "note: " + leftBehind(2) + "\nnote:   app/current\nnote:   app/old.cfg\n");

    // A delta over the full package leaves almost everything: a few lines, not thousands.
    std::vector<tz::Entry> full;
    full.reserve(3000);
    for (int i = 0; i < 3000; ++i) full.push_back(tz::file("lib/f" + std::to_string(i) + ".txt", "x"));
    const CheckReport delta = run({{tz::file("lib/f7.txt", "y")}, {full}});
    ASSERT_EQ(delta.findings.size(), 1u);
    EXPECT_EQ(delta.findings[0].listedTotal, 2999u);
    ASSERT_EQ(delta.findings[0].listed.size(), kListedNames);
    EXPECT_EQ(delta.findings[0].listed[0], "lib/f0.txt");
    const std::string lines = findingLines(delta.findings[0]);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(kListedNames + 2));
    EXPECT_NE(lines.find("note:   ... and 2979 more\n"), std::string::npos);
}

// Windows starts no program and loads no library from a path of 260 characters or more:
// with the install directory, every such file's full path is judged; without it, a note
// gives the longest install directory that keeps them all within the limit.
TEST(PackageCheck, ProgramsAndLibrariesWithinThePathLimit) {
    const std::string dir = "C:\\Program Files\\Brindlemark";  // 28 characters
    const auto named = [](std::size_t length, std::string_view extension) {
        // "lib/" and the extension count.
        return "lib/" + std::string(length - 4 - extension.size(), 'n') + std::string(extension);
    };
    // 28 + 1 + 230 = 259 characters: the longest path that still works.
    const std::string fits = named(230, ".dll");
    const std::string tooLong = named(231, ".OCX");
    const std::string fullTooLong = dir + "\\" + std::string(tooLong).replace(3, 1, "\\");
    expectCases({
        {"259 characters", {{tz::file(fits, "x")}, {}, {}, dir}, {}},
        {"260 characters",
         {{tz::file(fits, "x"), tz::file(tooLong, "x")}, {}, {}, dir},
         {"warning 2: the path " + fullTooLong +
          " is 260 characters long: Windows starts no program and loads no library from a path of 260 characters or "
          "more, even where long paths are enabled"}},
        {"not a program",
         {{tz::file(std::string(150, 'a') + "/" + std::string(150, 'b') + ".txt", "x")}, {}, {}, dir},
         {}},
        {"a folder of a program's name",
         {{tz::directory(std::string(150, 'a') + "/" + std::string(150, 'b') + ".dll/")}, {}, {}, dir},
         {}},
    });
    EXPECT_EQ(findingsOf({{tz::file("readme.txt", "x"), tz::file(fits, "x"), tz::file("a.exe", "x")}}, true),
              (std::vector<std::string>{"note 2: " + kRoomNote +
                                        " in an install directory of up to 28 characters: the longest name is 230 "
                                        "characters long"}));
    EXPECT_EQ(findingsOf({{tz::file("readme.txt", "x"),
                           tz::file(std::string(100, 'a') + "/" + std::string(151, 'b') + ".exe", "x")}},
                         true),
              (std::vector<std::string>{"warning 2: the name is 256 characters long: Windows starts no program and "
                                        "loads no library from a path of 260 characters or more, and no install "
                                        "directory leaves room for it"}));
    EXPECT_TRUE(findingsOf({{tz::file("readme.txt", "x")}}, true).empty());
}

// With the install directory, the system's limit of 32,767 characters is that of the full
// path: a name that passes alone fails below a long directory.
TEST(PackageCheck, TheFullPathIsMeasuredWithTheInstallDirectory) {
    const std::string dir = "C:\\Program Files\\Brindlemark";  // 28 characters and a backslash
    std::string name = "f";
    while (name.size() < 32'767 - 29 - 2) name += "/a";
    if (name.size() < 32'767 - 29) name += "b";
    ASSERT_EQ(name.size() + 29, 32'767u);
    const std::string tooLong = name + "c";
    const auto failures = [&dir](const std::string& entryName, bool withDir) {
        Check check{{tz::file(entryName, "x")}};
        if (withDir) check.installDir = dir;
        return run(check).status;
    };
    EXPECT_EQ(failures(name, true), 0);
    EXPECT_EQ(failures(tooLong, true), 1);
    EXPECT_EQ(failures(tooLong, false), 0);  // alone it is 29 characters shorter
    EXPECT_EQ(run({{tz::file(tooLong, "x")}, {}, {}, dir}).verdict,
              "open " + dir + "\\" + withBackslashes(tooLong) + ": " + kPathTooLong);
}

// What the package holds that the update does not read, but other tools and scanners do.
TEST(PackageCheck, WhatThePackageReallyHolds) {
    const auto unicodePath = [](std::string_view stored, std::string_view name, std::optional<std::uint32_t> crc) {
        tz::Bytes field;
        field.push_back(1);
        tz::put32(field, crc.value_or(tz::crc32Of(tz::bytesOf(stored))));
        tz::putText(field, name);
        tz::Bytes extra;
        tz::put16(extra, 0x7075);
        tz::put16(extra, field.size());
        tz::putBytes(extra, field);
        return extra;
    };
    tz::Entry otherLocal = tz::file("app/readme.txt", "x");
    otherLocal.localName = "app/setup.exe";
    tz::Entry unicodeOther = tz::file("app/caf\x82.txt", "x");  // code page 437 bytes: café.txt
    unicodeOther.centralExtra = unicodePath("app/caf\x82.txt", "app/cafè.txt", std::nullopt);
    tz::Entry unicodeSame = tz::file("app/caf\x82.txt", "x");
    unicodeSame.centralExtra = unicodePath("app/caf\x82.txt", "app/café.txt", std::nullopt);
    tz::Entry unicodeStale = tz::file("app/caf\x82.txt", "x");
    unicodeStale.centralExtra = unicodePath("app/caf\x82.txt", "app/other.txt", 0x12345678u);
    tz::Entry twice = tz::file("App/ReadMe.TXT.", "y");
    tz::Entry huge = tz::file("big.bin", "x");
    huge.uncompressedSize = std::uint64_t{1} << 32;
    huge.zip64Uncompressed = true;
    tz::Entry almost = tz::file("big.bin", "x");
    almost.uncompressedSize = (std::uint64_t{1} << 32) - 1;
    expectCases({
        {"a local header with another name",
         {{tz::file("a.txt", "x"), otherLocal}},
         {"warning 2: its local header names it app/setup.exe: the update installs the central directory's name, "
          "while other tools and scanners may show or install the other"}},
        {"a Unicode Path field with another name",
         {{unicodeOther}},
         {"warning 1: its Unicode Path extra field (0x7075) names it app/cafè.txt: tools that read the field install "
          "that name, the update installs app/café.txt"}},
        {"... with the same name", {{unicodeSame}}, {}},
        {"... written for another stored name", {{unicodeStale}}, {}},
        {"a name twice, in other spellings",
         {{tz::file("app/readme.txt", "x"), tz::file("app/other.txt", "x"), twice}},
         {"warning 3: entry 1 (app/readme.txt) is the same file: the later entry's is the one installed"}},
        {"a name once in each version", {{tz::file("app/readme.txt", "y")}, {{tz::file("app/readme.txt", "x")}}}, {}},
        {"4 GiB",
         {{huge}},
         {"failure 1: " + std::string(kUnexpectedEof),
          "warning 1: the file is 4,294,967,296 bytes, and FAT32 volumes hold no file of 4 GiB or more"}},
        {"a byte less", {{almost}}, {"failure 1: " + std::string(kUnexpectedEof)}},
        {"a name shaped like a short name",
         {{tz::file("PROGRA~1/tool.dll", "x"), tz::file("docs/REPOR~12.TXT", "x"), tz::file("a~b.txt", "x"),
           tz::file("backup~/x", "x"), tz::file("notes.txt~", "x"), tz::file("LONGNAME~1.txt", "x")}},
         {"warning 1: the name PROGRA~1 has the shape of a short (8.3) name, which Windows gives a longer name: on a "
          "user's machine it may reach that other file",
          "warning 2: the name REPOR~12.TXT has the shape of a short (8.3) name, which Windows gives a longer name: "
          "on a user's machine it may reach that other file"}},
    });
    tz::Archive around;
    around.prefix = tz::bytesOf("MZ a self-extracting program");
    around.suffix = tz::bytesOf("appended");
    around.entries = {tz::file("a.txt", "x")};
    std::map<std::string, tz::Bytes> files{{"new.zip", tz::build(around).bytes}};
    CheckSettings settings;
    settings.package = "new.zip";
    std::vector<std::string> lines;
    for (const Finding& finding : checkPackage(settings, openerOf(files)).findings) lines.push_back(shown(finding));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "warning -: 28 byte(s) before the archive (a self-extracting program, say): the package reads "
                         "only because its offsets count them",
                         "warning -: 8 byte(s) after the archive's end record, which no tool installs"}));
}

// A file written over a file link is judged where the link leads, links of links
// followed as Windows follows them, up to 63.
TEST(PackageCheck, FilesWrittenThroughLinksOfAnEarlierVersion) {
    std::vector<tz::Entry> chain = {tz::directory("app/"), readOnly("app/settings.cfg", "x"),
                                    tz::file("app/data.bin", "d")};
    for (int i = 0; i < 64; ++i) {
        const std::string next = i == 0 ? "settings.cfg" : "l" + std::to_string(i - 1);
        chain.push_back(link("app/l" + std::to_string(i), next));
    }
    chain.push_back(link("app/loop-a", "loop-b"));
    chain.push_back(link("app/loop-b", "loop-a"));
    chain.push_back(link("app/data-link", "data.bin"));
    chain.push_back(link("app/nowhere", "missing.bin"));
    const std::string readOnlyEnd = ": " + readOnlyLinkEnd("app\\settings.cfg");
    const std::string tooMany = ": " + std::string(kTooManyLinks);
    const auto over = [&chain](const std::string& name) {
        CheckReport report = run({{tz::file(name, "new")}, {chain}});
        return report.findings.empty() || report.findings[0].kind != FindingKind::Failure ? std::string()
                                                                                          : report.findings[0].message;
    };
    EXPECT_EQ(over("app/l0"), "open app\\l0" + readOnlyEnd);
    EXPECT_EQ(over("app/l62"), "open app\\l62" + readOnlyEnd);  // 63 links
    EXPECT_EQ(over("app/l63"), "open app\\l63" + tooMany);      // 64
    EXPECT_EQ(over("app/loop-a"), "open app\\loop-a" + tooMany);
    EXPECT_EQ(over("app/data-link"), "");
    EXPECT_EQ(over("app/nowhere"), "");  // an end the model does not hold passes
    EXPECT_EQ(over("app/settings.cfg"), fileError("open", "app\\settings.cfg", kReadOnly).message);
}

// Warnings fail the check under strict, with the first of them as the verdict; failures
// stay the verdict whatever strict says.
TEST(PackageCheck, VerdictAndStatus) {
    tz::Entry twice = tz::file("A.txt", "y");
    struct Verdict {
        const char* what;
        Check check;
        int status;
        std::string verdict;
    };
    const Verdict cases[] = {
        {"installs", {{tz::file("a.txt", "x"), tz::file("b/c.txt", "yz")}}, 0, "2 entries, 3 bytes"},
        {"installs with a warning", {{tz::file("a.txt", "x"), twice}}, 0, "2 entries, 2 bytes"},
        {"the warning under strict",
         {{tz::file("a.txt", "x"), twice}, {}, {}, {}, true},
         1,
         "warning (--strict): entry 1 (a.txt) is the same file: the later entry's is the one installed"},
        {"notes under strict",
         {{tz::file("a.txt", "x")}, {{tz::file("b.txt", "x")}}, {}, {}, true},
         0,
         "1 entries, 1 bytes"},
        {"a failure",
         {{tz::file("a?.txt", "x"), tz::file("b.txt", "x")}, {}, {}, {}, true},
         1,
         "open a?.txt: " + refusedCharacter('?')},
        {"the program missing, after an entry's failure",
         {{tz::file("../x", "x")}, {}, "App"},
         1,
         refusedOutsideInstallDirectory("../x")},
    };
    for (const Verdict& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckReport report = run(c.check);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.verdict, c.verdict);
    }
    // Failures first, then warnings, then notes, each in entry order.
    const CheckReport mixed = run({{tz::file("b.txt", "x"), link("l", "b.txt"), tz::file("B.TXT", "y"),
                                    tz::file("c?.txt", "x"), tz::file("PROGRA~1.txt", "x")},
                                   {{tz::file("old.txt", "x")}}});
    std::vector<std::string> kinds;
    for (const Finding& finding : mixed.findings) kinds.push_back(shown(finding).substr(0, shown(finding).find(':')));
    EXPECT_EQ(kinds, (std::vector<std::string>{"failure 4", "warning 3", "warning 5", "warning -", "note -"}));
    // An earlier package that cannot be read stops the check.
    CheckSettings settings;
    settings.earlier = {"gone.zip"};
    settings.package = "new.zip";
    const CheckReport stopped = checkPackage(settings, openerOf({{"new.zip", packageOf({tz::file("a", "x")})}}));
    EXPECT_EQ(stopped.status, 2);
    EXPECT_EQ(stopped.verdict, "the earlier package cannot be replayed: open gone.zip: No such file or directory");
}

TEST(PackageCheck, ShortNameShapes) {
    for (const char* name : {"PROGRA~1", "progra~1", "AB~1", "REPOR~12.TXT", "A~1.C", "X~123456"}) {
        EXPECT_TRUE(looksLikeShortName(name)) << name;
    }
    for (const char* name :
         {"~1", "A~", "A~B", "ABCDEFG~1X", "LONGNAME~1.txt", "a~1.html", "a~1.", "~", "x.~1", "ABCDEFGH~1", "a.b~1"}) {
        EXPECT_FALSE(looksLikeShortName(name)) << name;
    }
}

}  // namespace
}  // namespace bm
