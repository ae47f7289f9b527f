#include "HistoryTable.h"

#include "results/ResultsSchema.h"

#include <optional>
#include <vector>

namespace zep::test {

namespace {

using Table = StoreRow::Table;

SqlValue Null() {
    return SqlValue{};
}

StoreRow Run(const std::string& id, const std::string& started, const std::optional<std::string>& ended,
             const std::string& station, const std::string& op, const std::string& test, bool simulated,
             bool stopped, const std::optional<std::string>& verdict, std::optional<int64_t> exit) {
    return {Table::Run,
            {id, started, ended ? SqlValue{*ended} : Null(), station, op, "/bench/Levels.ZEP_SET",
             "hash-" + id.substr(id.size() - 2), test, test == "T1" ? "Level test" : "Other test", "0.1.0",
             int64_t{simulated ? 1 : 0}, int64_t{stopped ? 1 : 0}, verdict ? SqlValue{*verdict} : Null(),
             exit ? SqlValue{*exit} : Null()}};
}

StoreRow Block(const std::string& run, int64_t seq, const std::string& caption, int64_t requested,
               int64_t completed, const std::string& state, const std::optional<std::string>& verdict,
               double seconds, const std::string& message = "") {
    return {Table::Block,
            {run, seq, seq, caption, requested, completed, state, verdict ? SqlValue{*verdict} : Null(),
             seconds, message}};
}

struct LineValues {
    std::string Label, Command;
    std::optional<double> Number;
    std::optional<std::string> Text;
    std::string Unit, Verdict;
    std::optional<std::string> LimitExpression;
    std::optional<double> Low, High;
    std::string ErrorText = "(OK)", ErrorDetail;
    std::optional<double> Milliseconds;
};

LineValues Plain(std::string label, std::string command, std::optional<double> number,
                 std::optional<std::string> text, std::string unit, std::string verdict) {
    LineValues v;
    v.Label = std::move(label);
    v.Command = std::move(command);
    v.Number = number;
    v.Text = std::move(text);
    v.Unit = std::move(unit);
    v.Verdict = std::move(verdict);
    return v;
}

StoreRow Line(const std::string& run, int64_t block, int64_t loop, int64_t index, const LineValues& v) {
    auto number = [](const std::optional<double>& x) { return x ? SqlValue{*x} : SqlValue{}; };
    auto text = [](const std::optional<std::string>& x) { return x ? SqlValue{*x} : SqlValue{}; };
    return {Table::Line,
            {run, block, loop, index, v.Label, v.Command, number(v.Number), text(v.Text), v.Unit, v.Verdict,
             text(v.LimitExpression), number(v.Low), number(v.High), v.ErrorText, v.ErrorDetail,
             number(v.Milliseconds)}};
}

// One loop of the Measure block: configure, read the sensor (a value, or a VISA error), check it.
void MeasureLoop(std::vector<StoreRow>& rows, const std::string& run, int64_t loop,
                 std::optional<double> sensor, const std::string& text) {
    rows.push_back(Line(run, 0, loop, 0, Plain("Configure", ":CONF:POW 5", {}, {}, "", "passed")));
    LineValues read = Plain("Sensor level", ":READ?", sensor, text, "dBm", "passed");
    read.Low = -22;
    read.High = -19;
    read.Milliseconds = 12.5;
    if (!sensor) {
        read.Text.reset();
        read.Verdict = "error";
        read.ErrorText = "VISA ERROR";
        read.ErrorDetail = "query \":READ?\": VI_ERROR_TMO (0xBFFF0015)\nno answer within 2000 ms";
    } else if (*sensor > -19 || *sensor < -22) {
        read.Verdict = "failed";
    }
    rows.push_back(Line(run, 0, loop, 1, read));
    LineValues limit =
        Plain("Level within limits", "Sensor > -22 AND Sensor < -19", {}, {}, "", read.Verdict);
    limit.LimitExpression = "Sensor > -22 AND Sensor < -19";
    if (sensor) {
        limit.Number = read.Verdict == "passed" ? 1 : 0;
        limit.Text = read.Verdict == "passed" ? "1" : "0";
    } else {
        limit.ErrorText = "PARS ERROR";
        limit.ErrorDetail = "variable <Sensor> was not measured";
    }
    rows.push_back(Line(run, 0, loop, 2, limit));
}

std::vector<StoreRow> History() {
    std::vector<StoreRow> rows;
    rows.push_back(Run(R1, "2026-12-12T08:00:00.000Z", "2026-12-12T08:00:10.500Z", "benchA", "anna", "T1",
                       false, false, "passed", 0));
    rows.push_back(Block(R1, 0, "Measure", 2, 2, "done", "passed", 10.25));
    MeasureLoop(rows, R1, 1, -20.0, "-20.0");
    MeasureLoop(rows, R1, 2, -20.4, "-20.40");
    rows.push_back(
        {Table::Instrument,
         {R1, "PWS", "PowerSensor", "TCPIP0::127.0.0.1::5025::SOCKET", "ZEP,Sensor,SN1001,1.0", ""}});
    rows.push_back(
        {Table::Instrument,
         {R1, "GEN", "Generator", "TCPIP0::127.0.0.1::inst0::INSTR", "ZEP,Generator,SN2002,2.1", "B1,B22"}});
    // Written case first: the set's variables still come first.
    rows.push_back({Table::Variable, {R1, "case", "Tolerance", "1.5"}});
    rows.push_back({Table::Variable, {R1, "set", "Freq", "1000000000"}});

    rows.push_back(Run(R2, "2026-12-12T09:00:00.000Z", "2026-12-12T09:00:07.300Z", "benchB", "bert", "T1",
                       false, false, "failed", 1));
    rows.push_back(Block(R2, 0, "Measure", 2, 2, "done", "failed", 6.5));
    MeasureLoop(rows, R2, 1, -18.5, "-18.5");
    MeasureLoop(rows, R2, 2, -20.1, "-20.1");
    rows.push_back(Block(R2, 1, "Report", 1, 1, "done", "passed", 0.75));
    rows.push_back(Line(R2, 1, 1, 0, Plain("Power", "OUTP?", {}, "ON", "", "passed")));

    rows.push_back(Run(R3, "2026-12-13T07:00:00.000Z", "2026-12-13T07:00:05.000Z", "benchA", "anna", "T1",
                       false, false, "error", 1));
    rows.push_back(Block(R3, 0, "Measure", 2, 2, "done", "error", 4.5));
    MeasureLoop(rows, R3, 1, std::nullopt, "");
    MeasureLoop(rows, R3, 2, -20.6, "-20.6");

    // Killed in its first loop: no end, the block still incomplete, and a line of a block whose
    // start never arrived.
    rows.push_back(Run(R4, "2026-12-13T10:00:00.000Z", std::nullopt, "benchB", "bert", "T1", false, false,
                       std::nullopt, std::nullopt));
    rows.push_back(Block(R4, 0, "Measure", 2, 1, "incomplete", std::nullopt, 0));
    MeasureLoop(rows, R4, 1, -21.0, "-21.0");
    rows.push_back(Line(R4, 1, 1, 0, Plain("Orphan", "Q = 3", 3.0, "3", "", "passed")));

    rows.push_back(Run(R5, "2026-12-13T11:00:00.000Z", "2026-12-13T11:00:01.000Z", "benchA", "anna", "T2",
                       true, false, "passed", 0));
    rows.push_back(Block(R5, 0, "Check", 1, 1, "done", "passed", 0.5));
    rows.push_back(Line(R5, 0, 1, 0, Plain("Sensor level", ":READ?", -5.0, "-5", "dBm", "passed")));

    rows.push_back(Run(R6, "2026-12-13T12:00:00.000Z", "2026-12-13T12:00:01.000Z", "benchB", "bert", "T1",
                       false, true, "aborted", 1));
    rows.push_back(Block(R6, 0, "Measure", 2, 0, "aborted", "aborted", 0.9));
    rows.push_back(Block(R6, 1, "Report", 1, 0, "not run", "not run", 0, "the run was stopped"));
    return rows;
}

} // namespace

void WriteHistory(StoreConnection& db) {
    PrepareSchema(db);
    db.BeginWrite();
    WriteRows(db, History());
    db.Commit();
}

} // namespace zep::test
