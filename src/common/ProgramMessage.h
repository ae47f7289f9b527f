// SCPI program messages as an instrument reads them: the recorder splits what went out the way the
// simulator splits what comes in, so a recorded run replays unit by unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zep {

// The message units: split at ';' outside quoted strings and definite-length blocks; a quote without
// its end runs to the end, a block header that is no block is plain text. Always at least one unit.
std::vector<std::string> SplitMessageUnits(std::string_view message);

} // namespace zep
