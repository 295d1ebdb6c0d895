/*
 * Makes text printable in one pass from front to back. SpPrintableText handles ASCII itself and
 * hands every byte from 0x80 up to SpUtf8Sequence, whose result says how far to move on. A valid
 * sequence is judged by its code point and taken whole, while a length of 0 escapes a single byte.
 */
#include "SpToolText.h"

#include <cstdint>
#include <cstdio>

// Plain ASCII also gives 0, so a caller must deal with bytes below 0x80 first. CodePoint can hold
// a partial value when the result is 0.
size_t SpUtf8Sequence(const std::string& Text, size_t At, uint32_t& CodePoint) {
  const auto Byte = [&](size_t I) { return static_cast<uint8_t>(Text[I]); };
  const uint8_t Lead = Byte(At);
  size_t Length;
  uint32_t Min;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are no lead bytes.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, Min = 0x80, CodePoint = Lead & 0x1Fu;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, Min = 0x800, CodePoint = Lead & 0x0Fu;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, Min = 0x10000, CodePoint = Lead & 0x07u;
  } else {
    return 0;
  }
  if (At + Length > Text.size())
    return 0;
  for (size_t I = 1; I < Length; ++I) {
    if ((Byte(At + I) & 0xC0) != 0x80)
      return 0;
    CodePoint = CodePoint << 6 | (Byte(At + I) & 0x3Fu);
  }
  // The bytes E0 82 80 decode to 0x80, below the 0x800 that three bytes must reach; ED A0 80
  // decodes to the surrogate 0xD800.
  if (CodePoint < Min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
    return 0;
  return Length;
}

namespace {

bool ReordersDisplay(uint32_t CodePoint) {
  return (CodePoint >= 0x202A && CodePoint <= 0x202E) ||
         (CodePoint >= 0x2066 && CodePoint <= 0x2069);
}

void AppendHex(std::string& Out, const char* Format, unsigned Value) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, Format, Value);
  Out += Buf;
}

} // namespace

std::string SpPrintableText(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) {
    const uint8_t C = static_cast<uint8_t>(Text[At]);
    if (C >= 0x20 && C < 0x7F) {
      if (C == '\\' && !SpBackslashSeparatesFolders())
        Out += '\\';
      Out += static_cast<char>(C);
      ++At;
      continue;
    }
    if (C < 0x80) {
      switch (C) {
      case '\n':
        Out += "\\n";
        break;
      case '\r':
        Out += "\\r";
        break;
      case '\t':
        Out += "\\t";
        break;
      default:
        AppendHex(Out, "\\x%02x", C);
      }
      ++At;
      continue;
    }
    uint32_t CodePoint = 0;
    const size_t Length = SpUtf8Sequence(Text, At, CodePoint);
    if (Length == 0) {
      AppendHex(Out, "\\x%02x", C);
      // Moving on by one byte lets valid text right after a stray byte still be recognised.
      ++At;
    } else if (CodePoint < 0xA0) {
      // C1 controls: some terminals act on them as on ESC sequences.
      for (size_t I = 0; I < Length; ++I)
        AppendHex(Out, "\\x%02x", static_cast<uint8_t>(Text[At + I]));
      At += Length;
    } else if (ReordersDisplay(CodePoint)) {
      AppendHex(Out, "\\u%04X", CodePoint);
      At += Length;
    } else {
      Out.append(Text, At, Length);
      At += Length;
    }
  }
  return Out;
}
