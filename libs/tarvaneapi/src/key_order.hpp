// The order in which an object's members are written, wherever objects are made (the reader,
// objects built in code) or written (the document straight from text): by the bytes of their
// keys, and of equal keys only the last one given.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarvaneapi::detail {

// A key's first eight bytes as a big-endian number (zeros past a shorter key), so that the
// numbers order as the keys' bytes do: most keys are told apart by it alone.
inline std::uint64_t KeyPrefix(std::string_view key) {
  std::uint64_t x = 0;
  std::memcpy(&x, key.data(), std::min<std::size_t>(key.size(), 8));
  return std::byteswap(x);
}

// A member, by its key's prefix and its index in the order given.
struct OrderedKey {
  std::uint64_t prefix;
  std::uint32_t index;
};

// Puts `keys`, given in the order read, in the order of writing, keeping of equal keys only
// the last one; keyOf(index) is a member's whole key, looked at only where prefixes tie.
template <class KeyOf>
void OrderKeys(std::vector<OrderedKey>& keys, KeyOf keyOf) {
  auto less = [&keyOf](const OrderedKey& a, const OrderedKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return keyOf(a.index) < keyOf(b.index);
  };
  if (keys.size() <= 32) {  // the usual object: an insertion sort, stable as well
    for (std::size_t i = 1; i < keys.size(); ++i) {
      OrderedKey x = keys[i];
      std::size_t j = i;
      for (; j > 0 && less(x, keys[j - 1]); --j) keys[j] = keys[j - 1];
      keys[j] = x;
    }
  } else {
    std::stable_sort(keys.begin(), keys.end(), less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && keys[i].prefix == keys[i + 1].prefix &&
        keyOf(keys[i].index) == keyOf(keys[i + 1].index))
      continue;
    keys[kept++] = keys[i];
  }
  keys.resize(kept);
}

}  // namespace tarvaneapi::detail
