#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

// benchmark::Initialize with these defaults: unless the command line sets them, every benchmark runs
// five repetitions, interleaved at random with the other benchmarks' repetitions, so that a product and
// its floor meet the same load of the machine. argc and argv then hold the arguments left for the bench.
void InitializeInterleaved(int &argc, char **&argv);

// The value of an option "--name=VALUE" of the bench's own among the arguments; null when absent.
const char *OptionValue(int argc, char **argv, const char *name);

// The values one measured thing took over its runs: their median and their spread.
class TSamples {
public:
    void Add(double value) { Values.push_back(value); }
    bool Empty() const { return Values.empty(); }
    double Median() const;
    // The value below which the share p (0 to 1) of the values lie, the nearest rank.
    double Percentile(double p) const;
    std::size_t Count() const { return Values.size(); }
    double Min() const;
    double Max() const;
    double Sum() const;
    // "12.3 ms (10.1 to 14.2, 5 runs)", the values multiplied by scale.
    std::string Text(double scale, const char *unit) const;

private:
    std::vector<double> Values;
};

// Runs work once as one iteration of a manually timed benchmark and adds its time, in seconds, to samples.
template <typename Work>
void TimedInto(benchmark::State &state, TSamples &samples, Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.Add(seconds);
}
