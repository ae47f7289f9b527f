// Text for the XML and HTML documents the program writes.
#include "common/Markup.h"

#include "common/Utf8.h"

namespace zep {

void AppendMarkupEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            utf8::Append(out, utf8::Next(text, i));
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
                out += "&#xFFFD;";
            else
                out += c;
        }
        ++i;
    }
}

} // namespace zep
