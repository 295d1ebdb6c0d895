// Port names on Linux: what is opened as it is (COMn names go through the device
// map, see SpComPorts_test.cpp).
#include "SpComPorts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SpPortNamesLinux, DevicePathsAreOpenedAsTheyAre) {
  struct TCase {
    const char* Name;
    bool DevicePath;
  };
  const std::vector<TCase> Cases = {
      {.Name = "/dev/ttyUSB0", .DevicePath = true},
      {.Name = "/tmp/ttyV0", .DevicePath = true},
      {.Name = "COM3", .DevicePath = false},
      {.Name = "\\\\.\\COM3", .DevicePath = false}, // a COMn name, resolved by the map
      {.Name = "ttyUSB0", .DevicePath = false},
      {.Name = "", .DevicePath = false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(SpIsDevicePath(C.Name), C.DevicePath) << C.Name;
}

} // namespace
