// SCPI program messages as an instrument reads them.
#include "common/ProgramMessage.h"

#include <algorithm>

namespace zep {

std::vector<std::string> SplitMessageUnits(std::string_view message) {
    std::vector<std::string> units;
    std::string current;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '"' || c == '\'') {
            std::size_t close = message.find(c, i + 1);
            if (close == std::string_view::npos) close = message.size() - 1;
            current.append(message.substr(i, close - i + 1));
            i = close;
        } else if (c == '#' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            const auto digits = static_cast<std::size_t>(message[i + 1] - '0');
            std::size_t length = 0;
            bool valid = i + 2 + digits <= message.size();
            for (std::size_t d = 0; valid && d < digits; ++d) {
                const char digit = message[i + 2 + d];
                valid = digit >= '0' && digit <= '9';
                length = length * 10 + static_cast<std::size_t>(digit - '0');
            }
            const std::size_t end = valid ? std::min(message.size(), i + 2 + digits + length) : i + 1;
            current.append(message.substr(i, end - i));
            i = end - 1;
        } else if (c == ';') {
            units.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    units.push_back(std::move(current));
    return units;
}

} // namespace zep
