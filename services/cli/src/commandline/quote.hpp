// Quoted forms of texts for messages.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarvane::commandline {

// The text in double quotes with escapes: \" and \\, \a \b \f \n \r \t \v, \xNN for other
// control bytes and bytes that are not UTF-8, \uNNNN for non-printing code points.
std::string Quote(std::string_view text);

// One character (a UTF-8 sequence, or a single byte) in single quotes with the same escapes.
std::string QuoteCharacter(std::string_view character);

// The text in back quotes when that can show it as it is (no back quote, no control
// character but tab, valid UTF-8); otherwise Quote().
std::string BackQuote(std::string_view text);

// Words in square brackets separated by single spaces, each back-quoted.
std::string BackQuotedList(std::span<const std::string> words);

// The length in bytes of the UTF-8 sequence that begins `text`, or 1 for a byte that begins
// none; 0 for the empty text.
std::size_t CharacterLength(std::string_view text);

}  // namespace tarvane::commandline
