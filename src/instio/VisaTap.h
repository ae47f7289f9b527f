// Who sees every exchange of the access layer with an instrument as it happens (a run recording):
// the resource a session was opened for, the bytes written and read, the status bytes.
#pragma once

#include "instio/Visa.h"

#include <string_view>

namespace zep {

class VisaTap {
  public:
    virtual ~VisaTap() = default;
    virtual void Opened(ViSession session, std::string_view resource) = 0;
    virtual void Written(ViSession session, std::string_view bytes) = 0;
    // One read's bytes and status: VI_SUCCESS_MAX_CNT when the message goes on in the next read.
    virtual void Read(ViSession session, std::string_view bytes, ViStatus status) = 0;
    virtual void StatusByte(ViSession session, ViUInt16 statusByte, ViStatus status) = 0;
};

} // namespace zep
