/*
 * Replaces the process's malloc family with wrappers that forward to glibc and, while counting is
 * on, keep a running total of usable block sizes and its peak. The wrappers report through added()
 * and removed(), and the zelkor::bench functions switch counting and read the totals. The state is
 * atomic because any thread may allocate.
 */
#include "heapcounter.h"

#include <malloc.h>

#include <atomic>

// glibc's own entry points; defining malloc here interposes it for Qt and libstdc++ as well.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::ptrdiff_t> g_inUse{0};
std::atomic<std::ptrdiff_t> g_peak{0};

void added(void *p)
{
    if (!p || !g_counting.load(std::memory_order_relaxed))
        return;
    const auto now = g_inUse.fetch_add(std::ptrdiff_t(malloc_usable_size(p)), std::memory_order_relaxed)
        + std::ptrdiff_t(malloc_usable_size(p));
    auto peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored a higher one.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void removed(void *p)
{
    if (p && g_counting.load(std::memory_order_relaxed))
        g_inUse.fetch_sub(std::ptrdiff_t(malloc_usable_size(p)), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(size_t n)
{
    void *p = __libc_malloc(n);
    added(p);
    return p;
}

void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    added(p);
    return p;
}

void *realloc(void *old, size_t n)
{
    // The old size must be read before the call, which may free the block.
    removed(old);
    void *p = __libc_realloc(old, n);
    // A failed realloc leaves the old block in place.
    added(p ? p : (n ? old : nullptr));
    return p;
}

void free(void *p)
{
    removed(p);
    __libc_free(p);
}

} // extern "C"

namespace zelkor::bench {

void startHeapCount()
{
    g_counting.store(false);
    g_inUse.store(0);
    g_peak.store(0);
    g_counting.store(true);
}

void stopHeapCount()
{
    g_counting.store(false);
}

std::ptrdiff_t heapInUse()
{
    return g_inUse.load();
}

std::ptrdiff_t heapPeak()
{
    return g_peak.load();
}

} // namespace zelkor::bench
