// Opening a TSpComm on a pseudo-terminal: the line settings that reach the
// device, the refusals and their messages, and COMn names through the device map.
#include "SpCommPtyFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <termios.h>

// Calls Port.Open directly, as OpenPort would close Slave. Both descriptors refer to the same
// terminal, so tcgetattr on Slave shows what the port has set.
TEST_F(SpCommPty, OpenAppliesRawLineSettings) {
  Port.Open();
  termios T{};
  ASSERT_EQ(tcgetattr(Slave, &T), 0);
  EXPECT_EQ(cfgetospeed(&T), B115200);
  EXPECT_EQ(cfgetispeed(&T), B115200);
  EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(T.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(T.c_cflag & CLOCAL);
  EXPECT_TRUE(T.c_cflag & CREAD);
  EXPECT_FALSE(T.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(T.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(T.c_oflag & OPOST);
  // With VMIN and VTIME both zero a read returns at once with whatever is there, even nothing,
  // instead of blocking for a first byte.
  EXPECT_EQ(T.c_cc[VMIN], 0);
  EXPECT_EQ(T.c_cc[VTIME], 0);
  EXPECT_TRUE(Port.Connected());
}

TEST_F(SpCommPty, OtherSettingsReachTheLine) {
  Port.Baudrate = br9600;
  Port.Stopbits = sb2;
  Port.FlowControl.OutCtsFlow = true;
  // XON/XOFF is split by direction: IXOFF throttles the far end's sending, IXON would let the far
  // end pause ours. Only the input side is asked for, so IXON has to stay clear.
  Port.FlowControl.XonXoffIn = true;
  Port.Open();
  termios T{};
  ASSERT_EQ(tcgetattr(Slave, &T), 0);
  EXPECT_EQ(cfgetospeed(&T), B9600);
  EXPECT_TRUE(T.c_cflag & CSTOPB);
  EXPECT_TRUE(T.c_cflag & CRTSCTS);
  EXPECT_TRUE(T.c_iflag & IXOFF);
  EXPECT_FALSE(T.c_iflag & IXON);
}

TEST_F(SpCommPty, SettingTheDeviceDropsIsRefused) {
  // A pseudo-terminal keeps 8 bits without parity whatever it is asked for.
  Port.Parity = paEven;
  // tcsetattr reports success if it could make even one of the changes, so its result alone
  // doesn't reveal a dropped setting.
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  // Parity goes back to none first, so that the second refusal can only come from the 7 data bits.
  Port.Parity = paNone;
  Port.Databits = db7;
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, SettingTermiosCannotExpressFailsAndLeavesPortClosed) {
  // termios has no speed constant for 14400 baud, so this fails whatever the device is.
  Port.Baudrate = br14400;
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  EXPECT_FALSE(Port.Connected());
  // The speed is valid again here, which leaves the zero-sized write buffer as the sole reason for
  // the next failure.
  Port.Baudrate = br115200;
  Port.Buffers.WriteSize = 0;
  EXPECT_EQ(OpenError(Port), "Error initializing buffers (22), Invalid argument");
  Port.Buffers.WriteSize = 2048;
  EXPECT_NO_THROW(Port.Open()); // the failed attempts left nothing locked behind
}

TEST_F(SpCommPty, NotATerminalIsADcbError) {
  // This device can be opened but has no line settings, so the error is ENOTTY (25) from the
  // settings step and not a failure to open.
  Port.DeviceName = "/dev/null";
  EXPECT_EQ(OpenError(Port), "Error writing dcb (25), Inappropriate ioctl for device");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, SecondOpenOfTheSamePortFailsEvenForRoot) {
  OpenPort();
  TSpComm Other;
  Other.DeviceName = SlavePath;
  // Root passes TIOCEXCL; the lock still refuses, and so does a second port here.
  EXPECT_EQ(OpenError(Other),
            "Can't open specified device " + SlavePath + " (Error 16, Device or resource busy)");
  EXPECT_FALSE(Other.Connected());
  // Closing the first port must release its lock. The same Other object then opens, so its refused
  // attempt has left it usable.
  Port.Close();
  EXPECT_NO_THROW(Other.Open());
  Other.Close();
}

TEST_F(SpCommPty, MissingDeviceIsNotFound) {
  Port.DeviceName = "/dev/twr52-no-such-device";
  EXPECT_EQ(OpenError(Port), "Specified device not found (/dev/twr52-no-such-device).");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, OpenAndPortNumWhileOpenAreRefused) {
  OpenPort();
  // Both refused calls must leave the existing connection alone, which the last check confirms.
  EXPECT_EQ(OpenError(Port), "Can't perform this operation while port is open");
  try {
    Port.SetPortNum(5);
    ADD_FAILURE() << "SetPortNum while open";
  } catch (const ESpCommError& E) {
    EXPECT_STREQ(E.what(), "Can't perform this operation while port is open");
  }
  EXPECT_TRUE(Port.Connected());
}

TEST(SpCommName, FullDeviceName) {
  TSpComm Port;
  Port.SetPortNum(3);
  EXPECT_EQ(Port.FullDeviceName(), "\\\\.\\COM3");
  Port.SetPortNum(12);
  EXPECT_EQ(Port.FullDeviceName(), "\\\\.\\COM12");
  // A name without a number pattern is taken as it stands; the port number 12 set before no longer
  // shows.
  Port.DeviceName = "/dev/ttyUSB0";
  EXPECT_EQ(Port.FullDeviceName(), "/dev/ttyUSB0");
}

// \\.\COMn through the device map: the per-user link folder of a scratch home.
class SpCommComName : public SpCommPty {
protected:
  void SetUp() override {
    SpCommPty::SetUp();
    char Template[] = "/tmp/twr52-comname-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Home = Template;
    const char* Old = getenv("XDG_CONFIG_HOME");
    OldConfig = Old ? Old : "";
    HadConfig = Old != nullptr;
    setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
    // Has to follow the base SetUp, which puts the slave's path into DeviceName. In the other
    // order the path would win and no COM name would be looked up.
    Port.DeviceName = "COM%d";
  }
  void TearDown() override {
    // The base closes the port first, while the scratch folder and the variable are still in
    // place.
    SpCommPty::TearDown();
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(Home);
  }
  std::string Home, OldConfig;
  bool HadConfig = false;
};

TEST_F(SpCommComName, ComNameOpensThePinnedDevice) {
  // Registers the slave in the scratch folder, so this must run after SetUp has redirected
  // XDG_CONFIG_HOME. The number is whatever the map assigns; the test relies only on its being at
  // least 1.
  const int Number = RegisterComPortLink(SlavePath);
  ASSERT_GE(Number, 1);
  Port.SetPortNum(Number);
  OpenPort();
  ASSERT_TRUE(Port.WriteText("9"));
  // The byte arriving at this master shows that the COM name led to this very pseudo-terminal.
  EXPECT_EQ(ReadMaster(1), std::vector<uint8_t>{'9'});
}

TEST_F(SpCommComName, ComNameOutsideTheMapIsNotFound) {
  Port.SetPortNum(4711);
  EXPECT_EQ(OpenError(Port), "Specified device not found (\\\\.\\COM4711).");
  EXPECT_FALSE(Port.Connected());
}
