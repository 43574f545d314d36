#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>

namespace zelkor::benchtime {

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Fastest time per call seen for a case. Other work on a shared machine only ever adds time, and
// the cases take turns within each iteration, so their minima compare like with like.
struct Best {
    double cpuMs = 1e300;
    double realMs = 1e300;
};

// Times a batch of `calls` calls of work(k) and keeps the fastest time per call in best[name].
template<typename F>
void timed(std::map<std::string, Best> &best, const std::string &name, int calls, F &&work)
{
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    for (int k = 0; k < calls; ++k)
        work(k);
    const double cpu = (threadCpuMs() - cpu0) / calls;
    const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / calls;
    Best &b = best[name];
    b.cpuMs = std::min(b.cpuMs, cpu);
    b.realMs = std::min(b.realMs, real);
}

} // namespace zelkor::benchtime
