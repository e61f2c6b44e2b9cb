// Replaces the global operator new and delete of the program: every block
// is counted by its usable size.  The array, nothrow and sized forms of the
// standard library call these; the aligned forms are neither replaced nor
// counted.  The benchmarks are single-threaded.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

std::size_t gHeld = 0;
std::size_t gPeak = 0;
std::size_t gPeakBase = 0;

}  // namespace

namespace vubench {

std::size_t AllocatedBytes() {
  return gHeld;
}

void ResetAllocationPeak() {
  gPeak = gHeld;
  gPeakBase = gHeld;
}

std::size_t AllocationPeakSinceReset() {
  return gPeak - gPeakBase;
}

}  // namespace vubench

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  gHeld += malloc_usable_size(block);
  if (gHeld > gPeak) gPeak = gHeld;
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  gHeld -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
