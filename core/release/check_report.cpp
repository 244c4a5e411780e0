#include "core/release/check_report.h"

#include "core/program/logger.h"

namespace bm {

namespace {

std::string entryLabel(const Finding& finding) {
    std::string label;
    if (!finding.package.empty()) label += "the earlier package " + printableText(finding.package) + ", ";
    if (finding.entry) {
        label += "entry " + std::to_string(*finding.entry + 1) + " (" + printableText(finding.name) + "): ";
    }
    return label;
}

}  // namespace

const char* findingKindName(FindingKind kind) {
    switch (kind) {
    case FindingKind::Failure: return "failure";
    case FindingKind::Warning: return "warning";
    case FindingKind::Note: break;
    }
    return "note";
}

std::string findingLines(const Finding& finding) {
    const std::string prefix = std::string(findingKindName(finding.kind)) + ": ";
    std::string lines = prefix + entryLabel(finding) + printableText(finding.message) + "\n";
    for (const std::string& name : finding.listed) lines += prefix + "  " + printableText(name) + "\n";
    if (finding.listedTotal > finding.listed.size()) {
        lines += prefix + "  ... and " + std::to_string(finding.listedTotal - finding.listed.size()) + " more\n";
    }
    return lines;
}

void writeFindingJson(JsonText& json, const Finding& finding) {
    json.beginObject().key("kind").value(findingKindName(finding.kind)).key("check").value(finding.check);
    if (!finding.package.empty()) json.key("package").value(printableText(finding.package));
    json.key("entry");
    if (finding.entry) {
        json.value(static_cast<std::uint64_t>(*finding.entry + 1));
    } else {
        json.null();
    }
    json.key("name");
    if (finding.entry) {
        json.value(printableText(finding.name));
    } else {
        json.null();
    }
    json.key("message").value(printableText(finding.message));
    if (finding.listedTotal > 0) {
        json.key("listed").beginArray();
        for (const std::string& name : finding.listed) json.value(printableText(name));
        json.endArray().key("total").value(static_cast<std::uint64_t>(finding.listedTotal));
    }
    json.endObject();
}

std::string checkReportText(const CheckReport& report) {
    std::string text;
    for (const Finding& finding : report.findings) text += findingLines(finding);
    return text + printableText(report.verdict) + "\n";
}

std::string checkReportJson(const CheckReport& report, std::string_view package) {
    JsonText json;
    json.beginObject();
    json.key("package").value(printableText(package));
    json.key("status").value(static_cast<std::uint64_t>(report.status));
    json.key("verdict").value(report.status == 0 ? "installs" : report.status == 1 ? "fails" : "error");
    json.key("message").value(printableText(report.verdict));
    json.key("entries").value(static_cast<std::uint64_t>(report.entries));
    json.key("bytes").value(report.bytes);
    writeFindingsJson(json, report.findings);
    json.endObject();
    return json.text() + "\n";
}

void writeFindingsJson(JsonText& json, const std::vector<Finding>& findings) {
    json.key("counts").beginObject();
    for (const FindingKind kind : {FindingKind::Failure, FindingKind::Warning, FindingKind::Note}) {
        json.key(std::string(findingKindName(kind)) + "s")
            .value(static_cast<std::uint64_t>(countFindings(findings, kind)));
    }
    json.endObject();
    json.key("findings").beginArray();
    for (const Finding& finding : findings) writeFindingJson(json, finding);
    json.endArray();
}

}  // namespace bm
