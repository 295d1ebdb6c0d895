// The size field of a received header block: digits up to the first other
// byte; none, or more than 64 bits hold, means the size is unknown.
#include "SpHeaderSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SpHeaderFileSize, DigitsUpToTheNextField) {
  struct TCase {
    std::string Field; // the bytes after the name's terminating zero
    int64_t Size;
  };
  const std::vector<TCase> Cases = {
      {.Field = "65536", .Size = 65536},
      {.Field = std::string("65536\0\0\0", 8), .Size = 65536},
      {.Field = "1024 14712345670 100644", .Size = 1024}, // lrzsz's sb: time and mode follow
      {.Field = "000017", .Size = 17},
      {.Field = "0", .Size = 0},
      {.Field = "9223372036854775807", .Size = INT64_MAX},
      {.Field = "9223372036854775808", .Size = -1},
      {.Field = "99999999999999999999999 0", .Size = -1},
      {.Field = "", .Size = -1},
      {.Field = std::string("\0"
                            "123",
                            4),
       .Size = -1},
      {.Field = " 123", .Size = -1},
      {.Field = "+123", .Size = -1},
      {.Field = "-1", .Size = -1},
      {.Field = "12x", .Size = 12},
  };
  for (const TCase& C : Cases) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(C.Field.data());
    EXPECT_EQ(SpHeaderFileSize(Bytes, C.Field.size()), C.Size) << '"' << C.Field << '"';
  }
}

} // namespace
