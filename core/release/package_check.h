#pragma once
// The package checker's judgement of an update package: the updater's own extraction run
// over a model of the install directory (install_model.h), after the earlier versions'
// packages, and what else a release needs to know of the package, in one pass over it.
//
// Findings come in three kinds, kept apart. A failure means the update would not
// complete, or would not start the application. A warning means it completes but
// something is very likely wrong (a package zipped with its folder, a program Windows
// cannot start from its path, a package that reads otherwise in other tools). A note is
// information (what stays behind from an earlier version, where a program comes from).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

enum class FindingKind : std::uint8_t { Failure, Warning, Note };

struct Finding {
    FindingKind kind = FindingKind::Note;
    // Which check it comes from, one word for scripts to tell findings by ("entry",
    // "program-missing", "zipped-with-folder", "left-behind"...), whatever the message says.
    std::string check;
    // The entry it is about, by its index in its package's directory order, and its name
    // as the package gives it; none for a finding about the whole package. The package
    // is the checked one unless `package` names an earlier one.
    std::optional<std::size_t> entry;
    std::string name;
    std::string package;
    std::string message;
    // What the message announces a list of (the names of the files left behind), as many
    // as kListedNames at most, and how many there are in all.
    std::vector<std::string> listed;
    std::size_t listedTotal = 0;
};

// How many names a finding that announces a list shows: a delta checked over the full
// package it was made from leaves thousands of files "behind" by design, and that must
// cost a few lines, not thousands.
inline constexpr std::size_t kListedNames = 20;

// Opens the package file at a path for reading: the system's own file, or bytes in
// memory in tests.
using PackageOpener = std::function<Error(const std::string& path, PackageFile& package)>;

struct CheckSettings {
    std::vector<std::string> earlier;  // replayed into the model first, in this order
    std::string package;
    // The application's executable name without ".exe", as the updater takes it: the
    // program it starts must then be a file once the packages are installed.
    std::optional<std::string> appName;
    // The install directory users have: lengths are then those of the full paths. Without
    // it the model's paths are the entries' names alone.
    std::optional<std::string> installDir;
    bool strict = false;  // warnings fail the check too
};

struct CheckReport {
    // Failures, then warnings, then notes; each kind in the order of the entries it is
    // about, the package's own findings after those.
    std::vector<Finding> findings;
    std::size_t entries = 0;  // the entries the update would install
    std::uint64_t bytes = 0;  // the bytes of their files
    // 0: the update installs; 1: it fails (or warns, under strict); 2: the check could
    // not run (an earlier package that cannot be read), `verdict` saying why.
    int status = 0;
    // One line: the first failure's message as the update log would carry it, the first
    // warning's under strict, or the entry count and bytes of a package that installs.
    std::string verdict;
};

std::size_t countFindings(const std::vector<Finding>& findings, FindingKind kind);

CheckReport checkPackage(const CheckSettings& settings, const PackageOpener& open);

// Whether an element of a name has the shape of a short (8.3) name that the file system
// makes for a longer one: up to eight characters of which a '~' and digits are the last,
// and an extension of up to three ("PROGRA~1", "REPORT~12.TXT"). Such a name may reach
// another file on a user's machine than the one it names in the package.
bool looksLikeShortName(std::string_view element);

// Whether a name is a program or a library by its extension, as Windows starts or loads
// it: .exe, .dll, .com, .scr, .cpl, .ocx, .sys, in any letter case.
bool isProgramOrLibrary(std::string_view name);

// The longest path, in UTF-16 units, from which Windows starts a program or loads a
// library: MAX_PATH less its terminating NUL, whatever the long-path setting says.
inline constexpr std::size_t kMaxProgramPathLength = 259;

}  // namespace bm
