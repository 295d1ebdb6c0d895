// The chooser's entry for a port and its device's friendly name (Windows takes
// the names from its device information; the rule is the same everywhere).
#include "SpComPorts.h"

#include <gtest/gtest.h>

namespace {

TEST(ComPortEntry, PortFirstThenTheDevicesName) {
  struct {
    const char* Port;
    const char* Name;
    const char* Entry;
  } const Cases[] = {
      {"COM5", "USB Serial Port (COM5)", "COM5 (USB Serial Port)"},
      {"COM12", "Prolific USB-to-Serial Comm Port (COM12)", "COM12 (Prolific USB-to-Serial Comm Port)"},
      {"COM3", "Communications Port (com3)", "COM3 (Communications Port)"}, // case of the port
      {"COM1", "Serial Device", "COM1 (Serial Device)"},                     // no port at its end
      {"COM1", "Serial (COM10)", "COM1 (Serial (COM10))"},                   // another port's
      {"COM7", "  Bluetooth link (COM7) ", "COM7 (Bluetooth link)"},
      {"COM7", "Modem(COM7)", "COM7 (Modem)"},
      {"COM7", "(COM7)", "COM7"}, // nothing but the port
      {"COM7", " (COM7)", "COM7"},
      {"COM4", "", "COM4"},
      {"COM4", "   ", "COM4"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(ComPortEntry(C.Port, C.Name), C.Entry) << C.Port << " / " << C.Name;
    // The chooser and the tools read field 0 as the port.
    std::string Field;
    ASSERT_TRUE(GetToken(ComPortEntry(C.Port, C.Name), 0, Field, ' '));
    EXPECT_EQ(Field, C.Port);
  }
}

} // namespace
