// The global operator new and delete of vu-select, on malloc and free as the
// standard library's own are: linked with mimalloc, which replaces malloc,
// the program keeps the standard behaviour when memory runs out (the new
// handler, then std::bad_alloc, so that vu-select stops after the results
// of every complete line), where mimalloc's own operator new would abort.
#include <cstdlib>
#include <new>

namespace {

// Retries malloc until it succeeds or no new handler is left. The caller gets a non-null pointer
// or an exception, and the nothrow forms rely on that exception.
void* Allocate(std::size_t size) {
  // malloc may answer a request for 0 bytes with null, which the loop would take for exhausted
  // memory.
  if (size == 0) size = 1;
  for (;;) {
    if (void* memory = std::malloc(size)) return memory;
    // Fetched again in each round, since a handler may install another one or remove itself.
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // A handler that returns is taken to have freed something, so the loop tries again; one that
    // cannot help must throw, end the program or uninstall itself.
    handler();
  }
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  const auto align = static_cast<std::size_t>(alignment);
  for (;;) {
    void* memory = nullptr;
    // posix_memalign takes only powers of two that are multiples of sizeof(void*), so with 8-byte
    // pointers an alignment of 4 becomes 8, while 64 stays.
    if (posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align, size) == 0) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// Runs the whole retry loop, new handlers included, before std::bad_alloc becomes null. Any other
// exception that a handler throws meets noexcept and ends the program.
template <class Allocation>
void* WithoutThrowing(const Allocation& allocate) noexcept {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return WithoutThrowing([&] { return Allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return WithoutThrowing([&] { return Allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return WithoutThrowing([&] { return AllocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return WithoutThrowing([&] { return AllocateAligned(size, alignment); });
}

// Memory from malloc and from posix_memalign is released by the same free, so the size, alignment
// and nothrow arguments below go unused.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
