/*
 * Completes the command line of a bench and turns its collected run times into figures. The
 * defaults go in before the library parses the arguments, and a bench looks up its own options in
 * what is left. Sorting is done on copies, so samples keep their order.
 */
#include "Repeated.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

void InitializeInterleaved(int &argc, char **&argv)
{
    // Static, because argv still points into this storage after the function returns.
    static std::vector<char *> args;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char *prefix) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
                return true;
        return false;
    };
    args.assign(argv, argv + argc);
    if (!given("--benchmark_repetitions"))
        args.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleaving);
    argc = int(args.size());
    // Added after argc is taken, so the closing null is not counted.
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

const char *OptionValue(int argc, char **argv, const char *name)
{
    // For the name store, --store=/tmp has its = at index 7, and the value starts at 8.
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, name, length) == 0 && argv[i][2 + length] == '=')
            return argv[i] + 3 + length;
    return nullptr;
}

double TSamples::Median() const
{
    if (Values.empty())
        return 0;
    std::vector<double> sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // An even count, such as 1, 2, 4, 9, gives the mean of the middle pair, 3.
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double TSamples::Percentile(double p) const
{
    if (Values.empty())
        return 0;
    std::vector<double> sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    // With p = 0.95 and 5 values the rank is ceil(4.75) = 5, the largest; p = 0 gives rank 0,
    // which the clamp raises to 1.
    const std::size_t rank = std::size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double TSamples::Min() const
{
    return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
}

double TSamples::Max() const
{
    return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

double TSamples::Sum() const
{
    return std::accumulate(Values.begin(), Values.end(), 0.0);
}

std::string TSamples::Text(double scale, const char *unit) const
{
    char text[128];
    std::snprintf(text, sizeof text, "%.3g %s (%.3g to %.3g, %zu runs)", Median() * scale, unit, Min() * scale,
                  Max() * scale, Values.size());
    return text;
}
