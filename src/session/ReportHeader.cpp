// The stored report's header from the session's model, settings and instruments.
#include "session/ReportHeader.h"

#include "common/LocalTime.h"
#include "common/TextFile.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace zep {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HostName() {
#ifdef _WIN32
    return Environment("COMPUTERNAME");
#else
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

std::string LoginName() {
#ifdef _WIN32
    return Environment("USERNAME");
#else
    // The login of the session first (a user who switched with su or sudo is still that user),
    // then the owner of the process, which a service or a container without utmp still has.
    char login[256] = {};
    if (::getlogin_r(login, sizeof login) == 0 && login[0] != '\0') return login;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
    std::string name = Environment("USER");
    return name.empty() ? Environment("LOGNAME") : name;
#endif
}

std::string DateTime(std::chrono::system_clock::time_point when) {
    const std::tm local = LocalTime(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string OrUnknown(std::string text) {
    return text.empty() ? std::string("unknown") : text;
}

} // namespace

StationFacts CurrentStation() {
    return {std::chrono::system_clock::now(), OrUnknown(HostName()), OrUnknown(LoginName())};
}

std::vector<ReportHeaderLine> ReportHeader(Session& session, const StationFacts& facts) {
    const TestModel& model = session.Model();
    std::vector<ReportHeaderLine> lines;
    lines.push_back({"Date", DateTime(facts.When)});
    lines.push_back({"Station", facts.Station});
    lines.push_back({"Operator", facts.Operator});

    std::string testSet = "none";
    if (!model.TestSetFileName.empty()) {
        std::error_code error;
        const std::filesystem::path path = JoinPath(model.TestDirectory, model.TestSetFileName);
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        testSet = (error ? path : absolute.lexically_normal()).string();
    }
    lines.push_back({"Test set", testSet});
    std::string test = model.SelectedTestKey.empty() ? std::string("none") : model.SelectedTestKey;
    if (!model.SelectedTestText.empty()) test += " (" + model.SelectedTestText + ")";
    lines.push_back({"Test", test});

    // As the parameter grid shows them (the formatted value carries its unit).
    for (const auto& row : VarTableRows(model, session.GetSettings().Report.Format))
        lines.push_back({"Variable " + row.Name, row.Value});

    const CaseRun& state = session.CaseState();
    for (size_t n = 0; n < model.Instruments.size() && n < state.Needs.size(); ++n) {
        const InstrumentNeed& need = model.Instruments[n];
        if (need.Name == "---" || !state.Needs[n].Used) continue;
        const AvailableInstrument* entry = AssignedEntry(state.Needs[n], session.AvailableInstruments());
        std::string text;
        if (!entry) {
            text = "not found (" + need.Type + ")";
        } else {
            // Entries that no scan found stand in for the need in simulation: no resource.
            text = "resource " + (entry->InterfaceKind == 1 ? entry->Resource : std::string("simulated")) +
                   "; identification " + entry->Identification + "; options " +
                   (entry->Options.empty() ? std::string("none") : entry->Options);
        }
        lines.push_back({"Instrument " + need.Name, text});
    }

    if (session.SimulatedAnswers())
        lines.push_back({"SIMULATED", "the answers were simulated, not measured", true});
    return lines;
}

} // namespace zep
