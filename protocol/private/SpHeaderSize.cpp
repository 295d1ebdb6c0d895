/*
 * Turns the digits that open a header field into a file size.
 */
#include "SpHeaderSize.h"

#include "SpParse.h"

#include <limits>
#include <string_view>

int64_t SpHeaderFileSize(const uint8_t* Field, size_t Length) {
  // Counting stops at the first non-digit or at Length: "1234 567" gives 1234.
  size_t Digits = 0;
  while (Digits < Length && Field[Digits] >= '0' && Field[Digits] <= '9')
    ++Digits;
  int64_t Size = 0;
  if (SpParseInteger(std::string_view(reinterpret_cast<const char*>(Field), Digits),
                     TSpSign::spNoSign, 0, std::numeric_limits<int64_t>::max(),
                     Size) != TSpParseStatus::spOk)
    return -1;
  return Size;
}
