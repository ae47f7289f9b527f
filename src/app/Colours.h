// Colours of the settings (0x00BBGGRR) as Qt colours, and the colours of a verdict.
#pragma once

#include "session/InstrumentsPanel.h"

#include <QColor>
#include <QString>

#include <cstdint>

namespace zep::app {

inline QColor ToQColor(int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

inline QString ToQColorName(int32_t bgr) {
    return ToQColor(bgr).name();
}

// A verdict ("passed", "failed", ...) in the colours of the block status fields, so that green and
// red mean the same in every window: green passed, red with white text failed or error, amber
// aborted, grey anything else (not run, incomplete).
struct VerdictColours {
    QColor Back;
    QColor Fore;
};
inline VerdictColours ColoursOfVerdict(const QString& verdict) {
    const QColor dark(0x11, 0x18, 0x27);
    if (verdict == QLatin1String("passed")) return {ToQColor(LedColour::Found), dark};
    if (verdict == QLatin1String("failed") || verdict == QLatin1String("error"))
        return {ToQColor(LedColour::Red), Qt::white};
    if (verdict == QLatin1String("aborted")) return {QColor(0xFF, 0xC8, 0x57), dark};
    return {ToQColor(LedColour::Off), dark};
}

} // namespace zep::app
