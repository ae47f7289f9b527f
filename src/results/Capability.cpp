// Process capability of a trend: compensated two-pass spreads, pooled within-run spread, and the
// indices per limit set.
#include "results/Capability.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zep {

void CompensatedSum::Add(double value) {
    const double total = sum_ + value;
    // Whichever addend is smaller in magnitude lost its low bits to the total.
    if (std::fabs(sum_) >= std::fabs(value))
        compensation_ += (sum_ - total) + value;
    else
        compensation_ += (value - total) + sum_;
    sum_ = total;
}

std::optional<double> Spread::StdDev() const {
    if (Count < 2) return std::nullopt;
    return std::sqrt(SquaredDeviations / static_cast<double>(Count - 1));
}

Spread SpreadOf(std::span<const double> values) {
    Spread spread;
    spread.Count = values.size();
    if (values.empty()) return spread;
    CompensatedSum sum;
    for (const double value : values)
        sum.Add(value);
    const double n = static_cast<double>(values.size());
    double mean = sum.Value() / n;
    CompensatedSum deviations, squares;
    for (const double value : values) {
        const double deviation = value - mean;
        deviations.Add(deviation);
        squares.Add(deviation * deviation);
    }
    // The deviations of an exact mean sum to zero: what they sum to is the mean's rounding.
    const double residue = deviations.Value();
    spread.Mean = mean + residue / n;
    spread.SquaredDeviations = std::max(0.0, squares.Value() - residue * residue / n);
    return spread;
}

CapabilityIndices IndicesOf(double mean, std::optional<double> stdDev, std::optional<double> low,
                            std::optional<double> high) {
    CapabilityIndices indices;
    if (!stdDev || !(*stdDev > 0) || !std::isfinite(*stdDev)) return indices;
    const double s = *stdDev;
    if (high) indices.Upper = (*high - mean) / (3 * s);
    if (low) indices.Lower = (mean - *low) / (3 * s);
    if (low && high) {
        indices.Index = (*high - *low) / (6 * s);
        indices.IndexK = std::min(*indices.Upper, *indices.Lower);
    }
    return indices;
}

namespace {

using LimitPair = std::pair<std::optional<double>, std::optional<double>>;

LimitSetFigures FiguresOf(const std::vector<const TrendPoint*>& points) {
    LimitSetFigures figures;
    figures.LimitLow = points.front()->LimitLow;
    figures.LimitHigh = points.front()->LimitHigh;
    figures.Count = points.size();
    figures.First = points.front()->Started;
    figures.Last = points.back()->Started;
    std::vector<double> values;
    values.reserve(points.size());
    for (const TrendPoint* point : points)
        values.push_back(point->Value);
    const Spread overall = SpreadOf(values);
    figures.Mean = overall.Mean;
    figures.StdDev = overall.StdDev();

    // Subgroups are the runs: the points come run by run.
    CompensatedSum within;
    size_t degrees = 0;
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin + 1;
        while (end < points.size() && points[end]->RunId == points[begin]->RunId)
            ++end;
        ++figures.Runs;
        if (end - begin > 1) {
            const Spread run = SpreadOf(std::span<const double>(values).subspan(begin, end - begin));
            within.Add(run.SquaredDeviations);
            degrees += end - begin - 1;
            ++figures.WithinRuns;
        }
        begin = end;
    }
    if (degrees > 0) figures.StdDevWithin = std::sqrt(within.Value() / static_cast<double>(degrees));
    figures.Overall = IndicesOf(figures.Mean, figures.StdDev, figures.LimitLow, figures.LimitHigh);
    figures.Within = IndicesOf(figures.Mean, figures.StdDevWithin, figures.LimitLow, figures.LimitHigh);
    return figures;
}

} // namespace

const LimitSetFigures* TrendSummary::Latest() const {
    if (!LimitLow && !LimitHigh) return nullptr;
    for (const auto& set : LimitSets)
        if (set.LimitLow == LimitLow && set.LimitHigh == LimitHigh) return &set;
    return nullptr;
}

TrendSummary Summarize(const std::vector<TrendPoint>& points) {
    TrendSummary summary;
    summary.Count = points.size();
    if (points.empty()) return summary;
    std::vector<double> values;
    values.reserve(points.size());
    summary.Minimum = summary.Maximum = points.front().Value;
    for (const auto& point : points) {
        summary.Minimum = std::min(summary.Minimum, point.Value);
        summary.Maximum = std::max(summary.Maximum, point.Value);
        if (point.Simulated) ++summary.Simulated;
        values.push_back(point.Value);
    }
    const Spread spread = SpreadOf(values);
    summary.Mean = spread.Mean;
    summary.StdDev = spread.StdDev().value_or(0.0);
    summary.LimitLow = points.back().LimitLow;
    summary.LimitHigh = points.back().LimitHigh;

    // Values judged against other limits are other figures: never one set of limits over all.
    std::vector<LimitPair> order;
    std::map<LimitPair, std::vector<const TrendPoint*>> sets;
    for (const auto& point : points) {
        if (!point.LimitLow && !point.LimitHigh) continue;
        const LimitPair limits{point.LimitLow, point.LimitHigh};
        auto& members = sets[limits];
        if (members.empty()) order.push_back(limits);
        members.push_back(&point);
    }
    for (const auto& limits : order)
        summary.LimitSets.push_back(FiguresOf(sets[limits]));
    return summary;
}

} // namespace zep
