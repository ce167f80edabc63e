#include "terminal_text.hpp"

namespace tarvane {

namespace {

constexpr int kInvalid = 0;
constexpr int kIncomplete = -1;
constexpr char kHex[] = "0123456789abcdef";

// The UTF-8 sequence that starts at `p` (its first byte is 0x80 or above): its length, with
// the code point in `code`; kInvalid when the first byte starts no valid sequence there;
// kIncomplete when the bytes end inside a sequence that is valid so far.
int SequenceAt(const unsigned char* p, std::size_t available, char32_t& code) {
  unsigned char lead = p[0];
  int length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xf0) low = 0x90;   // no overlong forms
    if (lead == 0xf4) high = 0x8f;  // nothing beyond U+10FFFF
  } else {
    return kInvalid;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= available) return kIncomplete;
    unsigned char next = p[i];
    if (next < low || next > high) return kInvalid;
    low = 0x80;
    high = 0xbf;
    code = (code << 6) | (next & 0x3f);
  }
  return length;
}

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
    char32_t code = 0;
    int length = SequenceAt(p + i, size - i, code);
    if (length == kIncomplete) {
      flushPlain();
      heldSize_ = size - i;
      for (std::size_t k = 0; k < heldSize_; ++k) held_[k] = piece[i + k];
      return;
    }
    if (length == kInvalid) {
      flushPlain();
      AppendByte(out, c);
      plain = ++i;
      continue;
    }
    if (IsHiddenControl(code)) {
      flushPlain();
      AppendCode(out, code);
      i += static_cast<std::size_t>(length);
      plain = i;
      continue;
    }
    i += static_cast<std::size_t>(length);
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
