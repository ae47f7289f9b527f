// A run's exchanges with every instrument, written as simulator definitions that answer the same test
// the same way: the identification and options, each command with its measured operation time, each
// query with its answers in order, and the error-queue entries with the command they came after.
#pragma once

#include "instio/AvailableInstrument.h"
#include "instio/VisaTap.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zep {

class ExchangeRecorder final : public VisaTap {
  public:
    void Opened(ViSession session, std::string_view resource) override;
    void Written(ViSession session, std::string_view bytes) override;
    void Read(ViSession session, std::string_view bytes, ViStatus status) override;
    void StatusByte(ViSession session, ViUInt16 statusByte, ViStatus status) override;

    // DIR/NAME.ZEP_INST for every used need (uses: each need's Use mark and instrument) that was
    // assigned an instrument, and DIR/bench.ZEP_BENCH naming them, each file written whole or not at
    // all. The error, or empty.
    std::string WriteTo(const std::filesystem::path& dir, const std::vector<InstrumentNeed>& needs,
                        const std::vector<NeedState>& uses,
                        const std::vector<AvailableInstrument>& instruments,
                        const std::string& deviceCacheSection) const;

    // The definition text of one resource's exchanges (the need gives its name and error query).
    std::string Definition(const InstrumentNeed& need, const AvailableInstrument& instrument) const;

  private:
    struct Event {
        enum class Kind { Write, Read, StatusByte };
        Kind kind;
        std::string bytes;
        ViStatus status = VI_SUCCESS;
        ViUInt16 statusByte = 0;
        double ms = 0; // since the recorder was made
    };
    void Add(ViSession session, Event event);

    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::map<ViSession, std::string> resources_;
    std::map<std::string, std::vector<Event>> events_; // by resource
};

// Makes the folder a recording goes to (when missing) and checks that files can be written there,
// before the run starts. The error, or empty.
std::string PrepareRecordFolder(const std::filesystem::path& dir);

// A need name as a device and file name: letters, digits, '_' and '-'; anything else becomes '_'.
std::string RecordedName(std::string_view needName);

} // namespace zep
