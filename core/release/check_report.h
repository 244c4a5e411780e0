#pragma once
// What the release tools print of their findings: one line for each (a list it announces
// adds a line for each name shown) and the verdict as the last line, or one JSON document
// for a CI job to read. Every text from a package is made printable as the update log
// makes it (printableText), in both forms.

#include <string>
#include <string_view>
#include <vector>

#include "core/release/json_text.h"
#include "core/release/package_check.h"

namespace bm {

// "failure", "warning" or "note".
const char* findingKindName(FindingKind kind);

// The finding's lines, each ending in a line feed:
//   warning: entry 3 (app/PROGRA~1/x.dll): the name PROGRA~1 has the shape of ...
//   note: the earlier package v1.zip, entry 2 (app/x): open app\x: ...
//   note: 3 file(s) and link(s) of the earlier packages ...
//   note:   app/old.dll
//   note:   ... and 1 more
std::string findingLines(const Finding& finding);

// The finding as one JSON object: kind, entry (its number, from 1, or null), name,
// message, and the earlier package's path or the names listed where it has them.
void writeFindingJson(JsonText& json, const Finding& finding);

// A report's findings in its JSON document: "counts" (how many of each kind) and
// "findings" (each as writeFindingJson writes it).
void writeFindingsJson(JsonText& json, const std::vector<Finding>& findings);

// zipcheck's output: every finding's lines, then the verdict.
std::string checkReportText(const CheckReport& report);

// zipcheck's output as JSON: the package, the status and verdict, the entries and bytes,
// how many findings of each kind, and every finding.
std::string checkReportJson(const CheckReport& report, std::string_view package);

}  // namespace bm
