#pragma once

#include "document_buffer.hpp"

namespace tarvaneapi::detail {

// The document form's layout. DocumentWriter (and the one-member document of json_write.cpp) put
// every bracket, separator and line break through these, so that a rule of the form is changed
// here only:
// two spaces of indentation per level, each member or element on a line of its own after the
// comma that ends the one before, "key": value, an empty container as "{}" or "[]", a closing
// bracket on a line of its own at the container's level, and a final line feed.
namespace layout {

// A line break and the indentation of the given level, in blocks of eight spaces (the room
// asked for covers the last block's overshoot).
inline char* NewLineAt(char* to, int level) {
  std::size_t n = 1 + 2 * static_cast<std::size_t>(level);
  to[0] = '\n';
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  for (std::size_t i = 1; i < n; i += 8) std::memcpy(to + i, &kSpaces, 8);
  return to + n;
}
inline std::size_t NewLineRoom(int level) {
  return 1 + 2 * static_cast<std::size_t>(level) + 8;
}
inline void NewLine(Buffer& out, int level) {
  out.Commit(NewLineAt(out.Room(NewLineRoom(level)), level));
}

// Opens a container; an empty one is closed at once, on the same line.
inline void Open(Buffer& out, char bracket, bool empty = false) {
  out.Put(bracket);
  if (empty) out.Put(bracket == '{' ? '}' : ']');
}

// Before the member or element `index` (from 0) at `level`.
inline void Separate(Buffer& out, std::size_t index, int level) {
  if (index > 0) out.Put(',');
  NewLine(out, level);
}

// Between a member's key and its value.
constexpr std::string_view kKeyEnd = ": ";
inline void KeyEnd(Buffer& out) {
  out.Put(kKeyEnd);
}

// A member's line up to its value in one go, for a key that stands written (with its quotes)
// in `quotedKey`: the same bytes as Separate, the key and KeyEnd.
inline void MemberHead(Buffer& out, std::size_t index, int level, std::string_view quotedKey) {
  char* to = out.Room(1 + NewLineRoom(level) + quotedKey.size() + kKeyEnd.size());
  if (index > 0) *to++ = ',';
  to = NewLineAt(to, level);
  Buffer::Copy(to, quotedKey.data(), quotedKey.size());
  to += quotedKey.size();
  std::memcpy(to, kKeyEnd.data(), kKeyEnd.size());
  out.Commit(to + kKeyEnd.size());
}

// Closes a non-empty container opened at `level`.
inline void Close(Buffer& out, char bracket, int level) {
  NewLine(out, level);
  out.Put(bracket);
}

// After the document's top value.
inline void End(Buffer& out) {
  out.Put('\n');
}

}  // namespace layout

}  // namespace tarvaneapi::detail
