// Bytes held through operator new in the program that is linked with
// AllocationCounter.cpp (which replaces the global operator new and delete
// for it), and the most held since a mark: the peak memory of a call.
#ifndef VU_BENCH_ALLOCATIONCOUNTER_H
#define VU_BENCH_ALLOCATIONCOUNTER_H

#include <cstddef>

namespace vubench {

// Bytes held now (usable sizes of the blocks, as the allocator reports them).
std::size_t AllocatedBytes();

// Starts a new peak at the bytes held now.
void ResetAllocationPeak();

// The most bytes held at any moment since ResetAllocationPeak, beyond those
// held at that call.
std::size_t AllocationPeakSinceReset();

}  // namespace vubench

#endif
