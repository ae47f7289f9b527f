// Colours of the settings (0x00BBGGRR) as Qt colours.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

namespace zep::app {

inline QColor ToQColor(int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

} // namespace zep::app

namespace zep::app {
inline QString ToQColorName(int32_t bgr) {
    return ToQColor(bgr).name();
}
} // namespace zep::app
