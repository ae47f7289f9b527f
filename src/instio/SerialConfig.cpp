// The serial attributes of a line and their setting on a session.
#include "instio/SerialConfig.h"

#include "instio/VisaResource.h"

namespace zep {

namespace {

ViAttrState Parity(SerialParity parity) {
    switch (parity) {
    case SerialParity::Odd:
        return VI_ASRL_PAR_ODD;
    case SerialParity::Even:
        return VI_ASRL_PAR_EVEN;
    case SerialParity::Mark:
        return VI_ASRL_PAR_MARK;
    case SerialParity::Space:
        return VI_ASRL_PAR_SPACE;
    case SerialParity::None:
        break;
    }
    return VI_ASRL_PAR_NONE;
}

ViAttrState StopBits(SerialStopBits stops) {
    return stops == SerialStopBits::Two          ? VI_ASRL_STOP_TWO
           : stops == SerialStopBits::OneAndHalf ? VI_ASRL_STOP_ONE5
                                                 : VI_ASRL_STOP_ONE;
}

ViAttrState Flow(SerialFlow flow) {
    return flow == SerialFlow::RtsCts    ? VI_ASRL_FLOW_RTS_CTS
           : flow == SerialFlow::XonXoff ? VI_ASRL_FLOW_XON_XOFF
                                         : VI_ASRL_FLOW_NONE;
}

} // namespace

std::vector<SerialAttribute> SerialAttributes(const SerialLine& line) {
    // One character serves both directions; a direction without one leaves it at LF.
    const SerialEnd named = line.ReadEnd != SerialEnd::None ? line.ReadEnd : line.WriteEnd;
    const ViAttrState termChar = named == SerialEnd::CR ? '\r' : '\n';
    const bool readEnd = line.ReadEnd != SerialEnd::None;
    const bool writeEnd = line.WriteEnd != SerialEnd::None;
    return {
        {VI_ATTR_ASRL_BAUD, "VI_ATTR_ASRL_BAUD", line.Baud},
        {VI_ATTR_ASRL_DATA_BITS, "VI_ATTR_ASRL_DATA_BITS", line.DataBits},
        {VI_ATTR_ASRL_PARITY, "VI_ATTR_ASRL_PARITY", Parity(line.Parity)},
        {VI_ATTR_ASRL_STOP_BITS, "VI_ATTR_ASRL_STOP_BITS", StopBits(line.StopBits)},
        {VI_ATTR_ASRL_FLOW_CNTRL, "VI_ATTR_ASRL_FLOW_CNTRL", Flow(line.Flow)},
        {VI_ATTR_TERMCHAR, "VI_ATTR_TERMCHAR", termChar},
        {VI_ATTR_TERMCHAR_EN, "VI_ATTR_TERMCHAR_EN", readEnd ? 1u : 0u},
        {VI_ATTR_ASRL_END_IN, "VI_ATTR_ASRL_END_IN", readEnd ? VI_ASRL_END_TERMCHAR : VI_ASRL_END_NONE},
        {VI_ATTR_ASRL_END_OUT, "VI_ATTR_ASRL_END_OUT", writeEnd ? VI_ASRL_END_TERMCHAR : VI_ASRL_END_NONE},
    };
}

bool IsSerialResource(std::string_view resource) {
    const auto parsed = ParseVisaResource(resource);
    return parsed && parsed->interface == VisaInterface::Asrl;
}

std::string ApplySerialLine(std::string_view resource, const SerialLine& line,
                            const std::function<ViStatus(const SerialAttribute&)>& set) {
    for (const SerialAttribute& attribute : SerialAttributes(line)) {
        const ViStatus status = set(attribute);
        if (status < VI_SUCCESS)
            return "serial port \"" + std::string(resource) + "\" refused " + std::string(attribute.Name) +
                   " = " + std::to_string(attribute.Value) + ": " + VisaStatusText(status);
    }
    return {};
}

} // namespace zep
