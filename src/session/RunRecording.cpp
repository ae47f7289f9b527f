#include "session/RunRecording.h"

#include "session/Session.h"

namespace zep {

RunRecording::~RunRecording() {
    if (tapped_ && session_.Wrap()) session_.Wrap()->SetTap(nullptr);
}

std::string RunRecording::Start(const std::filesystem::path& dir) {
    if (session_.GetSettings().Simulation || !session_.Wrap())
        return "a simulated run has no exchanges with instruments to record";
    if (std::string error = PrepareRecordFolder(dir); !error.empty()) return error;
    dir_ = dir;
    auto& instruments = session_.AvailableInstruments();
    for (size_t d = 0; d < instruments.size(); ++d)
        if (instruments[d].Opened) session_.Ieee().CloseInstrument(d);
    session_.Wrap()->SetTap(&exchanges_);
    tapped_ = true;
    return {};
}

std::string RunRecording::Finish() {
    if (!tapped_) return "the recording was not started";
    if (session_.Wrap()) session_.Wrap()->SetTap(nullptr);
    tapped_ = false;
    return exchanges_.WriteTo(dir_, session_.Model().Instruments, session_.CaseState().Needs,
                              session_.AvailableInstruments(), session_.GetSettings().DeviceRegEntry);
}

} // namespace zep
