/*
 * Hands out memory from malloc or, on Linux from 4 MiB up, as separate mappings. Nothing in a
 * block records its kind: each function decides from the size passed in, so callers have to pass
 * the block's current size.
 */
#include "big_block.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tarvaneapi::detail {
namespace {

#ifdef __linux__
constexpr std::size_t kMapped = std::size_t{4} << 20;

void* map(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}
#endif

void* checked(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* AllocateBlock(std::size_t size) {
#ifdef __linux__
  if (size >= kMapped) return map(size);
#endif
  // malloc(0) may return null, which checked would take for running out of memory.
  return checked(std::malloc(size == 0 ? 1 : size));
}

void* ResizeBlock(void* block, std::size_t size, std::size_t wanted, std::size_t used) {
#ifdef __linux__
  if (size >= kMapped) {
    void* moved = ::mremap(block, size, wanted, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    ::madvise(moved, wanted, MADV_HUGEPAGE);
    return moved;
  }
  if (wanted >= kMapped) {
    // A block that crosses the limit, say from 3 to 6 MiB, changes kind. Mapping comes first, so
    // if it throws the old block is still whole.
    void* mapped = map(wanted);
    if (used > 0) std::memcpy(mapped, block, used);
    std::free(block);
    return mapped;
  }
#else
  (void)size;
  (void)used;
#endif
  return checked(std::realloc(block, wanted == 0 ? 1 : wanted));
}

void FreeBlock(void* block, std::size_t size) noexcept {
#ifdef __linux__
  if (size >= kMapped) {
    ::munmap(block, size);
    return;
  }
#else
  (void)size;
#endif
  std::free(block);
}

void DropPrefix(void* block, std::size_t size, std::size_t used) noexcept {
#ifdef __linux__
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < kMapped) return;
  // Rounded down so that no byte past `used` is lost: 5 MiB used drops 4 MiB, and less than 2 MiB
  // drops nothing.
  std::size_t whole = used / kHugePage * kHugePage;
  if (whole > 0) ::madvise(block, whole, MADV_DONTNEED);
#else
  (void)block;
  (void)size;
  (void)used;
#endif
}

}  // namespace tarvaneapi::detail
