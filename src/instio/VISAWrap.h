// The access layer the command layer and the sequencer talk to instruments through: text writes and
// reads, status byte, clear, time-out codes, the last transfer's status and count, and the VISA call
// log written in debug mode.
#pragma once

#include "instio/SerialLine.h"
#include "instio/Visa.h"
#include "instio/VisaTap.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zep {

class VISAWrap {
  public:
    explicit VISAWrap(Visa& visa) : visa_(visa) {}
    // Closes the resource manager, and with it every session still open.
    ~VISAWrap();
    VISAWrap(const VISAWrap&) = delete;
    VISAWrap& operator=(const VISAWrap&) = delete;

    // The log is active only when the program runs in debug mode and the VISALog setting is on; both
    // and the VISALogFile path are taken once at start-up.
    void ConfigureLog(bool debugMode, bool visaLog, std::filesystem::path logFile);
    bool LogActive() const { return logActive_; }

    // The resource opened with access mode 0 and open time-out 0 through the one resource manager
    // of this layer (opened at the first call, closed with the layer), then its I/O time-out set.
    // Returns the first failure; session is VI_NULL when the open failed.
    ViStatus OpenSession(std::string_view resource, ViSession& session, ViUInt32 timeoutMs);
    // Closes a session opened here; VI_NULL is left alone.
    ViStatus CloseSession(ViSession& session);
    // Puts the line on a serial session, one logged viSetAttribute per attribute, before its first
    // write; from then on a message written ends with the line's write end (the session adds it).
    // Returns empty, or the first attribute refused with the resource and the status.
    std::string ConfigureSerial(ViSession session, std::string_view resource, const SerialLine& line);
    // Appends a line feed when the text does not end with one and writes it as single-byte text.
    ViStatus WriteText(ViSession session, std::string_view text);
    // Reads at most buffer.size() bytes into the buffer; bytes after the count read keep their value.
    ViStatus ReadText(ViSession session, std::string& buffer);
    // WriteText, then ReadText; a failed write is returned without reading.
    ViStatus QueryText(ViSession session, std::string_view command, std::string& buffer);
    // An IEEE 488.2 definite-length block ("#", digit count, length, data); returns the data.
    std::string ReadDefiniteBlock(ViSession session);
    ViStatus ReadStatusByte(ViSession session, ViUInt16& statusByte);
    // Service requests as VISA events through the queue: enabled once per session, the queue emptied
    // before a command, and waits of at most timeoutMs for the next request. A wait is logged when it
    // ends with a request or fails; the time-outs of the short waits in between are not, as the
    // status-byte reads are not.
    ViStatus EnableServiceRequests(ViSession session);
    ViStatus DiscardServiceRequests(ViSession session);
    ViStatus WaitForServiceRequest(ViSession session, ViUInt32 timeoutMs);
    ViStatus ClearDevice(ViSession session);
    ViStatus SendInterfaceClear(ViSession session);
    // Sets VI_ATTR_TMO_VALUE from a time-out code (see TimeoutCodeMilliseconds). Not logged.
    ViStatus SetTimeoutCode(ViSession session, int code);
    // 0: no limit; 1 to 17: the code table; above 17: that many milliseconds; negative: immediate.
    static ViUInt32 TimeoutCodeMilliseconds(int code);

    // An operation of the older board-oriented bus interface that VISA lacks: a log line, nothing else.
    void IbSre(int board, int value);

    // Appends one line (and CR LF) to the log file when the log is active; the file is opened and
    // closed for every line.
    void LogVisaCall(std::string_view line);
    // Removes carriage returns and line feeds from the end.
    static std::string StripLineEnds(std::string_view text);

    // Shown every session opened, write, read and status byte from now on; none: nobody. Not owned.
    void SetTap(VisaTap* tap) { tap_ = tap; }

    // Status and byte count of the last WriteText, ReadText or block read.
    ViStatus LastStatus() const { return lastStatus_; }
    ViUInt32 LastCount() const { return lastCount_; }

  private:
    Visa& visa_;
    ViSession manager_ = VI_NULL;
    std::map<ViSession, SerialEnd> serialWriteEnds_; // sessions ConfigureSerial gave a line
    bool logActive_ = false;
    std::filesystem::path logFile_;
    ViStatus lastStatus_ = VI_SUCCESS;
    ViUInt32 lastCount_ = 0;
    VisaTap* tap_ = nullptr;
};

// UTF-8 text as the single-byte Windows-1252 bytes VISA carries; characters it lacks become "?",
// and text that is not valid UTF-8 is taken as single-byte already.
std::string ToInstrumentBytes(std::string_view text);

} // namespace zep
