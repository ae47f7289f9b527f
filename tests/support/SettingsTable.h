// The keys a shutdown writes into the settings file, written out by hand as the documentation
// lists them, so the tests of every program that stores settings check against one list that the
// code did not produce.
#pragma once

#include "settings/IniFile.h"

#include <string>
#include <utility>
#include <vector>

namespace zep::test {

// Section and key, in the order of a settings file written from nothing: the main window,
// DeviceRegEntry, then OnlyOneInstance to TestListBackColor with each key in its section.
inline const std::vector<std::pair<std::string, std::string>>& ShutdownSettingKeys() {
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"MainForm", "Left"},
        {"MainForm", "Top"},
        {"MainForm", "Width"},
        {"MainForm", "Height"},
        {"MainForm", "WindowState"},
        {"VISA", "DeviceRegEntry"},
        {"TestEnv", "OnlyOneInstance"},
        {"TestEnv", "CheckForChanges"},
        {"TestEnv", "AutoIEEE"},
        {"TestEnv", "ToggleSRE"},
        {"TestEnv", "ClearOnFirstCase"},
        {"TestEnv", "ClearOnNewCase"},
        {"TestEnv", "NumFormatUseDefault"},
        {"TestEnv", "NumFormatDefault"},
        {"TestEnv", "CurrentCase"},
        {"TestEnv", "StopOnBlockError"},
        {"TestEnv", "IEEEDisp"},
        {"TestEnv", "Simulation"},
        {"TestEnv", "SimMaxTime"},
        {"TestEnv", "OPCTimeout"},
        {"TestEnv", "MaxAnswerBytes"},
        {"TestEnv", "MaxOutputBytes"},
        {"TestEnv", "StepByStep"},
        {"TestEnv", "TestFolder"},
        {"TestEnv", "TestSet"},
        {"TestEnv", "HelpFile"},
        {"TestEnv", "MSGRemote"},
        {"TestEnv", "TestCaseEditor"},
        {"TestEnv", "RTFScaling"},
        {"TestEnv", "RTFScalingFactor"},
        {"TestEnv", "NumOfParams"},
        {"TextEnv", "CurrentGroup"},
        {"Results", "ResultsStore"},
        {"Results", "Station"},
        {"Results", "Operator"},
        {"CodeStyle", "CopyCommand"},
        {"CodeStyle", "CopyComment"},
        {"CodeStyle", "CommentPre"},
        {"CodeStyle", "PreFix0"},
        {"CodeStyle", "PostFix0"},
        {"CodeStyle", "PreFix1"},
        {"CodeStyle", "PostFix1"},
        {"Reporting", "TestName"},
        {"Reporting", "BlockState"},
        {"Reporting", "Time"},
        {"Reporting", "TimeDetailed"},
        {"Reporting", "Results"},
        {"Reporting", "Errors"},
        {"Reporting", "LimitResult"},
        {"Reporting", "OutputForLoop"},
        {"Statistics", "ShowMax"},
        {"Statistics", "ShowMin"},
        {"Statistics", "ShowMean"},
        {"Statistics", "ShowMedian"},
        {"Statistics", "ShowStdDev"},
        {"ErrorEnv", "ErrorFile"},
        {"ErrorEnv", "VISALog"},
        {"ErrorEnv", "VISALogFile"},
        {"Colors", "MainColor"},
        {"Colors", "ResultColor"},
        {"Colors", "TestSelColor"},
        {"Colors", "TestListBackColor"},
    };
    return keys;
}

// The keys of that list the file's text lacks, as "Section/Key" joined by blanks; empty when it
// holds them all.
inline std::string MissingSettingKeys(const std::string& fileText) {
    const IniDocument file = IniDocument::Parse(fileText);
    std::string missing;
    for (const auto& [section, key] : ShutdownSettingKeys())
        if (!file.Get(section, key)) missing += (missing.empty() ? "" : " ") + section + "/" + key;
    return missing;
}

} // namespace zep::test
