// A serial line put on an open ASRL session through the standard serial attributes, the same way
// whichever VISA library holds the session.
#pragma once

#include "instio/SerialLine.h"
#include "instio/Visa.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

struct SerialAttribute {
    ViAttr Id;
    std::string_view Name; // "VI_ATTR_ASRL_BAUD", for the call log and messages
    ViAttrState Value;
};

// The attributes that give a session the line, in the order they are set: the line settings, then
// the termination character and how reads and writes use it.
std::vector<SerialAttribute> SerialAttributes(const SerialLine& line);

// True for an ASRL resource (on this computer or behind "visa://server/").
bool IsSerialResource(std::string_view resource);

// Sets every attribute through set (which returns the session's status) and stops at the first one
// refused: returns empty when all were taken, else a message naming the resource, the attribute,
// its value and the status.
std::string ApplySerialLine(std::string_view resource, const SerialLine& line,
                            const std::function<ViStatus(const SerialAttribute&)>& set);

} // namespace zep
