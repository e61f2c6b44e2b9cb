// Text that came from an input (a key, a string, a token, a file name) made
// safe to show on a terminal or in a log: one line of printable text that
// cannot move the cursor, change colours or start a message of its own.
#ifndef VU_TOOLS_PRINTABLE_H
#define VU_TOOLS_PRINTABLE_H

#include <string>
#include <string_view>

namespace vuio {

// `text` with every byte or character that is not plain printable text
// written as an escape: a backslash as \\, a newline, carriage return and
// tab as \n, \r and \t, other control bytes (below 0x20, and 0x7f) and every
// byte that is not part of valid UTF-8 as \xHH, and the characters of valid
// UTF-8 that control or reorder the display (the C1 controls U+0080 to
// U+009F, the line and paragraph separators U+2028 and U+2029, the
// direction marks and embeddings U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069, and the byte-order mark U+FEFF) as \u{HHHH}.  Printable
// ASCII and every other valid UTF-8 character stay as they are.
std::string Printable(std::string_view text);

// Length of the valid UTF-8 character at the start of `text` (1 for
// ASCII); 0 when its first byte starts none (a stray continuation byte, an
// overlong form, a surrogate, a value beyond U+10FFFF or a cut sequence).
std::size_t Utf8Length(std::string_view text);

}  // namespace vuio

#endif
