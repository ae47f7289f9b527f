// The version line of every program. Only this file sees the build's commit and date, so a new
// commit recompiles it alone.
#include "help/CommandHelp.h"

#include "BuildInfo.h"
#include "common/StringOp.h"

namespace zep::help {

std::string_view Version() {
    return ZEP_BUILD_VERSION;
}

std::string_view BuildDate() {
    return ZEP_BUILD_DATE;
}

std::string VersionLine(std::string_view program) {
    return Concat(
        {program, " ", ZEP_BUILD_VERSION, " (commit ", ZEP_BUILD_COMMIT, ", built ", ZEP_BUILD_DATE, ")"});
}

} // namespace zep::help
