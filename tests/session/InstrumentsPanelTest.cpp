// The instruments panel, the device list and the command list as texts and colours, and the device
// list's edits through the host's boxes.
#include "session/InstrumentsPanel.h"

#include "FakeHost.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

TestModel TwoNeeds() {
    TestModel model;
    InstrumentNeed gen;
    gen.Name = "Gen";
    gen.Type = "SMG";
    gen.ErrorQuery = "SYST:ERR";
    InstrumentNeed sa = gen;
    sa.Name = "SA";
    sa.Type = "FSA";
    sa.Options = {"B4", "B25"};
    model.Instruments = {gen, sa};
    return model;
}

TEST(InstrumentsPanelTest, IndicatorColoursFollowTheNeedAndItsEntry) {
    NeedState need;
    std::vector<AvailableInstrument> instruments(2);
    EXPECT_EQ(FoundLedColour(need, instruments), LedColour::Off); // not used, not found
    need.Used = true;
    EXPECT_EQ(FoundLedColour(need, instruments), LedColour::Red); // used, not yet found
    need.CheckState = CheckResult::OptionMissing;
    need.Used = false;
    EXPECT_EQ(FoundLedColour(need, instruments), LedColour::Red); // an option missing
    need.CheckState = CheckResult::Found;
    EXPECT_EQ(FoundLedColour(need, instruments), LedColour::Found);
    need.AvailableIndex = 0;
    instruments[0].LinkLost = true; // its link failed during a run
    EXPECT_EQ(FoundLedColour(need, instruments), LedColour::Red);
    instruments[0].LinkLost = false;
    need.AvailableIndex = -1;

    EXPECT_EQ(BusyLedColour(need, instruments), LedColour::Off); // no entry assigned
    need.AvailableIndex = 1;
    instruments[1].Busy = true;
    EXPECT_EQ(BusyLedColour(need, instruments), LedColour::Busy);
    EXPECT_FALSE(ErrorLedFlashing(need, instruments));
    instruments[1].ErrorCount = 1;
    EXPECT_TRUE(ErrorLedFlashing(need, instruments));
    need.AvailableIndex = 5; // stale index: no entry
    EXPECT_FALSE(ErrorLedFlashing(need, instruments));

    EXPECT_EQ(NextFlashColour(LedColour::Red), LedColour::FlashDark);
    EXPECT_EQ(NextFlashColour(LedColour::FlashDark), LedColour::Red);
    EXPECT_EQ(NextFlashColour(LedColour::Off), LedColour::Red);
}

TEST(InstrumentsPanelTest, ProgressTexts) {
    EXPECT_EQ(TotalProgressLabel(3, 10), "003/010");
    EXPECT_EQ(TotalProgressLabel(10, 10), "010/010");
    EXPECT_EQ(TotalProgressLabel(0, 0), "---");
    EXPECT_EQ(TotalProgressLabel(0, -1), "---");
    EXPECT_DOUBLE_EQ(TotalProgressFraction(3, 10), 0.3);
    EXPECT_DOUBLE_EQ(TotalProgressFraction(10, 10), 0.0); // the bar empties at the end
    EXPECT_DOUBLE_EQ(TotalProgressFraction(1, 0), 0.0);
    EXPECT_EQ(ProgressPercentLabel(1, 3), "33 %");
    EXPECT_EQ(ProgressPercentLabel(3, 3), "100 %");
    EXPECT_EQ(ProgressPercentLabel(0, 0), "0 %");
}

TEST(InstrumentsPanelTest, ParameterGridListsSetThenCaseVariablesAndStoresEdits) {
    TestModel model;
    model.SetVariables.push_back({"Freq", {}});
    model.SetVariables[0].Result.Kind = ResultKind::Number;
    model.SetVariables[0].Result.Argument = "Hz";
    model.SetVariables[0].Result.Value = "1000000";
    model.SetVariables[0].Result.Format = "0.000";
    model.CaseVariables.push_back({"---", {}}); // the empty table's placeholder
    const auto rows = VarTableRows(model, FormatOptions{});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].Name, "Freq");
    EXPECT_EQ(rows[0].Value, "+1.000 MHz");
    EXPECT_EQ(rows[0].Unit, "Hz");

    StoreVariableValue(model, SetVariableTable, "Freq", "2000000");
    EXPECT_EQ(model.SetVariables[0].Result.Value, "2000000");
    EXPECT_EQ(model.SetVariables[0].Result.Kind, ResultKind::Number); // the record keeps its kind
    StoreVariableValue(model, CaseVariableTable, "Tolerance", "0.5");
    ASSERT_EQ(model.CaseVariables.size(), 1U); // replaces the placeholder
    EXPECT_EQ(model.CaseVariables[0].Name, "Tolerance");
    EXPECT_EQ(VarTableRows(model, FormatOptions{}).size(), 2U);
}

TEST(InstrumentsPanelTest, DeviceListRowsForFoundAndMissingNeeds) {
    TestModel model = TwoNeeds();
    model.Instruments[1].ErrorQuery = "-";
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Identification = "Veltmark,SMG,1,2";
    instruments[0].Options = "B1,0,B2,0";
    instruments[0].Resource = "GPIB0::20::INSTR";
    instruments[0].InterfaceKind = 1;
    CaseRun state;
    state.Fit(model);
    state.Needs[0].CheckState = CheckResult::Found;
    state.Needs[0].AvailableIndex = 0;
    const auto rows = DeviceListRows(model, state, instruments);
    ASSERT_EQ(rows.size(), 2U);
    const DeviceListRow found{"Gen",
                              "SMG",
                              "---",
                              "IEEE",
                              "GPIB0::20::INSTR",
                              "AUTO",
                              "SYST:ERR",
                              "\tID:Veltmark,SMG,1,2\r\nOptions:B1,B2"};
    EXPECT_EQ(rows[0], found);
    const DeviceListRow missing{"SA",          "FSA", "B4,B25",   "not routed",
                                "not defined", "---", "DISABLED", "ID: ---\r\nOptions: ---"};
    EXPECT_EQ(rows[1], missing);
}

// A serial entry shows the line its port is opened with: its own, the defaults, or the defaults and
// why its own was not taken.
TEST(InstrumentsPanelTest, DeviceListShowsTheSerialLineOfASerialEntry) {
    SerialPorts serial;
    serial.Ports.push_back({"ASRL/dev/ttyUSB0::INSTR",
                            SerialLine{19200, 7, SerialParity::Even, SerialStopBits::Two, SerialFlow::RtsCts},
                            "", ""});
    serial.Ports.push_back(
        {"ASRL2::INSTR", SerialLine{}, "field 3 (parity) \"Q\" is not N, E, O, M or S", "9600,8,Q,1,none"});
    const std::pair<const char*, const char*> cases[] = {
        {"asrl/dev/ttyUSB0::instr", "serial 19200 7E2 RTS/CTS"},
        {"ASRL/dev/ttyUSB1::INSTR", "serial 9600 8N1 none"},
        {"ASRL2::INSTR", "serial 9600 8N1 none (settings line malformed: field 3 (parity) \"Q\" is not N, E, "
                         "O, M or S)"},
        {"GPIB0::20::INSTR", "IEEE"},
    };
    for (const auto& [resource, via] : cases) {
        TestModel model = TwoNeeds();
        std::vector<AvailableInstrument> instruments(1);
        instruments[0].Resource = resource;
        instruments[0].InterfaceKind = 1;
        CaseRun state;
        state.Fit(model);
        state.Needs[0].CheckState = CheckResult::Found;
        state.Needs[0].AvailableIndex = 0;
        EXPECT_EQ(DeviceListRows(model, state, instruments, serial)[0][DeviceVia], via) << resource;
    }
}

TEST(InstrumentsPanelTest, DeviceListEditsAskAndChangeTheNeedOrEntry) {
    TestModel model = TwoNeeds();
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Resource = "TCPIP0::127.0.0.1::5025::SOCKET";
    instruments[0].Opened = true;
    CaseRun state;
    state.Fit(model);
    state.Needs[0].CheckState = CheckResult::Found;
    state.Needs[0].AvailableIndex = 0;
    test::FakeHost host;

    // No: error polling off.
    host.answers = {MsgAnswer::No};
    EXPECT_TRUE(EditDeviceListCell(host, model, state, instruments, 0, DeviceErrCommand));
    EXPECT_EQ(model.Instruments[0].ErrorQuery, "-");
    EXPECT_EQ(DeviceListRows(model, state, instruments)[0][DeviceErrCommand], "DISABLED");
    EXPECT_EQ(host.boxes.back().text, "Query error status from the instrument?");
    EXPECT_EQ(host.boxes.back().title, "MODIFY PARAMETER");
    // Yes: the query is asked, starting from SYST:ERR while polling is off.
    host.answers = {MsgAnswer::Yes};
    host.inputAnswers = {std::string("STAT:ERR")};
    EXPECT_TRUE(EditDeviceListCell(host, model, state, instruments, 0, DeviceErrCommand));
    EXPECT_EQ(host.inputs.back().prompt, "Please specify error query command (without ? at the end)");
    EXPECT_EQ(host.inputs.back().defaultAnswer, "SYST:ERR");
    EXPECT_EQ(model.Instruments[0].ErrorQuery, "STAT:ERR");

    host.answers = {MsgAnswer::Yes};
    EXPECT_TRUE(EditDeviceListCell(host, model, state, instruments, 0, DeviceMapped));
    EXPECT_EQ(DeviceListRows(model, state, instruments)[0][DeviceMapped], "MAN");

    host.inputAnswers = {std::string("6000")};
    EXPECT_TRUE(EditDeviceListCell(host, model, state, instruments, 0, DeviceAddress));
    EXPECT_EQ(host.inputs.back().prompt, "IEEE adress: ");
    EXPECT_EQ(instruments[0].Resource, "TCPIP0::127.0.0.1::6000::SOCKET");
    EXPECT_FALSE(instruments[0].Opened); // reopened at the new address by the next run

    // A need that was not found has no entry to edit; other columns do nothing.
    const size_t boxes = host.boxes.size();
    EXPECT_FALSE(EditDeviceListCell(host, model, state, instruments, 1, DeviceAddress));
    EXPECT_FALSE(EditDeviceListCell(host, model, state, instruments, 0, DeviceType));
    EXPECT_FALSE(EditDeviceListCell(host, model, state, instruments, 5, DeviceErrCommand));
    EXPECT_EQ(host.boxes.size(), boxes);
}

TEST(InstrumentsPanelTest, BusAddressesOfTheResourceForms) {
    EXPECT_EQ(WithBusAddress("GPIB0::20::INSTR", 7), "GPIB0::7::INSTR");
    EXPECT_EQ(WithBusAddress("visa://lab/GPIB1::3::INSTR", 4), "visa://lab/GPIB1::4::INSTR");
    EXPECT_EQ(WithBusAddress("TCPIP::host::5025::SOCKET", 5026), "TCPIP::host::5026::SOCKET");
    EXPECT_EQ(WithBusAddress("GPIB0::20::INSTR", 31), std::nullopt);
    EXPECT_EQ(WithBusAddress("TCPIP::10.0.0.1::INSTR", 5), std::nullopt);
    EXPECT_EQ(WithBusAddress("TCPIP::host::5025::SOCKET", -1), std::nullopt);
}

TEST(InstrumentsPanelTest, CommandListCellsByStatusAndKind) {
    TestModel model = TwoNeeds();
    model.Commands.emplace_back(0, 0, ":FREQ 1GHz", "Set frequency");
    model.Commands.emplace_back(0, 0, ":POW?", "Level");
    model.Commands[1].Result.Kind = ResultKind::Number;
    model.Commands[1].Result.Argument = "dBm";
    model.Commands.emplace_back(0, -CommandKindCode::Comment, std::string(60, 'c'), "");
    model.Commands.emplace_back(0, 1, "*RST", "SA reset"); // SA is not used
    CaseRun state;
    state.Fit(model);
    state.Needs[0].Used = true;

    auto row = CommandListCells(model, state, 0);
    EXPECT_EQ(row[0].Text, "Set frequency");
    EXPECT_EQ(row[1].Text, "Gen");
    EXPECT_EQ(row[3], (GridCell{"---", 0xFFFFFF}));
    EXPECT_EQ(row[4].Text, "---");
    EXPECT_EQ(row[5], (GridCell{">", 0xFFFFFF}));
    EXPECT_EQ(CommandListCells(model, state, 1)[3].Text, "<VALUE dBm>");
    row = CommandListCells(model, state, 2);
    EXPECT_EQ(row[1].Text, "Comment");
    EXPECT_EQ(row[2].Text, std::string(50, 'c') + " ...");
    EXPECT_EQ(CommandListCells(model, state, 3)[3].Text, "-- NOT USED --");

    state.Lines[0].Status = LineStatus::Running;
    EXPECT_EQ(CommandListCells(model, state, 0)[3], (GridCell{"PROCESS", 0x80FFFF}));
    state.Lines[0].Status = LineStatus::Done;
    state.Lines[0].ErrorText = "SCPI ERROR";
    state.Lines[0].LastVerdict = Verdict::Error;
    state.Lines[0].LastTime = 12.4F;
    row = CommandListCells(model, state, 0);
    EXPECT_EQ(row[3], (GridCell{"SCPI ERROR", 255}));
    EXPECT_EQ(row[4].Text, "12 ms");
    state.Lines[0].ErrorText = "(OK)";
    state.Lines[0].LastVerdict = Verdict::Passed;
    EXPECT_EQ(CommandListCells(model, state, 0)[3], (GridCell{"(OK)", 0xFFFFFF}));
    state.Lines[1].Status = LineStatus::Done;
    state.Lines[1].LastVerdict = Verdict::Passed;
    state.Lines[1].Result.ValueText = "-10.00 dBm";
    EXPECT_EQ(CommandListCells(model, state, 1)[3], (GridCell{"-10.00 dBm", 0x80FF80}));
    // A query that failed shows its error, never an empty value in green.
    state.Lines[1].Result.ValueText.clear();
    state.Lines[1].ErrorText = "VISA ERROR";
    state.Lines[1].LastVerdict = Verdict::Error;
    EXPECT_EQ(CommandListCells(model, state, 1)[3], (GridCell{"VISA ERROR", 255}));
    // A limit shows its verdict.
    model.Commands.emplace_back(0, -CommandKindCode::Limit, "Lvl > -20", "Level high enough");
    state.Lines.emplace_back();
    state.Lines.back().Status = LineStatus::Done;
    state.Lines.back().ErrorText = "(OK)";
    state.Lines.back().Result.ValueText = "PASSED";
    state.Lines.back().LastVerdict = Verdict::Passed;
    EXPECT_EQ(CommandListCells(model, state, 4)[3], (GridCell{"PASSED", 0x80FF80}));
    state.Lines.back().LastVerdict = Verdict::Failed;
    state.Lines.back().ErrorText = "FAILED";
    state.Lines.back().Result.ValueText = "FAILED";
    EXPECT_EQ(CommandListCells(model, state, 4)[3], (GridCell{"FAILED", 255}));

    ToggleSuppression(model.Commands[0]);
    row = CommandListCells(model, state, 0);
    EXPECT_EQ(row[3], (GridCell{"SUPRESSED", 0xC0C0C0}));
    EXPECT_EQ(row[5], (GridCell{"X", 255}));
    ToggleSuppression(model.Commands[0]);
    EXPECT_FALSE(model.Commands[0].Suppressed);
}

} // namespace
} // namespace zep
