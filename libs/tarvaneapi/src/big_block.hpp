// Memory blocks for large buffers and value arenas. On Linux a block of 4 MiB or more is a
// mapping of its own that grows by remapping instead of copying and gives memory back while in
// use; smaller blocks, and every block elsewhere, come from malloc.
#pragma once

#include <cstddef>

namespace tarvaneapi::detail {

// Each throws std::bad_alloc when the memory is not there.
void* AllocateBlock(std::size_t size);
// Grows the block to `wanted` bytes, keeping its first `used` bytes; may move it.
void* ResizeBlock(void* block, std::size_t size, std::size_t wanted, std::size_t used);
void FreeBlock(void* block, std::size_t size) noexcept;
// Gives the memory under the block's first `used` bytes back to the system where the block is
// a mapping of its own (in whole steps of 2 MiB); those bytes then read as zeros. Elsewhere it
// does nothing.
void DropPrefix(void* block, std::size_t size, std::size_t used) noexcept;

}  // namespace tarvaneapi::detail
