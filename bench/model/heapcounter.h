#pragma once

#include <cstddef>

// Heap bytes in use, counted by this executable's malloc family while counting is on.
namespace zelkor::bench {

void startHeapCount();   // resets the peak to the bytes in use now
void stopHeapCount();
std::ptrdiff_t heapInUse();     // bytes allocated minus bytes freed since counting began
std::ptrdiff_t heapPeak();      // the highest heapInUse() seen since startHeapCount()

} // namespace zelkor::bench
