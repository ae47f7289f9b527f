// What the instruments panel, the device list and the command list show, free of windows: the
// indicator colours of each instrument need, the progress texts, the parameter grid, the device
// list's rows and edits, and the command list's cells. The windows draw these and forward clicks.
#pragma once

#include "common/FormatOptions.h"
#include "host/Host.h"
#include "instio/AvailableInstrument.h"
#include "instio/SerialLine.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

// Indicator colours (0x00BBGGRR).
namespace LedColour {
constexpr int32_t Off = 0xE0E0E0;
constexpr int32_t Found = 0x80FF80;
constexpr int32_t Red = 255;
constexpr int32_t Busy = 0x80FFFF;
constexpr int32_t FlashDark = 0x004080;
} // namespace LedColour

// The AvailableInstruments entry a need was assigned by the pre-run check; none before the check.
const AvailableInstrument* AssignedEntry(const NeedState& need,
                                         const std::vector<AvailableInstrument>& instruments);
AvailableInstrument* AssignedEntry(const NeedState& need, std::vector<AvailableInstrument>& instruments);

// Green when the check found the need's device and its link holds; red when it was not found, an
// option is missing, or the link was lost (until the next run opens it again).
int32_t FoundLedColour(const NeedState& need, const std::vector<AvailableInstrument>& instruments);
int32_t BusyLedColour(const NeedState& need, const std::vector<AvailableInstrument>& instruments);
// True when the need's entry has counted errors: its indicator flashes.
bool ErrorLedFlashing(const NeedState& need, const std::vector<AvailableInstrument>& instruments);
// One flash tick: red becomes the dark colour, any other colour red.
constexpr int32_t NextFlashColour(int32_t colour) {
    return colour == LedColour::Red ? LedColour::FlashDark : LedColour::Red;
}

// The total progress: done and total as three-digit numbers ("003/010"), "---" for a total of 0
// or -1; the bar's fraction done / total, 0 when done reaches total or total is not positive.
std::string TotalProgressLabel(int done, int total);
double TotalProgressFraction(int done, int total);
// The loop progress label: 100 x value / maximum as "#0" followed by " %".
std::string ProgressPercentLabel(int value, int maximum);

// A row of the parameter grid: a variable of the test set, then of the test case.
struct VarTableRow {
    std::string Name;
    std::string Value; // formatted as the report formats it
    std::string Unit;
    int Table = SetVariableTable;
    int32_t Kind = 0;
    std::string RawValue; // what an input control starts from
};
std::vector<VarTableRow> VarTableRows(const TestModel& model, const FormatOptions& format);
// Writes a new value into the variable's record and stores the record back into its own table
// under its name (replacing the record of that name, or appended when there is none).
void StoreVariableValue(TestModel& model, int table, std::string_view name, std::string_view value);

// The device list.
constexpr std::array<std::string_view, 8> DeviceListHeadings = {
    "INSTRUMENT", "TYPE", "OPTIONS", "VIA", "ADR", "MAPPED", "ERR COMMAND", "Instrument answers"};
enum DeviceColumn : int {
    DeviceInstrument,
    DeviceType,
    DeviceOptions,
    DeviceVia,
    DeviceAddress,
    DeviceMapped,
    DeviceErrCommand,
    DeviceAnswers
};
using DeviceListRow = std::array<std::string, DeviceListHeadings.size()>;
// One row per instrument need (the "---" placeholder left out), in table order. An entry on a serial
// port shows the port's line in its VIA cell ("serial 9600 8N1 none"), from serial or the defaults.
std::vector<DeviceListRow> DeviceListRows(const TestModel& model, const CaseRun& state,
                                          const std::vector<AvailableInstrument>& instruments,
                                          const SerialPorts& serial = SerialPorts{});
// The need shown in a row of the device list; -1 when none.
int DeviceListNeed(const TestModel& model, int row);

// A click on a cell: the questions of the column (all titled "MODIFY PARAMETER") and their effect
// on the need or its entry. Returns true when something changed (the list is then rebuilt).
bool EditDeviceListCell(Host& host, TestModel& model, const CaseRun& state,
                        std::vector<AvailableInstrument>& instruments, int row, int column);
// The resource with a new bus address: the primary address of a GPIB resource, the port of a
// socket resource; nothing for other forms, which have no numeric address.
std::optional<std::string> WithBusAddress(std::string_view resource, long address);

// The command list.
constexpr std::array<std::string_view, 6> CommandListHeadings = {"Comment / Action", "INST",       "Command",
                                                                 "Return Value",     "Exec. Time", "->"};
// Texts whose widths are the minimum widths of the last three columns.
constexpr std::array<std::string_view, 3> CommandListMinimumTexts = {"     <value table>   ",
                                                                     "    exec. time    ", " >> "};
struct GridCell {
    std::string Text;
    int32_t BackColour = 0xFFFFFF;
    bool operator==(const GridCell&) const = default;
};
using CommandListRow = std::array<GridCell, CommandListHeadings.size()>;
CommandListRow CommandListCells(const TestModel& model, const CaseRun& state, size_t lineIndex);
// The "->" column: a suppressed line becomes runnable, any other suppressed.
void ToggleSuppression(CommandLine& line);

} // namespace zep
