// Printed paths on Windows: a backslash separates folders and is printed as it
// is; what could spoof the output is still escaped.
#include "SpToolText.h"

#include <gtest/gtest.h>

namespace {

TEST(SpPrintableTextWin32, PathsKeepTheirBackslashes) {
  struct TCase {
    std::string Text;
    std::string Printed;
  };
  const TCase Cases[] = {
      {"rx\\fw.bin", "rx\\fw.bin"},
      {"C:\\Users\\me\\rx\\f\xc3\xbc.bin", "C:\\Users\\me\\rx\\f\xc3\xbc.bin"},
      {"\\\\server\\share\\fw.bin", "\\\\server\\share\\fw.bin"},
      {"rx\\a\nb\x1b[31m.bin", "rx\\a\\nb\\x1b[31m.bin"},
  };
  EXPECT_TRUE(SpBackslashSeparatesFolders());
  for (const TCase& C : Cases)
    EXPECT_EQ(SpPrintableText(C.Text), C.Printed);
}

} // namespace
