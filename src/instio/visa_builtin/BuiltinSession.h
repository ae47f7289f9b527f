// One opened instrument of the built-in implementation: the attributes every protocol keeps alike and
// the VISA operations each protocol carries out its own way.
#pragma once

#include "instio/Visa.h"
#include "instio/VisaResource.h"
#include "instio/visa_builtin/AnswerScanner.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include <string>
#include <string_view>
#include <utility>

namespace zep {

// The status byte from a "*STB?" answer (blanks and a sign allowed before the number); VI_ERROR_IO
// for anything that is not a number from 0 to 255.
ViStatus StatusByteOfAnswer(std::string_view answer, ViUInt16& statusByte);

// Hands out bytes that have arrived: moves them from the front of arrived to buffer + read, up to
// count bytes in the buffer and, with a scanner, through the term character that ends the answer (one
// inside an arbitrary block does not); read grows by what was moved. True when it stopped after the
// term character that ends the answer.
bool TakeArrived(std::string& arrived, AnswerScanner* stopAtTermChar, char termChar, char* buffer,
                 ViUInt32 count, ViUInt32& read);

class BuiltinSession {
  public:
    BuiltinSession(ViSession resourceManager, VisaResource resource)
        : resourceManager_(resourceManager), resource_(std::move(resource)) {}
    virtual ~BuiltinSession() = default;
    BuiltinSession(const BuiltinSession&) = delete;
    BuiltinSession& operator=(const BuiltinSession&) = delete;

    ViSession ResourceManager() const { return resourceManager_; }

    // Reaches the instrument; a negative status leaves the session unusable.
    virtual ViStatus Open(const BuiltinVisaOptions& options, ViAccessMode accessMode) = 0;
    virtual void Close() = 0;

    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value);
    virtual ViStatus GetAttribute(ViAttr attribute, ViAttrState& value) const;

    // The buffers are valid for count bytes; count is above 0 for Read.
    virtual ViStatus Write(const char* data, ViUInt32 count, ViUInt32& written) = 0;
    virtual ViStatus Read(char* buffer, ViUInt32 count, ViUInt32& read) = 0;
    virtual ViStatus ReadSTB(ViUInt16& statusByte) = 0;
    virtual ViStatus Clear() = 0;
    // The mode is one of the VI_GPIB_REN_ values.
    virtual ViStatus ControlREN(ViUInt16 mode) = 0;

    // Service-request events through the queue, where the protocol carries them; the others answer
    // VI_ERROR_INV_EVENT. Requests that came while the event was off are not queued.
    ViStatus EnableEvent(ViEventType eventType, ViUInt16 mechanism);
    ViStatus DisableEvent(ViEventType eventType, ViUInt16 mechanism);
    ViStatus DiscardEvents(ViEventType eventType, ViUInt16 mechanism);
    ViStatus WaitOnEvent(ViEventType eventType, ViUInt32 timeoutMs, ViEventType& outEventType);

  protected:
    // What a protocol that carries service requests provides for the events above.
    virtual bool CarriesServiceRequests() const { return false; }
    // Takes a service request, waiting up to timeoutMs for one: VI_SUCCESS, VI_ERROR_TMO, or what ended
    // the connection.
    virtual ViStatus TakeServiceRequest(ViUInt32 /*timeoutMs*/) { return VI_ERROR_TMO; }
    // Drops the requests that came and were not taken; whether there was one.
    virtual bool DropServiceRequests() { return false; }

    // VISA's default I/O time-out of a new session.
    static constexpr ViUInt32 DefaultTimeoutMs = 2000;

    const VisaResource& Resource() const { return resource_; }

    ViUInt32 timeoutMs_ = DefaultTimeoutMs;
    bool termCharEnabled_ = false;
    char termChar_ = '\n';
    bool sendEnd_ = true;
    bool suppressEnd_ = false;

  private:
    // Which of the event types a call names this session can deliver (VI_ALL_ENABLED_EVENTS where
    // allowed); VI_SUCCESS or VI_ERROR_INV_EVENT.
    ViStatus CheckEventType(ViEventType eventType, bool allEnabledAllowed) const;

    bool serviceRequestsQueued_ = false;
    ViSession resourceManager_;
    VisaResource resource_;
};

} // namespace zep
