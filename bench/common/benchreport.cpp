/*
 * Takes a benchmark program from its command line to its closing ratios, keeping the figures of
 * finished runs on the way. runBenchmarks hands a FigureReporter to the library, which calls
 * ReportRuns as benchmarks finish; that fills two maps, and the lookups read them back by name.
 * The maps are complete only once RunSpecifiedBenchmarks has returned, so ratios belong in the
 * report callback.
 */
#include "common/benchreport.h"

#include <QByteArray>
#include <QtGlobal>

namespace zelkor::bench {

FigureReporter::FigureReporter(std::string statistic) : m_statistic(std::move(statistic)) {}

void FigureReporter::ReportRuns(const std::vector<Run> &runs)
{
    // A repeated benchmark reports its repetitions first and its aggregates after them, so the
    // chosen statistic overwrites the last repetition.
    for (const Run &run : runs) {
        if (run.run_type != Run::RT_Iteration && run.aggregate_name != m_statistic)
            continue;
        Figures f;
        f.realTime = run.GetAdjustedRealTime();
        f.cpuTime = run.GetAdjustedCPUTime();
        // The accumulated time covers all iterations: 3 s over 6 of them gives 0.5. A run without
        // iterations gives 0.
        f.realSeconds = run.iterations > 0 ? run.real_accumulated_time / double(run.iterations) : 0;
        for (const auto &[key, c] : run.counters)
            f.counters[key] = c.value;
        // The short name lacks the arguments, so of several argument sets the last one reported
        // stays here; the full name keeps them apart.
        m_byName[run.run_name.function_name] = f;
        m_byFullName[run.run_name.str()] = f;
    }
    ConsoleReporter::ReportRuns(runs);
}

const FigureReporter::Figures *FigureReporter::find(const std::string &name) const
{
    if (const auto it = m_byName.find(name); it != m_byName.end())
        return &it->second;
    // A prefix that fits several full names returns the first in string order: "x/1" finds "x/10"
    // before "x/100".
    for (const auto &[full, figures] : m_byFullName) {
        if (full.rfind(name, 0) == 0)
            return &figures;
    }
    return nullptr;
}

double FigureReporter::realTime(const std::string &name) const
{
    const Figures *f = find(name);
    return f ? f->realTime : 0;
}

double FigureReporter::cpuTime(const std::string &name) const
{
    const Figures *f = find(name);
    return f ? f->cpuTime : 0;
}

double FigureReporter::realSeconds(const std::string &name) const
{
    const Figures *f = find(name);
    return f ? f->realSeconds : 0;
}

double FigureReporter::counter(const std::string &name, const std::string &counter, double fallback) const
{
    const Figures *f = find(name);
    if (!f)
        return fallback;
    const auto it = f->counters.find(counter);
    return it == f->counters.end() ? fallback : it->second;
}

int runBenchmarks(int argc, char **argv, const BenchmarkProgram &program)
{
    std::vector<std::string> defaults = program.defaultArgs;
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (std::string &arg : defaults)
        args.push_back(arg.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    // Initialize removes the flags it knows and lowers count, so whatever is left after the
    // program name is unknown.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    if (program.describe)
        program.describe();
    FigureReporter reporter(program.statistic);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (program.report)
        program.report(reporter);
    benchmark::Shutdown();
    return 0;
}

void defaultToOffscreen()
{
    // Qt reads the variable when the application object is created, so this has to be called
    // before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace zelkor::bench
