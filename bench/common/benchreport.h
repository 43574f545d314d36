#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelkor::bench {

// Google Benchmark's console output as usual, and each benchmark's figures kept for the ratios a
// program prints afterwards: per iteration, of a repeated benchmark the chosen statistic.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // statistic: the aggregate a repeated benchmark is read by ("median", or a program's own,
    // such as the fastest run).
    explicit FigureReporter(std::string statistic = "median");

    void ReportRuns(const std::vector<Run> &runs) override;

    // name: the benchmark's name, or the start of its full name with its arguments
    // ("editRoundTrip/60000"). Times are in the benchmark's unit; 0 when it did not run.
    double realTime(const std::string &name) const;
    double cpuTime(const std::string &name) const;
    // Wall time per iteration in seconds, whatever the unit (manual times included).
    double realSeconds(const std::string &name) const;
    // A user counter of the benchmark; fallback when it has none.
    double counter(const std::string &name, const std::string &counter, double fallback = -1) const;

private:
    struct Figures {
        double realTime = 0;
        double cpuTime = 0;
        double realSeconds = 0;
        std::map<std::string, double> counters;
    };
    const Figures *find(const std::string &name) const;

    std::string m_statistic;
    std::map<std::string, Figures> m_byName;      // the name given to the benchmark
    std::map<std::string, Figures> m_byFullName;  // with its arguments and options
};

// What a benchmark program adds to the common main().
struct BenchmarkProgram {
    std::string statistic = "median";
    std::vector<std::string> defaultArgs;  // put before the command line's own
    std::function<void()> describe;        // what the figures are of, before the first benchmark
    std::function<void(const FigureReporter &)> report;  // the ratios, after the last
};

// The main() of a benchmark program once its application object exists: reads the benchmark
// arguments (1 on an unknown one), runs every benchmark, reports, and returns 0.
int runBenchmarks(int argc, char **argv, const BenchmarkProgram &program);

// Programs that make widgets or paint run offscreen unless QT_QPA_PLATFORM says otherwise.
void defaultToOffscreen();

} // namespace zelkor::bench
