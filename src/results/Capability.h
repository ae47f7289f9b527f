// The statistics of a trend as statistical process control names them: the spread overall (sample
// standard deviation) and within subgroups (the loops of one run, pooled), and from them Pp/Ppk
// with PPU/PPL and Cp/Cpk with CPU/CPL, one set of figures per set of limits the values had.
#pragma once

#include "results/ResultsQuery.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zep {

// A sum that carries the low-order bits every addition loses (Neumaier's variant of Kahan's).
class CompensatedSum {
  public:
    void Add(double value);
    double Value() const { return sum_ + compensation_; }

  private:
    double sum_ = 0, compensation_ = 0;
};

// Mean and sum of squared deviations of values, in two compensated passes (the second corrects
// the mean's own rounding).
struct Spread {
    size_t Count = 0;
    double Mean = 0;
    double SquaredDeviations = 0;
    // The sample standard deviation; none below two values.
    std::optional<double> StdDev() const;
};
Spread SpreadOf(std::span<const double> values);

// Process capability against the limits given (either may be missing) for one spread: Index is
// (USL - LSL) / 6s, Upper (USL - mean) / 3s, Lower (mean - LSL) / 3s, IndexK the smaller of the
// two. Pp/Ppk/PPU/PPL when s is the overall spread, Cp/Cpk/CPU/CPL when it is the within-run one.
struct CapabilityIndices {
    std::optional<double> Index, IndexK, Upper, Lower;
};
CapabilityIndices IndicesOf(double mean, std::optional<double> stdDev, std::optional<double> low,
                            std::optional<double> high);

// The figures of the values that had one set of limits.
struct LimitSetFigures {
    std::optional<double> LimitLow, LimitHigh;
    size_t Count = 0, Runs = 0;
    std::string First, Last; // the starts of its first and last run
    double Mean = 0;
    std::optional<double> StdDev;       // overall: the sample standard deviation of every value
    std::optional<double> StdDevWithin; // pooled over runs: sqrt(sum of squares within runs / sum (n - 1))
    size_t WithinRuns = 0;              // the runs with two or more values, which the pooled one stands on
    CapabilityIndices Overall;          // Pp, Ppk, PPU, PPL
    CapabilityIndices Within;           // Cp, Cpk, CPU, CPL
};

struct TrendSummary {
    size_t Count = 0;
    double Minimum = 0, Maximum = 0, Mean = 0, StdDev = 0; // StdDev: sample, overall
    size_t Simulated = 0;                                  // values of runs with simulated answers
    std::optional<double> LimitLow, LimitHigh;             // the limits of the latest value
    // One entry per distinct pair of limits (at least one side), in the order they first came.
    std::vector<LimitSetFigures> LimitSets;
    // The set the latest value belongs to; nothing when the latest value had no limit.
    const LimitSetFigures* Latest() const;
};

// The points of one line, oldest first and run by run as Trend returns them.
TrendSummary Summarize(const std::vector<TrendPoint>& points);

} // namespace zep
