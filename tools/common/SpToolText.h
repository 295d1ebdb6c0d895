// Text from the line made safe to print: a received file name may carry control
// characters (a newline that forges an output line, an escape sequence that
// repaints the terminal) or bytes that are not UTF-8. The tools print every such
// name through this; the files on disk keep their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text with a backslash as "\\", newline, carriage return and tab as "\n", "\r",
// "\t", every other control character (C0, DEL, C1) and every byte that is not part
// of valid UTF-8 as "\xNN", and the bidirectional overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), which reorder what a terminal shows, as "\u202E".
// Other valid UTF-8 is kept as it is. On Windows a backslash stays one: it only
// separates a path's folders there (no file name holds one, nor a control
// character), and the tools print paths.
std::string SpPrintableText(const std::string& Text);

// Whether a backslash is the system's folder separator (Windows), which
// SpPrintableText then keeps as it is.
bool SpBackslashSeparatesFolders();

// The length of the valid UTF-8 sequence at Text[At] and its code point; 0 when
// the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
size_t SpUtf8Sequence(const std::string& Text, size_t At, uint32_t& CodePoint);
