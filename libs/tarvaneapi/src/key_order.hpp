// The order in which an object's members are written, wherever objects are made (the reader,
// objects built in code) or written (the document straight from text): by the bytes of their
// keys, and of equal keys only the last one given.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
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

// Puts items[first, end), given in the order read, in the order of writing, keeping of equal
// keys only the last one given: compare(a, b) orders two items by their keys' bytes (negative,
// zero or positive).
template <class Item, class Compare>
void OrderKeys(std::vector<Item>& items, std::size_t first, Compare compare) {
  auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
  auto less = [&compare](const Item& a, const Item& b) { return compare(a, b) < 0; };
  if (items.end() - begin <= 32) {  // the usual object: an insertion sort, stable as well
    for (auto i = begin; i != items.end(); ++i) {
      Item x = *i;
      auto j = i;
      for (; j != begin && less(x, *(j - 1)); --j) *j = *(j - 1);
      *j = x;
    }
  } else {
    std::stable_sort(begin, items.end(), less);
  }
  auto kept = begin;
  for (auto i = begin; i != items.end(); ++i) {
    if (i + 1 != items.end() && compare(*i, *(i + 1)) == 0) continue;
    *kept++ = *i;
  }
  items.erase(kept, items.end());
}

// OrderKeys of OrderedKeys, whose whole keys are keyOf(index), looked at only where prefixes
// tie.
template <class KeyOf>
void OrderKeys(std::vector<OrderedKey>& keys, KeyOf keyOf) {
  OrderKeys(keys, 0, [&keyOf](const OrderedKey& a, const OrderedKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return keyOf(a.index).compare(keyOf(b.index));
  });
}

// A pooled key's offset (the reader keeps each key once) tells it apart, and is its own hash.
inline std::uint64_t KeyOrderHash(std::uint32_t pooledKey) {
  return pooledKey;
}

// The key order of objects whose keys come in a sequence seen before: the objects of a
// listing repeat the same keys in the same order, so the order found for a sequence is kept
// for the next object with exactly that sequence. Id tells a key apart from every other one
// (== with a Stored one, which is made from it), and KeyOrderHash(Id) mixes into a hash.
template <class Stored>
class KnownKeyOrders {
 public:
  struct Order {
    std::vector<std::uint32_t> indexes;  // of the keys kept, in the order of writing
    bool moves = false;                  // whether that differs from the order given
  };

  // The order of the n keys whose Ids are ids[i] (an array, or a call), whose bytes are
  // keyOf(i); valid until the next call.
  template <class Ids, class KeyOf>
  const Order& Find(std::uint32_t n, Ids ids, KeyOf keyOf) {
    auto idOf = [&ids](std::uint32_t i) {
      if constexpr (std::is_pointer_v<Ids>) {
        return ids[i];
      } else {
        return ids(i);
      }
    };
    std::uint64_t h = n;
    for (std::uint32_t i = 0; i < n; ++i) h = (h ^ KeyOrderHash(idOf(i))) * kFnvPrime;
    Known& known = known_[(h ^ h >> 29) % known_.size()];
    bool same = known.ids.size() == n;
    if constexpr (std::is_pointer_v<Ids>) {
      same = same && std::equal(ids, ids + n, known.ids.begin());
    } else {
      for (std::uint32_t i = 0; same && i < n; ++i) same = known.ids[i] == idOf(i);
    }
    if (same) return known.order;
    known.ids.clear();
    keys_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      known.ids.emplace_back(idOf(i));
      keys_[i] = {KeyPrefix(keyOf(i)), i};
    }
    OrderKeys(keys_, keyOf);
    known.order.indexes.clear();
    known.order.moves = keys_.size() != n;
    for (const OrderedKey& key : keys_) {
      known.order.moves |= key.index != known.order.indexes.size();
      known.order.indexes.push_back(key.index);
    }
    return known.order;
  }

 private:
  struct Known {
    std::vector<Stored> ids;
    Order order;
  };
  // The 64-bit FNV-1a prime: one multiply per key spreads the sequences of a listing over the
  // slots; a prime number of them, so that the modulo uses every bit of the hash. A listing
  // has a few object shapes; 61 leaves room without costing much memory.
  static constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
  static constexpr std::size_t kKnownSlots = 61;

  std::array<Known, kKnownSlots> known_;
  std::vector<OrderedKey> keys_;
};

}  // namespace tarvaneapi::detail
