// Output bound for a terminal. Whatever the API sends can end up on the user's screen, so on a
// terminal every character that could move the cursor or change the terminal's state is
// written as a visible escape instead:
// - C0 controls except tab and line feed: "\x1b";
// - DEL, C1 controls (U+0080 to U+009F) and the bidirectional controls (U+061C, U+200E,
//   U+200F, U+202A to U+202E, U+2066 to U+2069): "\u007f", "\u009b", "\u202e", which is
//   also the JSON escape of the same character, so a JSON document stays valid and decodes
//   to the same value;
// - each byte that is not part of a valid UTF-8 sequence (a lone 0x9b is a one-byte CSI to
//   some terminals): "\x9b".
// Output to pipes and files is never filtered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvane {

// The filter of one stream, fed its output piece by piece. A UTF-8 sequence split between
// two pieces is held back until the next piece completes it; an escape sequence split between
// pieces is harmless, as each of its control characters is escaped on its own.
class TerminalText {
 public:
  // Appends the visible form of `piece` to `out`.
  void Write(std::string_view piece, std::string& out);
  // Appends what is still held back: a sequence that never completed, as byte escapes.
  void Finish(std::string& out);

 private:
  char held_[3] = {};
  std::size_t heldSize_ = 0;
};

// Error texts beyond this many bytes are cut on a terminal.
inline constexpr std::size_t kTerminalErrorBytes = 4096;

// The one error report: "Error: ", the text and a line feed. For a terminal a text longer
// than kTerminalErrorBytes is cut there (before a character that would be split), followed by
// a note of how many bytes were left out; a pipe or a file gets the whole text.
std::string ErrorReport(std::string_view text, bool terminal);

}  // namespace tarvane
