// Port names on Windows: what is opened as it is, and COMn checked against the
// registry's list.
#include "SpComPorts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SpPortNamesWin32, DevicePathsAreOpenedAsTheyAre) {
  struct TCase {
    const char* Name;
    bool DevicePath;
  };
  const std::vector<TCase> Cases = {
      {.Name = "\\\\.\\COM12", .DevicePath = true}, // beyond COM9 Windows wants this form
      {.Name = "\\\\?\\C:\\ports\\x", .DevicePath = true},
      {.Name = "//./COM3", .DevicePath = true},
      {.Name = "C:\\ports\\fake", .DevicePath = true},
      {.Name = "c:/ports/fake", .DevicePath = true},
      {.Name = "COM3", .DevicePath = false}, // a name from the list
      {.Name = "ttyUSB0", .DevicePath = false},
      {.Name = "C:", .DevicePath = false}, // a drive's current folder, no device
      {.Name = "\\COM3", .DevicePath = false},
      {.Name = "", .DevicePath = false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(SpIsDevicePath(C.Name), C.DevicePath) << C.Name;
}

TEST(SpPortNamesWin32, ComNumbersResolveOnlyWhenListed) {
  TStringList Ports;
  EnumComPorts(Ports);
  for (const std::string& Entry : Ports.Items()) {
    // "COM5" or "COM5 (USB Serial Port)": field 0 is the port.
    std::string Name;
    ASSERT_TRUE(GetToken(Entry, 0, Name, ' ')) << Entry;
    const int Number = std::stoi(Name.substr(3));
    EXPECT_EQ(ResolveComPort(Number), "\\\\.\\" + Name);
  }
  EXPECT_EQ(ResolveComPort(250), "") << "COM250 is in no test machine's list";
}

} // namespace
