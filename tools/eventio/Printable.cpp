/*
 * Turns arbitrary bytes into display text by taking one byte or one whole character from the front
 * at a time. Printable settles ASCII itself and hands bytes from 0x80 up to DecodeUtf8, where a
 * length of 0 means that this byte is escaped alone. Utf8Length relies on the same decoder, so the
 * two agree on what is valid.
 */
#include "Printable.h"

#include <fmt/format.h>

namespace vuio {

namespace {

// Length of the valid UTF-8 sequence at the start of `text` and its code
// point; 0 when the first byte does not start one (overlong forms,
// surrogates and values beyond U+10FFFF are not valid).
std::size_t DecodeUtf8(std::string_view text, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; both callers see to that.
  const unsigned first = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, point = first & 0x1f, min = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, point = first & 0x0f, min = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, point = first & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3f);
  }
  // The bytes e2 80 a8 give 0x2028 and pass, while e0 80 80 gives 0, below the minimum of 0x800
  // for three bytes, and is refused as overlong.
  if (point < min || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

bool ControlsTheDisplay(char32_t point) {
  return (point >= 0x80 && point <= 0x9f) || point == 0x200e || point == 0x200f || point == 0x2028 ||
         point == 0x2029 || (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0xfeff;
}

}  // namespace

std::size_t Utf8Length(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<unsigned char>(text.front()) < 0x80) return 1;
  char32_t point = 0;
  return DecodeUtf8(text, point);
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c >= 0x20 && c < 0x7f) {
      // Doubling the backslash keeps a literal \n in the input distinct from an escaped newline.
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      text.remove_prefix(1);
      continue;
    }
    char32_t point = 0;
    const std::size_t length = c >= 0x80 ? DecodeUtf8(text, point) : 0;
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      // Dropping a single byte lets decoding resume at the next one: c3 41 becomes \xc3 followed
      // by A.
      text.remove_prefix(1);
    } else {
      if (ControlsTheDisplay(point))
        out += fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(point));
      else
        out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace vuio
