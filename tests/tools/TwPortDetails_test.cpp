// The details --list gives of a port, from a sysfs and a /dev/serial/by-id laid
// out as Linux lays them out for a USB adapter (no adapter can be had in a test
// run), and from the real system for a pseudo-terminal.
#include "TwPortDetails.h"
#include "TwPty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class TwPortDetailsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "twr52ports-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Root = Template;
  }
  void TearDown() override { fs::remove_all(Root); }
  void Write(const fs::path& File, const std::string& Text) {
    fs::create_directories(File.parent_path());
    std::ofstream(File) << Text << "\n";
  }
  fs::path Root;
};

TEST_F(TwPortDetailsTest, UsbAdapterAndPlainPort) {
  // An FTDI adapter: the tty's device is the USB interface, the USB device with
  // its identity one folder above; a board's UART without USB beside it.
  const fs::path Usb = Root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  const fs::path Interface = Usb / "1-2:1.0/ttyUSB0";
  fs::create_directories(Interface);
  Write(Usb / "idVendor", "0403");
  Write(Usb / "idProduct", "6001");
  Write(Usb / "serial", "A50285BI");
  Write(Usb / "manufacturer", "FTDI");
  Write(Usb / "product", "FT232R USB UART");
  const fs::path Uart = Root / "sys/devices/platform/serial8250/tty/ttyS0";
  fs::create_directories(Uart);
  fs::create_directories(Root / "sys/class/tty/ttyUSB0");
  fs::create_directories(Root / "sys/class/tty/ttyS0");
  fs::create_directory_symlink(Interface.parent_path(), Root / "sys/class/tty/ttyUSB0/device");
  fs::create_directory_symlink(Uart, Root / "sys/class/tty/ttyS0/device");
  Write(Root / "dev/ttyUSB0", "");
  Write(Root / "dev/ttyS0", "");
  fs::create_directories(Root / "dev/serial/by-id");
  const fs::path ById = Root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  fs::create_symlink("../../ttyUSB0", ById);
  const TTwPortDetailSources Sources{.SysClassTty = (Root / "sys/class/tty").string(),
                                     .ById = (Root / "dev/serial/by-id").string()};

  TTwPortDetails A;
  A.Port = "COM2";
  A.Listed = "COM2 (ttyUSB0)";
  A.Device = (Root / "dev/ttyUSB0").string();
  FillPortDetails(A, Sources);
  EXPECT_EQ(A.ById, ById.string());
  EXPECT_EQ(A.UsbId, "0403:6001");
  EXPECT_EQ(A.Serial, "A50285BI");
  EXPECT_EQ(A.Manufacturer, "FTDI");
  EXPECT_EQ(A.Product, "FT232R USB UART");
  EXPECT_EQ(PortDetailsText(A), "COM2 (ttyUSB0)\n  device " + A.Device + "\n  by-id  " +
                                    ById.string() +
                                    "\n  USB    0403:6001 FTDI FT232R USB UART, serial number "
                                    "A50285BI\n");
  EXPECT_EQ(PortDetailsJson(A), "{\"port\":\"COM2\",\"device\":\"" + A.Device + "\",\"by_id\":\"" +
                                    ById.string() +
                                    "\",\"usb_id\":\"0403:6001\",\"serial\":\"A50285BI\","
                                    "\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB UART\"}");

  TTwPortDetails B;
  B.Port = "COM1";
  B.Listed = "COM1 (ttyS0)";
  B.Device = (Root / "dev/ttyS0").string();
  FillPortDetails(B, Sources);
  EXPECT_EQ(B.ById + B.UsbId + B.Serial + B.Product, "");
  EXPECT_EQ(PortDetailsText(B), "COM1 (ttyS0)\n  device " + B.Device + "\n");
  EXPECT_EQ(PortDetailsJson(B), "{\"port\":\"COM1\",\"device\":\"" + B.Device +
                                    "\",\"by_id\":null,\"usb_id\":null,\"serial\":null,"
                                    "\"manufacturer\":null,\"product\":null}");
}

// The system's own folders, for a device that has no USB behind it.
TEST_F(TwPortDetailsTest, PseudoTerminalHasOnlyItsDevice) {
  TTwPty Pty;
  TTwPortDetails D;
  D.Device = Pty.SlavePath();
  FillPortDetails(D);
  EXPECT_EQ(D.Device, Pty.SlavePath());
  EXPECT_EQ(D.ById + D.UsbId + D.Serial, "");
}

} // namespace
