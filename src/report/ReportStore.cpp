// The report menu: clearing, copying and storing.
#include "report/ReportStore.h"

#include "common/LocalTime.h"
#include "common/StringOp.h"
#include "common/TextFile.h"
#include "report/HtmlExport.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace zep {

ReportFileKind ReportFileKindOf(const std::filesystem::path& path) {
    const std::string name = ToUpperAscii(path.filename().string());
    auto endsWith = [&name](std::string_view suffix) {
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".RTF")) return ReportFileKind::Rtf;
    if (endsWith(".HTML") || endsWith(".HTM")) return ReportFileKind::Html;
    return ReportFileKind::Text;
}

namespace {

// The header's groups followed by what the window shows, in a document of the report's font size:
// every form is then written from the one document.
void WriteHeaded(ReportDocument& out, const ReportDocument& report,
                 std::span<const ReportHeaderLine> header) {
    out.SetFontSize(report.FontSize());
    for (const auto& line : header) {
        const int32_t colour = line.Warning ? Colour::Red : Colour::Black;
        if (line.Value.empty()) {
            out.AddResult(line.Label, true, true, false, false, colour);
            continue;
        }
        out.AddResult(line.Label + ":", false, true, false, false, colour);
        out.AddResult(" " + line.Value, true, false, false, false, colour);
    }
    out.AddResult("", true);
    for (const auto& group : report.VisibleGroups())
        out.Append(group);
}

} // namespace

std::string ReportFileContent(const ReportDocument& report, ReportFileKind kind,
                              std::span<const ReportHeaderLine> header) {
    if (!header.empty()) {
        ReportDocument headed;
        WriteHeaded(headed, report, header);
        return ReportFileContent(headed, kind);
    }
    switch (kind) {
    case ReportFileKind::Rtf:
        return std::string(report.VisibleRtf());
    case ReportFileKind::Html: {
        const auto groups = report.VisibleGroups();
        return ReportToHtml(groups);
    }
    case ReportFileKind::Text:
        break;
    }
    return std::string(report.VisiblePlainText());
}

std::string StoreReport(const ReportDocument& report, const std::filesystem::path& path,
                        std::span<const ReportHeaderLine> header) {
    if (path.empty()) return {};
    return WriteFileAtomically(path, ReportFileContent(report, ReportFileKindOf(path), header));
}

std::string ProposedReportName(std::string_view testKey, std::chrono::system_clock::time_point when) {
    std::string name = TrimBlanks(testKey);
    if (name.empty()) name = "report";
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    const std::tm local = LocalTime(when);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "_%Y%m%d_%H%M%S.rtf", &local);
    return name + stamp;
}

bool ClearReport(ReportDocument& report, Host& host) {
    if (host.MessageBox("Delete measurement report?", MsgStyle::YesNo | MsgStyle::Question, "CONFIRM") !=
        MsgAnswer::Yes)
        return false;
    report.Clear();
    return true;
}

void CopyReport(const ReportDocument& report, Host& host) {
    host.SetClipboardRtf(report.VisibleRtf());
}

void CopyReportRaw(const ReportDocument& report, Host& host) {
    host.SetClipboardText(report.VisiblePlainText());
}

int16_t ReportFontSizeFor(const ReportOptions& options, long controlWidthTwips) {
    if (!options.RTFScaling) return ReportFontSize;
    const double factor = std::max<int16_t>(options.RTFScalingFactor, 1);
    const double size = std::round(static_cast<double>(controlWidthTwips) / factor);
    return static_cast<int16_t>(std::clamp(size, 1.0, 32767.0));
}

int16_t AdjustScalingFactor(int16_t factor, bool up) {
    const int changed = factor + (up ? -10 : 10);
    return static_cast<int16_t>(std::clamp(changed, 10, 32000));
}

} // namespace zep
