// Windows: every block comes from malloc.
#include <cstdlib>
#include <new>

#include "big_block.hpp"

namespace tarvaneapi::detail {
namespace {

void* Checked(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

// A size of 0 asks for one byte, since malloc(0) may return null and Checked would throw.
void* AllocateBlock(std::size_t size) {
  return Checked(std::malloc(size == 0 ? 1 : size));
}

// When this throws, the old block is still allocated and still the caller's.
void* ResizeBlock(void* block, std::size_t, std::size_t wanted, std::size_t) {
  return Checked(std::realloc(block, wanted == 0 ? 1 : wanted));
}

void FreeBlock(void* block, std::size_t) noexcept {
  std::free(block);
}

// free takes a block back only whole, so nothing is released here.
void DropPrefix(void*, std::size_t, std::size_t) noexcept {}

}  // namespace tarvaneapi::detail
