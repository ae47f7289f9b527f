// Arbitrary bytes as one field of a "|"-separated definition line and back. Recorded answers are
// stored byte for byte; the escapes only keep separators, line ends, control and non-ASCII bytes and
// the spaces a reader trims from a field's ends out of the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zep {

inline std::string EscapeField(std::string_view bytes) {
    static const char* const hex = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool edgeSpace = (c == ' ' || c == '\t') && (i == 0 || i + 1 == bytes.size());
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c > 0x7E || c == '|' || edgeSpace) {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 0x0F];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// Nothing when an escape is malformed (a lone backslash, \x without two hex digits, an unknown letter).
inline std::optional<std::string> UnescapeField(std::string_view text) {
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'x': {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace zep
