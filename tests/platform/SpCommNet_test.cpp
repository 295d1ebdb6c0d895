// A TSpComm on a port of another machine, named as the window names ports: COMn,
// which the port map gives a socket:// address. The far end is a TCP socket this
// test accepts on 127.0.0.1; the RFC 2217 side is proven against ser2net in the
// tools' tests.
#include "SpComPortMap.h"
#include "SpComm.h"
#include "SpEventLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Gathers the received bytes and ORs the event bits together, so a loop condition can poll both.
// Neither is ever cleared: an event seen once stays visible for the rest of the test.
class TNetRecorder : public TSpCommComponent {
public:
  std::vector<uint8_t> Data;
  TSpCommEvents Events = 0;

protected:
  void DataReceived(const uint8_t* Buf, int Count) override {
    Data.insert(Data.end(), Buf, Buf + Count);
  }
  void CommEventReceived(TSpCommEvents E) override { Events |= E; }
};

class SpCommNet : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/twr52-netport-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Home = Template;
    const char* Old = getenv("XDG_CONFIG_HOME");
    HadConfig = Old != nullptr;
    OldConfig = Old ? Old : "";
    setenv("XDG_CONFIG_HOME", Home.c_str(), 1);

    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Listener, 0);
    // The port number stays zero from the initialiser, so bind picks a free one. getsockname then
    // reads it back into Address, and Url is built from that.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(listen(Listener, 1), 0);
    ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size), 0);
    Url = "socket://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));

    std::filesystem::create_directories(ComPortLinkFolder());
    // The link's target is the URL text itself, not a path that exists. A dangling symlink is
    // enough, since only its target is of interest.
    std::filesystem::create_directory_symlink(Url, ComPortLinkFolder() + "/com30");
    Port.DeviceName = "COM%d";
    Port.SetPortNum(30);
    Port.CloseDelayMs = 0;
    Client.SetComm(&Port);
  }
  void TearDown() override {
    Port.Close();
    if (Peer >= 0)
      close(Peer);
    if (Listener >= 0)
      close(Listener);
    // An unset variable and an empty one are different states. OldConfig is empty for both, so
    // HadConfig decides between restoring and removing.
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(Home);
  }
  // Open and accept can run one after the other on this thread, because the kernel completes the
  // connection in the listen backlog before accept4 takes it.
  void OpenAndAccept() {
    Port.Open();
    pollfd Wait{Listener, POLLIN, 0};
    ASSERT_EQ(poll(&Wait, 1, 3000), 1);
    Peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(Peer, 0);
  }
  // Returns what has come once Count is reached, or less after a read error, the end of the
  // stream, or 3000 ms without data. That limit applies to each wait, not to the whole call. The
  // result can exceed Count, as a read takes up to 4096 bytes.
  std::string ReadPeer(size_t Count) {
    std::string Got;
    while (Got.size() < Count) {
      pollfd Wait{Peer, POLLIN, 0};
      if (poll(&Wait, 1, 3000) != 1)
        break;
      char Buf[4096];
      const ssize_t N = read(Peer, Buf, sizeof Buf);
      if (N <= 0)
        break;
      Got.append(Buf, static_cast<size_t>(N));
    }
    return Got;
  }

  std::string Home, OldConfig, Url;
  bool HadConfig = false;
  int Listener = -1, Peer = -1;
  TSpEventLoop Loop;
  TSpComm Port;
  TNetRecorder Client;
};

TEST_F(SpCommNet, ComNameOfTheMapCarriesBytesBothWays) {
  EXPECT_EQ(Port.FullDeviceName(), "\\\\.\\COM30");
  OpenAndAccept();
  // First 3000 bytes of 0xFF, the value Telnet would double as its escape, then 3000 bytes
  // stepping by 7. The step is odd, so every byte value turns up within 256 bytes: I = 36 gives
  // 252, I = 37 wraps to 3.
  std::string Bytes(3000, '\xff');
  for (int I = 0; I < 3000; ++I)
    Bytes.push_back(static_cast<char>(I * 7));
  ASSERT_EQ(write(Peer, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  ASSERT_TRUE(Loop.RunUntil([&] { return Client.Data.size() >= Bytes.size(); }, 3000));
  EXPECT_EQ(std::string(Client.Data.begin(), Client.Data.end()), Bytes);
  // A raw pipe: 0xFF goes out as it is.
  ASSERT_TRUE(Port.WriteBuf(Bytes.data(), static_cast<int>(Bytes.size())));
  EXPECT_EQ(ReadPeer(Bytes.size()), Bytes);
  EXPECT_TRUE(Port.DrainOutput(3000));
}

TEST_F(SpCommNet, ClosedConnectionIsALostLine) {
  OpenAndAccept();
  close(Peer);
  // Marks the descriptor as closed, so TearDown doesn't close the same number again.
  Peer = -1;
  ASSERT_TRUE(Loop.RunUntil([&] { return (Client.Events & ceError) != 0; }, 3000));
  EXPECT_TRUE(Port.LineLost());
  EXPECT_TRUE(Port.WriteText("X")); // dropped, as on a pulled adapter
}

TEST_F(SpCommNet, RefusedConnectionNamesTheAddress) {
  // With the listener gone nothing accepts on that port, while Url still holds its number. The
  // error must show this address, not the COM30 name the port was opened by.
  close(Listener);
  Listener = -1;
  try {
    Port.Open();
    FAIL() << "opened";
  } catch (const ESpCommError& E) {
    EXPECT_EQ(std::string(E.what()),
              "Can't open specified device " + Url + " (Error 111, Connection refused)");
    EXPECT_EQ(E.ErrorCode(), ECONNREFUSED);
  }
  EXPECT_FALSE(Port.Connected());
}

} // namespace
