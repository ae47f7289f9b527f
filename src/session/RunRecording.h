// One run's exchanges recorded into a folder over a session's access layer: what zep-cli run --record
// and the desktop application's Record run switch both do around a run.
#pragma once

#include "session/ExchangeRecorder.h"

#include <filesystem>
#include <string>

namespace zep {

class Session;

class RunRecording {
  public:
    explicit RunRecording(Session& session) : session_(session) {}
    // Takes the tap off when Finish was not reached.
    ~RunRecording();
    RunRecording(const RunRecording&) = delete;
    RunRecording& operator=(const RunRecording&) = delete;

    // Before the run (after PrepareRun): the folder made and checked, the instruments' open sessions
    // closed so that the run opens them again, and the tap on the access layer. A replay is sent a
    // session's opening commands again, so the recording must hold them. The error, or empty.
    std::string Start(const std::filesystem::path& dir);
    // After the run: the tap off and the folder's files written. The error, or empty.
    std::string Finish();

    const std::filesystem::path& Folder() const { return dir_; }

  private:
    Session& session_;
    std::filesystem::path dir_;
    ExchangeRecorder exchanges_;
    bool tapped_ = false;
};

} // namespace zep
