#include "terminal_text.hpp"

#include "tarvaneapi/text.hpp"

namespace tarvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// C1 controls and the characters that change the direction of the text that follows.
bool IsHiddenControl(char32_t code) {
  return code <= 0x9f || code == 0x061c || code == 0x200e || code == 0x200f ||
         (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

void AppendByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

void AppendCode(std::string& out, char32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

}  // namespace

void TerminalText::Write(std::string_view piece, std::string& out) {
  std::string joined;
  if (heldSize_ > 0) {
    joined.assign(held_, heldSize_);
    joined += piece;
    piece = joined;
    heldSize_ = 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  out.reserve(out.size() + size);
  std::size_t i = 0;
  std::size_t plain = 0;  // the start of the bytes that go out unchanged
  auto flushPlain = [&] { out.append(piece, plain, i - plain); };
  while (i < size) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n') {
        ++i;
        continue;
      }
      flushPlain();
      if (c == 0x7f) {
        AppendCode(out, c);
      } else {
        AppendByte(out, c);
      }
      plain = ++i;
      continue;
    }
    auto [code, length] = tarvaneapi::text::DecodeUTF8(p + i, size - i);
    // The start of a sequence that the next piece may complete waits for it.
    if (length == 0 && tarvaneapi::text::PrefixLengthUTF8(p + i, size - i) == size - i) {
      flushPlain();
      heldSize_ = size - i;
      for (std::size_t k = 0; k < heldSize_; ++k) held_[k] = piece[i + k];
      return;
    }
    if (length == 0) {
      flushPlain();
      AppendByte(out, c);
      plain = ++i;
      continue;
    }
    if (IsHiddenControl(code)) {
      flushPlain();
      AppendCode(out, code);
      i += length;
      plain = i;
      continue;
    }
    i += length;
  }
  flushPlain();
}

void TerminalText::Finish(std::string& out) {
  for (std::size_t k = 0; k < heldSize_; ++k) AppendByte(out, static_cast<unsigned char>(held_[k]));
  heldSize_ = 0;
}

std::string ErrorReport(std::string_view text, bool terminal) {
  std::string report = "Error: ";
  if (!terminal || text.size() <= kTerminalErrorBytes) {
    report += text;
    report += '\n';
    return report;
  }
  // Cut before a character that the limit would split (a text that is not UTF-8 there is cut
  // at the limit itself).
  auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
  };
  std::size_t cut = kTerminalErrorBytes;
  std::size_t start = cut;
  while (start > cut - 3 && continues(start)) --start;
  if (!continues(start)) cut = start;
  report += text.substr(0, cut);
  report += "\n... ";
  report += std::to_string(text.size() - cut);
  report += " more bytes left out\n";
  return report;
}

}  // namespace tarvane
