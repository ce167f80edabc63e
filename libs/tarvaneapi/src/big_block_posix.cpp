// Linux: a block of 4 MiB or more is a mapping of its own that grows by remapping; smaller blocks
// come from malloc.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "big_block.hpp"

namespace tarvaneapi::detail {
namespace {

constexpr std::size_t kMapped = std::size_t{4} << 20;
// Memory is given back in steps of this size, so that a block read from start to end costs a
// few dozen calls.
constexpr std::size_t kDropStep = std::size_t{2} << 20;

void* Map(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // No huge pages are asked for: on a machine where other programs ran before, finding free
  // huge pages can cost more than the page faults they save (a 64 MiB answer printed 13 %
  // slower with them, measured between runs of other programs).
  return block;
}

void* Checked(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* AllocateBlock(std::size_t size) {
  if (size >= kMapped) return Map(size);
  return Checked(std::malloc(size == 0 ? 1 : size));
}

void* ResizeBlock(void* block, std::size_t size, std::size_t wanted, std::size_t used) {
  if (size >= kMapped) {
    void* moved = ::mremap(block, size, wanted, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
  if (wanted >= kMapped) {
    void* mapped = Map(wanted);
    if (used > 0) std::memcpy(mapped, block, used);
    std::free(block);
    return mapped;
  }
  return Checked(std::realloc(block, wanted == 0 ? 1 : wanted));
}

void FreeBlock(void* block, std::size_t size) noexcept {
  if (size >= kMapped) {
    ::munmap(block, size);
    return;
  }
  std::free(block);
}

void DropPrefix(void* block, std::size_t size, std::size_t used) noexcept {
  if (size < kMapped) return;
  std::size_t whole = used / kDropStep * kDropStep;
  if (whole > 0) ::madvise(block, whole, MADV_DONTNEED);
}

}  // namespace tarvaneapi::detail
