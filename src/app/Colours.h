// Colours of the settings (0x00BBGGRR) as Qt colours, and the colours of a verdict.
#pragma once

#include "common/Verdict.h"
#include "session/InstrumentsPanel.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

namespace zep::app {

inline QColor ToQColor(int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

inline QString ToQColorName(int32_t bgr) {
    return ToQColor(bgr).name();
}

// A verdict in the colours of the block status fields, so that green and red mean the same in every
// window: green passed, red with white text failed or error, amber aborted, grey anything else (not
// run; a stored run that is still incomplete has no verdict).
struct VerdictColours {
    QColor Back;
    QColor Fore;
};
inline VerdictColours ColoursOfVerdict(std::optional<Verdict> verdict) {
    const QColor dark(0x11, 0x18, 0x27);
    switch (verdict.value_or(Verdict::NotRun)) {
    case Verdict::Passed:
        return {ToQColor(LedColour::Found), dark};
    case Verdict::Failed:
    case Verdict::Error:
        return {ToQColor(LedColour::Red), Qt::white};
    case Verdict::Aborted:
        return {QColor(0xFF, 0xC8, 0x57), dark};
    case Verdict::NotRun:
        break;
    }
    return {ToQColor(LedColour::Off), dark};
}

} // namespace zep::app
