// The one integer parser, and the rules the port names put around it.
#include "SpParse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SpParseInteger, StatusAndValue) {
  // The defaults accept any sign and the range of int, so a row names only what differs from that.
  struct TCase {
    std::string Text;
    TSpSign Sign = TSpSign::spAnySign;
    int64_t Min = INT_MIN;
    int64_t Max = INT_MAX;
    TSpParseStatus Status;
    int64_t Value = 0;
  };
  using enum TSpParseStatus;
  // spOutOfRange is for text that is a number but does not fit: 2147483648 is one above INT_MAX,
  // and digits too many for int64_t count the same way. Anything else around or between the digits
  // makes the whole text spNotANumber. The literal with the NUL is split because \02 would be read
  // as a single octal escape, and its length of 3 keeps the byte after the NUL in the string.
  const std::vector<TCase> Cases = {
      {.Text = "0", .Status = spOk, .Value = 0},
      {.Text = "42", .Status = spOk, .Value = 42},
      {.Text = "0042", .Status = spOk, .Value = 42},
      {.Text = "+42", .Status = spOk, .Value = 42},
      {.Text = "-42", .Status = spOk, .Value = -42},
      {.Text = "-0", .Status = spOk, .Value = 0},
      {.Text = "2147483647", .Status = spOk, .Value = INT_MAX},
      {.Text = "-2147483648", .Status = spOk, .Value = INT_MIN},
      {.Text = "2147483648", .Status = spOutOfRange},
      {.Text = "-2147483649", .Status = spOutOfRange},
      {.Text = "99999999999999999999999", .Status = spOutOfRange},
      {.Text = "-99999999999999999999999", .Status = spOutOfRange},
      {.Text = "9223372036854775807",
       .Min = INT64_MIN,
       .Max = INT64_MAX,
       .Status = spOk,
       .Value = INT64_MAX},
      {.Text = "9223372036854775808", .Min = INT64_MIN, .Max = INT64_MAX, .Status = spOutOfRange},
      {.Text = "", .Status = spNotANumber},
      {.Text = "+", .Status = spNotANumber},
      {.Text = "-", .Status = spNotANumber},
      {.Text = "+-1", .Status = spNotANumber},
      {.Text = "--1", .Status = spNotANumber},
      {.Text = " 1", .Status = spNotANumber},
      {.Text = "1 ", .Status = spNotANumber},
      {.Text = "12ms", .Status = spNotANumber},
      {.Text = "0x10", .Status = spNotANumber},
      {.Text = "1e3", .Status = spNotANumber},
      {.Text = std::string("1\0"
                           "2",
                           3),
       .Status = spNotANumber},
      {.Text = "7", .Sign = TSpSign::spNoSign, .Status = spOk, .Value = 7},
      {.Text = "+7", .Sign = TSpSign::spNoSign, .Status = spNotANumber},
      {.Text = "-7", .Sign = TSpSign::spNoSign, .Status = spNotANumber},
      {.Text = "5", .Min = 10, .Max = 20, .Status = spOutOfRange},
      {.Text = "21", .Min = 10, .Max = 20, .Status = spOutOfRange},
      {.Text = "20", .Min = 10, .Max = 20, .Status = spOk, .Value = 20},
  };
  for (const TCase& C : Cases) {
    // A marker that is no row's expected value, so that a write by a failed parse shows up.
    int64_t Value = -12345;
    EXPECT_EQ(SpParseInteger(C.Text, C.Sign, C.Min, C.Max, Value), C.Status)
        << '"' << C.Text << '"';
    // On success the value is stored; on either failure the caller's variable keeps -12345.
    EXPECT_EQ(Value, C.Status == spOk ? C.Value : -12345) << '"' << C.Text << '"';
  }
}

// A Number of 0 means that the name is refused, which works because 0 is itself no valid port
// number.
struct TNameCase {
  std::string Name;
  int Number;
};

// The device prefix is required, COM may be in any case, and the number runs from 1 to 999999.
// Leading zeros are accepted here, so CoM007 gives 7, but a sign or a trailing space refuses the
// name.
TEST(SpParsePortNames, DeviceNames) {
  const std::vector<TNameCase> Cases = {
      {.Name = "\\\\.\\COM1", .Number = 1},
      {.Name = "\\\\.\\com12", .Number = 12},
      {.Name = "\\\\.\\CoM007", .Number = 7},
      {.Name = "\\\\.\\COM999999", .Number = 999999},
      {.Name = "\\\\.\\COM1000000", .Number = 0},
      {.Name = "\\\\.\\COM99999999999999999999", .Number = 0},
      {.Name = "\\\\.\\COM0", .Number = 0},
      {.Name = "\\\\.\\COM", .Number = 0},
      {.Name = "\\\\.\\COM+3", .Number = 0},
      {.Name = "\\\\.\\COM3 ", .Number = 0},
      {.Name = "\\\\.\\LPT1", .Number = 0},
      {.Name = "COM3", .Number = 0},
      {.Name = "\\\\?\\COM3", .Number = 0},
      {.Name = "", .Number = 0},
  };
  for (const TNameCase& C : Cases)
    EXPECT_EQ(SpComDeviceNumber(C.Name), C.Number) << C.Name;
}

// Link names carry no prefix and share the limit of 999999. They are stricter about zeros: com07
// is refused, although the device form of 007 gives 7.
TEST(SpParsePortNames, LinkNames) {
  const std::vector<TNameCase> Cases = {
      {.Name = "com1", .Number = 1},
      {.Name = "COM12", .Number = 12},
      {.Name = "Com999999", .Number = 999999},
      {.Name = "com1000000", .Number = 0},
      {.Name = "com0", .Number = 0},
      {.Name = "com07", .Number = 0}, // one number, one link name
      {.Name = "com", .Number = 0},
      {.Name = "com-1", .Number = 0},
      {.Name = "com1.lock", .Number = 0},
      {.Name = "tty1", .Number = 0},
      {.Name = "", .Number = 0},
  };
  for (const TNameCase& C : Cases)
    EXPECT_EQ(SpComLinkNumber(C.Name), C.Number) << C.Name;
}

} // namespace
