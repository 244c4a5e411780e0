#include "core/install/install_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/install/install_model_messages.h"
#include "core/program/logger.h"
#include "core/text/path.h"
#include "core/text/utf.h"
#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"

namespace bm {
namespace {

namespace tz = bm::testzip;
using namespace std::string_literals;

using tz::link;
using tz::readOnly;

// An entry whose data fail their checksum: it fails after its file was opened.
tz::Entry damaged(std::string name) {
    tz::Entry entry = tz::file(std::move(name), "data", 8);
    entry.crc32 = 0x1;
    return entry;
}

Error extractInto(InstallModel& model, const std::vector<tz::Entry>& entries, const EntryFailureHandler& onFailure,
                  ExtractStats* stats = nullptr) {
    tz::Archive archive;
    archive.entries = entries;
    ExtractObserver observer;
    observer.stats = stats;
    observer.onEntryFailure = onFailure;
    return extractPackage(memoryPackageFile("pkg.zip", tz::build(archive).bytes), "", modelTarget(model), observer);
}

// What the checker says of a package over the install the earlier ones leave: every
// failing entry ("<entry number>: <message>"), going on past each as zipcheck does.
std::vector<std::string> check(const std::vector<tz::Entry>& entries,
                               const std::vector<std::vector<tz::Entry>>& earlier = {}) {
    InstallModel model;
    for (const std::vector<tz::Entry>& package : earlier) {
        EXPECT_FALSE(extractInto(model, package, {})) << "an earlier package fails";
    }
    std::vector<std::string> failures;
    const Error first = extractInto(model, entries, [&failures](std::size_t index, const Error& failure) {
        failures.push_back(std::to_string(index + 1) + ": " + failure.message);
        return true;
    });
    // The result is the first failure, where the update would stop.
    EXPECT_EQ(first.message, failures.empty() ? "" : failures[0].substr(failures[0].find(": ") + 2));
    return failures;
}

struct Case {
    const char* what;
    std::vector<tz::Entry> entries;
    std::vector<std::string> failures;  // empty: the package installs
    std::vector<std::vector<tz::Entry>> earlier = {};
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.entries, c.earlier), c.failures);
    }
}

// NTFS keeps at most 255 UTF-16 units in one name, whatever the path's length; a
// character outside the Basic Multilingual Plane takes two.
TEST(ExtractChecker, NamesLongerThanNtfsKeeps) {
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    std::string astral;  // 128 characters of two units each: 256 units in 512 bytes
    for (int i = 0; i < 128; ++i) astral += "\xF0\x9F\x93\xA6";
    const std::string astralLongest = astral.substr(4) + "n";  // 255 units
    ASSERT_EQ(utf8ToUtf16(astral).size(), 256u);
    ASSERT_EQ(utf8ToUtf16(astralLongest).size(), 255u);
    expectCases({
        {"a file name of 255", {tz::file("app/" + longest, "x")}, {}},
        {"a file name of 256", {tz::file("app/" + tooLong, "x")}, {"1: open app\\" + tooLong + ": " + kElementTooLong}},
        {"a folder of 255", {tz::file(longest + "/f", "x")}, {}},
        {"a folder of 256", {tz::file(tooLong + "/f", "x")}, {"1: open " + tooLong + "\\f: " + kElementTooLong}},
        {"255 units, astral", {tz::file(astralLongest, "x")}, {}},
        {"256 units, astral", {tz::file(astral, "x")}, {"1: open " + astral + ": " + kElementTooLong}},
        {"a link name of 256", {link(tooLong, "t")}, {"1: symlink t " + tooLong + ": " + kElementTooLong}},
        // Windows does not report a folder it could not make; what goes below it fails.
        {"a folder entry of 256 alone", {tz::directory(tooLong + "/")}, {}},
        {"a folder entry of 256, a link below it",
         {tz::directory(tooLong + "/"), link(tooLong + "/l", "t")},
         {"2: symlink t " + tooLong + "\\l: " + kElementTooLong}},
    });
}

// What an earlier entry of the same package made decides whether a later one can be
// written: names compared as NTFS compares them.
TEST(ExtractChecker, EntriesOverWhatEarlierEntriesMade) {
    expectCases({
        {"a file, then a folder of that name: the folder is not made, unreported",
         {tz::file("a", "x"), tz::directory("a/")},
         {}},
        {"a file, then a file below that name",
         {tz::file("a", "x"), tz::file("a/b", "y")},
         {"2: open a\\b: "s + kThroughFile}},
        {"a file, then a folder of another name", {tz::file("a", "x"), tz::file("b/c", "y")}, {}},
        {"a file, then a file two levels below, in another letter case",
         {tz::file("lib", "x"), tz::file("LIB/x/y.dll", "y")},
         {"2: open LIB\\x\\y.dll: "s + kThroughFile}},
        {"a folder, then a file of that name",
         {tz::directory("a/"), tz::file("a", "x")},
         {"2: " + fileError("open", "a", kIsDirectory).message}},
        {"a file's folder, then a file of that name, trailing dots dropped",
         {tz::file("a/x", "x"), tz::file("A. ", "y")},
         {"2: " + fileError("open", "A", kIsDirectory).message}},
        {"a folder, then a file in it", {tz::directory("a/"), tz::file("a/x", "x")}, {}},
        {"a file, then a link over it", {tz::file("l", "x"), link("l", "t")}, {"2: symlink t l: "s + kFileExists}},
        {"a folder, then a link over it", {tz::directory("L/"), link("l", "t")}, {"2: symlink t l: "s + kFolderExists}},
        {"a file, then a link beside it", {tz::file("t", "x"), link("l", "t")}, {}},
        {"a link whose folder no entry made", {link("d/l", "t")}, {"1: symlink t d\\l: "s + kLinkFolderMissing}},
        {"a link in a folder an entry made", {tz::directory("d/"), link("d/l", "t")}, {}},
        {"a link beside a file, whose folder the file's entry made", {tz::file("d/f", "x"), link("d/l", "f")}, {}},
        {"a link below a file", {tz::file("d", "x"), link("d/l", "t")}, {"2: symlink t d\\l: "s + kThroughFile}},
    });
}

// A read-only file is written once; an existing writable file stays writable under a
// read-only entry, as the Windows target leaves it.
TEST(ExtractChecker, ReadOnlyFiles) {
    expectCases({
        {"a read-only file written twice", {readOnly("r", "x"), readOnly("r", "x")}, {"2: open r: "s + kReadOnly}},
        {"... the second time writable, in another letter case",
         {readOnly("Data/R.ini", "x"), tz::file("data/r.ini", "y")},
         {"2: open data\\r.ini: "s + kReadOnly}},
        {"... the second time with a trailing period",
         {readOnly("r", "x"), tz::file("r.", "y")},
         {"2: open r: "s + kReadOnly}},
        {"a writable file written twice", {tz::file("w", "x"), tz::file("W", "y")}, {}},
        {"a writable file, then read-only entries: it stays writable",
         {tz::file("w", "x"), readOnly("w", "x"), readOnly("w", "x")},
         {}},
    });
}

// An update meets what the earlier version left: read-only files, links, files where a
// folder is wanted and the other way round.
TEST(ExtractChecker, OverAnEarlierPackage) {
    const std::vector<tz::Entry> earlier = {tz::directory("app/"),          readOnly("app/license.txt", "x"),
                                            tz::file("app/data", "d"),      tz::directory("app/plugins/"),
                                            link("app/current", "plugins"), tz::file("app/tool.exe", "MZ")};
    expectCases({
        {"the same files again, read-only ones left out",
         {tz::file("app/tool.exe", "MZ2"), tz::file("app/plugins/p.dll", "x"), tz::file("app/current/q.dll", "y")},
         {},
         {earlier}},
        {"a read-only file of the earlier version written again",
         {tz::file("app/tool.exe", "MZ2"), tz::file("APP/License.txt", "x")},
         {"2: open APP\\License.txt: "s + kReadOnly},
         {earlier}},
        {"the earlier version's link made again",
         {link("app/current", "plugins")},
         {"1: symlink plugins app\\current: "s + kLinkExists},
         {earlier}},
        {"a link that was a folder",
         {link("app/plugins", "x")},
         {"1: symlink x app\\plugins: "s + kFolderExists},
         {earlier}},
        {"a file where a folder was",
         {tz::file("app/plugins", "x")},
         {"1: " + fileError("open", "app\\plugins", kIsDirectory).message},
         {earlier}},
        {"a file at a directory link",
         {tz::file("app/current", "x")},
         {"1: " + fileError("open", "app\\current", kIsDirectory).message},
         {earlier}},
        {"a folder where a file was",
         {tz::file("app/data/x", "x")},
         {"1: open app\\data\\x: "s + kThroughFile},
         {earlier}},
        {"two earlier versions in order: the first one's read-only file stays read-only",
         {tz::file("app/license.txt", "x")},
         {"1: open app\\license.txt: "s + kReadOnly},
         {earlier, {tz::file("app/tool.exe", "MZ1.5")}}},
        {"a fresh install of the same package", {tz::file("app/license.txt", "x")}, {}},
    });
}

// The checker goes on past a failing entry, as if it had not been written, and lists
// every entry that would fail; the first is where the update stops.
TEST(ExtractChecker, EveryFailingEntryIsListed) {
    expectCases({
        {"failures among good entries",
         {tz::file("ok1", "x"), link("d/l", "t"), tz::file("ok2", "x"), tz::file("a?b", "x"), tz::file("ok3", "x")},
         {"2: symlink t d\\l: "s + kLinkFolderMissing, "4: open a?b: "s + refusedCharacter('?')}},
        {"a link that failed is not made: the same link later, once its folder exists",
         {link("d/l", "t"), tz::directory("d/"), link("d/l", "t")},
         {"1: symlink t d\\l: "s + kLinkFolderMissing}},
        {"a file that failed after its open is taken out: a link may go there",
         {damaged("f"), link("f", "t")},
         {"1: " + std::string(kChecksum)}},
        {"... and one that was there before stays",
         {tz::file("f", "x"), damaged("f"), link("f", "t")},
         {"2: " + std::string(kChecksum), "3: symlink t f: "s + kFileExists}},
        {"a refused name, then the rest",
         {tz::file("../x", "x"), readOnly("r", "x"), readOnly("r", "x")},
         {"1: " + refusedOutsideInstallDirectory("../x"), "3: open r: "s + kReadOnly}},
    });
}

// The rules the checker shares with every target: a character Windows does not take, a
// path longer than its calls take. A folder Windows cannot make is not reported.
TEST(ExtractChecker, RefusesWhatWindowsRefuses) {
    std::string longest = "f";  // 32,767 UTF-16 units, "\xF0\x9F\x93\xA6" counting two
    while (longest.size() < 32'765 - 100) longest += "/a";
    for (int i = 0; i < 50; ++i) longest += "\xF0\x9F\x93\xA6";
    while (utf8ToUtf16(longest).size() < kMaxWindowsPathLength) longest += "b";
    ASSERT_EQ(utf8ToUtf16(longest).size(), kMaxWindowsPathLength);
    const std::string tooLong = longest + "c";
    const auto shown = [](const std::string& name) { return withBackslashes(name); };
    struct RefusalCase {
        tz::Entry entry;
        std::string message;  // empty: passes
    };
    const std::vector<RefusalCase> cases = {
        {tz::file("app/a?b.txt", "x"), "open app\\a?b.txt: "s + refusedCharacter('?')},
        {tz::file("a*b.txt", "x"), "open a*b.txt: "s + refusedCharacter('*')},
        {tz::file("a<b.txt", "x"), "open a<b.txt: "s + refusedCharacter('<')},
        {tz::file("a>b.txt", "x"), "open a>b.txt: "s + refusedCharacter('>')},
        {tz::file("a|b.txt", "x"), "open a|b.txt: "s + refusedCharacter('|')},
        {tz::file("a\"b.txt", "x"), "open a\"b.txt: "s + refusedCharacter('"')},
        {tz::file("a\x01b.txt", "x"), "open a\x01b.txt: "s + kControlCharacterRefused},
        {tz::file("dir\x1F/b.txt", "x"), "open dir\x1F\\b.txt: "s + kControlCharacterRefused},
        {tz::file("d?r/x.txt", "x"), "open d?r\\x.txt: "s + refusedCharacter('?')},
        {link("l?k", "target"), "symlink target l?k: "s + refusedCharacter('?')},
        {tz::file(tooLong, "x"), "open " + shown(tooLong) + ": " + kPathTooLong},
        {tz::directory("d?r/"), ""},
        {tz::file(longest, "x"), ""},
        {tz::file("[x] {y} #%&!'+,;=@^`~.txt", "x"), ""},
        {tz::file("caf\xC3\xA9 \xE5\xBA\x94\xE7\x94\xA8.txt", "x"), ""},
        {tz::file("del\x7F.txt", "x"), ""},
        {link("l", "t?x"), ""},  // the link's own name is what the system creates
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(printableText(c.entry.name.substr(0, 60)));
        tz::Archive archive;
        archive.entries = {c.entry};
        EXPECT_EQ(extractPackage(memoryPackageFile("pkg.zip", tz::build(archive).bytes), "", targetThatWritesNothing())
                      .message,
                  c.message);
    }
    // The install directory's drive is no name of the package's, and the model holds
    // the install directory itself once the extraction made it.
    InstallModel model;
    tz::Archive plain;
    plain.entries = {tz::file("app/x.txt", "x"), link("app/l", "x.txt")};
    EXPECT_FALSE(extractPackage(memoryPackageFile("pkg.zip", tz::build(plain).bytes), "C:\\inst", modelTarget(model)));
    EXPECT_EQ(pathKind(model, "C:\\inst"), PathKind::Directory);
    EXPECT_EQ(pathKind(model, "C:\\INST\\App\\X.txt"), PathKind::File);
    EXPECT_EQ(pathKind(model, "C:\\inst\\app\\l"), PathKind::FileLink);
}

// The model keeps each path's kind under its file-system key.
TEST(ExtractChecker, ModelKindsAndLinks) {
    InstallModel model;
    const Error result = extractInto(model,
                                     {tz::directory("d/"), tz::file("d/w", "x"), readOnly("d/r", "x"), link("dl", "d"),
                                      link("fl", "d/w"), link("later", "made-later"), tz::directory("made-later/")},
                                     {});
    ASSERT_FALSE(result) << result.message;
    struct Expect {
        const char* path;
        PathKind kind;
    };
    const Expect expected[] = {
        {"d", PathKind::Directory},       {"D.", PathKind::Directory},     {"d\\W", PathKind::File},
        {"d\\r", PathKind::ReadOnlyFile}, {"dl", PathKind::DirectoryLink}, {"fl", PathKind::FileLink},
        {"later", PathKind::FileLink},  // its destination did not exist when it was made
        {"missing", PathKind::Absent},    {"d\\w\\x", PathKind::Absent},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(pathKind(model, e.path), e.kind) << e.path;
    }
}

// Many paths: the table grows and keeps every one apart.
TEST(ExtractChecker, ModelTableGrows) {
    PathTable table;
    for (std::uint64_t i = 1; i <= 20000; ++i) table.set(i * 0x9E3779B97F4A7C15u, PathKind::File);
    table.set(7 * 0x9E3779B97F4A7C15u, PathKind::ReadOnlyFile);
    table.set(8 * 0x9E3779B97F4A7C15u, PathKind::Absent);
    EXPECT_EQ(table.size(), 20000u);
    EXPECT_EQ(table.find(1 * 0x9E3779B97F4A7C15u), PathKind::File);
    EXPECT_EQ(table.find(20000 * 0x9E3779B97F4A7C15u), PathKind::File);
    EXPECT_EQ(table.find(7 * 0x9E3779B97F4A7C15u), PathKind::ReadOnlyFile);
    EXPECT_EQ(table.find(8 * 0x9E3779B97F4A7C15u), PathKind::Absent);
    EXPECT_EQ(table.find(20001 * 0x9E3779B97F4A7C15u), PathKind::Absent);
}

}  // namespace
}  // namespace bm
