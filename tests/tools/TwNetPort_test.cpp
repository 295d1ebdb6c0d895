// Ports on other machines, against Debian's ser2net on 127.0.0.1: twr52flash
// updates twr52-devsim boards behind it over rfc2217:// and socket://,
// twr52ymodem talks to lrzsz behind it, the line's speed reaches the device,
// and a server that dies mid-update ends the run as a pulled adapter does.
#include "ToolTestSupport.h"
#include "TwPty.h"
#include "TwScriptedLine.h"
#include "TwSer2Net.h"
#include "TwSha256.h"

#include <csignal>
#include <fstream>
#include <random>
#include <termios.h>

namespace {

using TClock = TTwChildProcess::TClock;

// Base of the fixtures here. A skip raised in SetUp keeps the test body from running, so the tests
// can start a server without checking for ser2net again.
class TwNetPortTest : public TwToolTest {
protected:
  void SetUp() override {
    TwToolTest::SetUp();
    if (std::string(TWR52_SER2NET).empty())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }

  // With AllFF the file holds Size bytes of 0xFF. That is Telnet's IAC, which has to be sent
  // doubled inside a Telnet stream, so such an image puts the escaping under the greatest load.
  std::string WriteImage(const std::string& Name, size_t Size, bool AllFF) {
    if (!AllFF)
      return MakeImage(Name, Size);
    const std::filesystem::path Path = Folder / Name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(Path, std::ios::binary) << std::string(Size, '\xff');
    return Path.string();
  }
};

// How a remote address reaches the flasher: as a --port URL, as a line of the --ports-file, or
// through a link in the configuration folder that gives it a COM name.
enum TNetRoute { nrUrl, nrPortsFile, nrPortMap };

struct TNetFlashCase {
  const char* Name;
  int RemoteBoards = 1;
  int LocalBoards = 0;
  size_t ImageSize = 40000;
  bool AllFF = false; // an image of IAC bytes only
  bool Paced = false; // the boards' lines at 115200
  const char* Scheme = "rfc2217";
  TNetRoute Route = nrUrl;
};

void PrintTo(const TNetFlashCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwNetPortFlash : public TwNetPortTest, public ::testing::WithParamInterface<TNetFlashCase> {};

// Simulated boards take the image through ser2net or straight from a local port, and the size and
// SHA-256 that they report are compared with the file that was sent.
TEST_P(TwNetPortFlash, UpdatesEveryBoardByteForByte) {
  const TNetFlashCase& Case = GetParam();
  const std::string Image = WriteImage("image.bin", Case.ImageSize, Case.AllFF);
  const std::string Sha = TTwSha256::HexOfFile(Image);
  std::vector<std::string> SimOptions = {"--once"};
  if (Case.Paced)
    SimOptions.insert(SimOptions.end(), {"--baud", "115200"});

  std::vector<TTwSer2NetLine> Lines;
  for (int I = 0; I < Case.RemoteBoards; ++I) {
    TSim& Sim = StartSim(SimOptions);
    Lines.push_back({.Device = Sim.Device,
                     .Protocol = std::string(Case.Scheme) == "socket" ? "tcp" : "telnet(rfc2217)"});
  }
  for (int I = 0; I < Case.LocalBoards; ++I)
    StartSim(SimOptions);
  TTwSer2Net Server(Folder, Lines);

  std::vector<std::string> Args;
  std::vector<std::string> Names; // as the result lines name the ports
  std::ofstream PortsFile(Folder / "ports.txt");
  // The remark, the empty line and the spaces around the URLs below are part of the check: the
  // flasher has to get past them and still find the addresses.
  PortsFile << "# the boards of station 3\n\n";
  for (int I = 0; I < Case.RemoteBoards; ++I) {
    std::string Url = std::string(Case.Scheme) + "://" + Server.Address(I);
    if (Case.Route == nrPortMap) {
      const std::string Link = "com" + std::to_string(40 + I);
      std::filesystem::create_directories(Config / "twr52update" / "ports");
      std::filesystem::create_directory_symlink(Url, Config / "twr52update" / "ports" / Link);
      Url = "COM" + std::to_string(40 + I);
    }
    if (Case.Route == nrPortsFile)
      PortsFile << "  " << Url << "  \n";
    else
      Args.insert(Args.end(), {"--port", Url});
    // In the PortMapLink case this is the COM name and not the URL, since the result line repeats
    // the port as the user gave it.
    Names.push_back(Url);
  }
  // Closing writes out what the stream still buffers; without it the flasher could read a file
  // that is empty or cut short.
  PortsFile.close();
  if (Case.Route == nrPortsFile)
    Args.insert(Args.end(), {"--ports-file", (Folder / "ports.txt").string()});
  for (int I = 0; I < Case.LocalBoards; ++I) {
    Args.insert(Args.end(), {"--port", Sims[Case.RemoteBoards + I]->Port});
    Names.push_back(Sims[Case.RemoteBoards + I]->Port);
  }
  Args.push_back(Image);

  // Before the update, --list must show the mapped name together with the address behind it.
  if (Case.Route == nrPortMap) {
    auto List = StartFlasher({"--list"});
    ASSERT_EQ(List->WaitExit(10000), 0);
    const std::string Shown =
        "COM40 (" + std::string(Case.Scheme) + "://" + Server.Address(0) + ")";
    EXPECT_TRUE(List->WaitForLine([&](const std::string& L) { return L == Shown; }, 0))
        << Transcript(*List);
  }

  auto Flasher = StartFlasher(Args);
  // At 115200 with 10 bits to a byte the line carries 11520 bytes a second, so the paced image of
  // 60000 bytes takes over 5 s before protocol overhead and replies.
  const auto Status = Flasher->WaitExit(Case.Paced ? 80000 : 60000);
  // No value means the flasher was still running at the time limit, so this has to stop the test
  // before the status is read.
  ASSERT_TRUE(Status) << Transcript(*Flasher);
  EXPECT_EQ(*Status, 0) << Transcript(*Flasher) << Server.Transcript();
  for (const std::string& Name : Names)
    EXPECT_TRUE(Flasher->WaitForLine(
        [&](const std::string& L) { return L == Name + ": Download Completed"; }, 0))
        << Name << "\n"
        << Transcript(*Flasher);
  // Sims holds remote and local boards alike, so a mixed run checks both kinds against the same
  // hash.
  for (auto& Sim : Sims) {
    const auto Got = Received(*Sim->Process, 10000);
    ASSERT_TRUE(Got) << Transcript(*Sim->Process);
    EXPECT_EQ(Got->Size, static_cast<long long>(Case.ImageSize));
    EXPECT_EQ(Got->Sha256, Sha);
  }
}

// MegabyteOfFF sends 1048576 bytes that double to 2097152 within Telnet. RawSocketFF is the
// opposite check: a raw socket has no escaping, so a doubled 0xFF would reach the board as extra
// data and change the size and the hash.
INSTANTIATE_TEST_SUITE_P(
    Ser2Net, TwNetPortFlash,
    ::testing::Values(
        TNetFlashCase{.Name = "Rfc2217Paced115200", .ImageSize = 60000, .Paced = true},
        TNetFlashCase{.Name = "EightBoardsThroughOneServer", .RemoteBoards = 8},
        TNetFlashCase{.Name = "MegabyteOfFF", .ImageSize = 1 << 20, .AllFF = true},
        TNetFlashCase{.Name = "MixedWithLocalPorts", .RemoteBoards = 2, .LocalBoards = 1},
        TNetFlashCase{.Name = "PortsFile", .RemoteBoards = 2, .Route = nrPortsFile},
        TNetFlashCase{.Name = "PortMapLink", .Route = nrPortMap},
        TNetFlashCase{
            .Name = "RawSocketFF", .ImageSize = 100000, .AllFF = true, .Scheme = "socket"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The speed the flasher asks for over RFC 2217 is the device's while connected:
// the server's line starts at 9600 here.
TEST_F(TwNetPortTest, BaudRateReachesTheDevice) {
  // The pseudo-terminal takes the place of the board: ser2net opens the slave side, and the test
  // reads at the master what the flasher sends.
  TTwPty Line;
  TTwSer2Net Server(Folder, {{.Device = Line.SlavePath(), .Settings = "9600n81"}});
  const std::string Image = MakeImage("image.bin", 1000);
  auto Flasher = StartFlasher({"--port", "rfc2217://" + Server.Address(0), Image});
  std::string Got;
  // The pings come once the line is set up.
  ASSERT_TRUE(ReadUntil(
      Line.MasterFd(), Got, [](const std::string& G) { return Contains(G, '9'); }, 15000))
      << Transcript(*Flasher) << Server.Transcript();
  // Terminal settings belong to the terminal and not to one descriptor, so this slave descriptor
  // shows what ser2net has set on its own.
  termios T{};
  ASSERT_EQ(tcgetattr(Line.SlaveFd(), &T), 0);
  EXPECT_EQ(cfgetospeed(&T), static_cast<speed_t>(B115200));
  EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Neither parity nor a second stop bit: together with CS8 this is 8N1.
  EXPECT_EQ(T.c_cflag & (PARENB | CSTOPB), 0u);
  // Nothing here answers the pings, so the flasher is stopped by signal, and its exit status is
  // not checked.
  Flasher->Signal(SIGTERM);
  Flasher->WaitExit(20000);
}

// A server that dies mid-transfer: the flasher ends within seconds with the
// line lost, and the result, the summary and the exit status say so.
TEST_F(TwNetPortTest, ServerKilledMidUpdateLosesTheLine) {
  // At 115200 the 200000 bytes need more than 17 s, so a large part of the update is still to come
  // when 25% is shown and the server is killed.
  TSim& Sim = StartSim({"--baud", "115200"});
  TTwSer2Net Server(Folder, {{.Device = Sim.Device}});
  const std::string Image = MakeImage("image.bin", 200000);
  const std::string Port = "rfc2217://" + Server.Address(0);
  auto Flasher = StartFlasher({"--port", Port, Image});
  // rfind with position 0 matches only at the start of the line, so whatever follows the
  // percentage does not matter.
  ASSERT_TRUE(Flasher->WaitForErrLine(
      [&](const std::string& L) { return L.rfind(Port + ": 25%", 0) == 0; }, 60000))
      << Transcript(*Flasher);
  const auto Killed = TClock::now();
  Server.Kill();
  const auto Status = Flasher->WaitExit(5000);
  ASSERT_TRUE(Status) << "still running 5 s after the server died\n" << Transcript(*Flasher);
  RecordProperty("MsFromKillToExit", std::to_string(MsBetween(Killed, TClock::now())));
  // A line lost during the update gives 1; the ports below that fail at open or are refused by
  // name give 3.
  EXPECT_EQ(*Status, 1);
  EXPECT_TRUE(Flasher->WaitForLine(
      [&](const std::string& L) { return L == Port + ": the line was lost"; }, 0))
      << Transcript(*Flasher);
  EXPECT_TRUE(Flasher->WaitForErrLine(
      [&](const std::string& L) {
        return L.rfind("0 of 1 board updated", 0) == 0 && L.find(Port) != std::string::npos &&
               L.find("the line was lost") != std::string::npos;
      },
      0))
      << Transcript(*Flasher);
}

struct TNetOpenCase {
  const char* Name;
  const char* Protocol; // ser2net's accepter; empty: nothing listens
  const char* Scheme;
  const char* Result; // what the result line says after "PORT: "
  const char* Hint;   // the note after it
};

void PrintTo(const TNetOpenCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwNetPortOpen : public TwNetPortTest, public ::testing::WithParamInterface<TNetOpenCase> {};

// Servers that cannot give a settable line end that port at open, clearly.
TEST_P(TwNetPortOpen, FailsAtOpenWithTheReason) {
  const TNetOpenCase& Case = GetParam();
  // Declared before Server and so destroyed after it: the device outlives the server object that
  // uses it.
  TTwPty Line;
  std::unique_ptr<TTwSer2Net> Server;
  int Port = 0;
  if (*Case.Protocol) {
    Server = std::make_unique<TTwSer2Net>(
        Folder,
        std::vector<TTwSer2NetLine>{{.Device = Line.SlavePath(), .Protocol = Case.Protocol}});
    Port = Server->Port(0);
  } else {
    // No server is started in this case, so the URL names a port where the connection should fail.
    Port = TwFreeTcpPort();
  }
  const std::string Url = std::string(Case.Scheme) + "://127.0.0.1:" + std::to_string(Port);
  // The short connect timeout keeps a failing case brief; the 10 s limit below checks that the
  // flasher does give up early.
  auto Flasher =
      StartFlasher({"--connect-timeout", "1", "--port", Url, MakeImage("image.bin", 1000)});
  const auto Started = TClock::now();
  const auto Status = Flasher->WaitExit(20000);
  ASSERT_TRUE(Status) << Transcript(*Flasher);
  EXPECT_EQ(*Status, 3) << Transcript(*Flasher);
  EXPECT_LT(MsBetween(Started, TClock::now()), 10000);
  // The reason is looked for on standard output, behind the port's name; the hint for the user is
  // looked for on standard error.
  EXPECT_TRUE(Flasher->WaitForLine(
      [&](const std::string& L) {
        return L.rfind(Url + ": ", 0) == 0 && L.find(Case.Result) != std::string::npos;
      },
      0))
      << Transcript(*Flasher);
  EXPECT_NE(Flasher->ErrText().find(Case.Hint), std::string::npos) << Transcript(*Flasher);
}

INSTANTIATE_TEST_SUITE_P(
    Ser2Net, TwNetPortOpen,
    ::testing::Values(
        TNetOpenCase{.Name = "NothingListens",
                     .Protocol = "",
                     .Scheme = "rfc2217",
                     .Result = "Can't open specified device " /* the local port's words */,
                     .Hint = "is the server (ser2net) running on that port?"},
        TNetOpenCase{.Name = "TelnetWithoutComPort",
                     .Protocol = "telnet",
                     .Scheme = "rfc2217",
                     .Result = "refused RFC 2217's COM-PORT-OPTION",
                     .Hint = "a ser2net accepter needs telnet(rfc2217)"},
        TNetOpenCase{.Name = "RawTcpAsRfc2217",
                     .Protocol = "tcp",
                     .Scheme = "rfc2217",
                     .Result = "did not answer the offer of RFC 2217's COM-PORT-OPTION",
                     .Hint = "a ser2net accepter needs telnet(rfc2217)"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TNetNameCase {
  const char* Name;
  const char* Port;
  const char* Says;
};

void PrintTo(const TNetNameCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwNetPortName : public TwNetPortTest, public ::testing::WithParamInterface<TNetNameCase> {};

// Names that look like addresses but are none are refused, never opened as files.
TEST_P(TwNetPortName, IsRefusedWithTheValidForm) {
  const TNetNameCase& Case = GetParam();
  auto Flasher = StartFlasher({"--port", Case.Port, MakeImage("image.bin", 100)});
  // A run that times out yields no value, which does not equal 3, so this one check covers both a
  // hang and a wrong status.
  ASSERT_EQ(Flasher->WaitExit(20000), 3) << Transcript(*Flasher);
  EXPECT_TRUE(Flasher->WaitForLine(
      [&](const std::string& L) {
        return L.rfind(std::string(Case.Port) + ": ", 0) == 0 &&
               L.find(Case.Says) != std::string::npos;
      },
      0))
      << Transcript(*Flasher);
  EXPECT_FALSE(std::filesystem::exists(std::string(Case.Port).substr(0, 7)));
}

// 70000 lies above the highest TCP port, 65535. In ::1:3001 the last colon could belong to the
// address or start the port, hence the bracketed form in the message.
INSTANTIATE_TEST_SUITE_P(
    Names, TwNetPortName,
    ::testing::Values(TNetNameCase{"NoPort", "rfc2217://station3", "has no port number"},
                      TNetNameCase{"NoHost", "rfc2217://:3001", "has no host"},
                      TNetNameCase{"PortTooLarge", "socket://station3:70000", "must be 1 to 65535"},
                      TNetNameCase{"UnknownScheme", "telnet://station3:3001",
                                   "give rfc2217://HOST:PORT or socket://HOST:PORT"},
                      TNetNameCase{"BareIpv6", "rfc2217://::1:3001", "[ADDRESS]:PORT"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Names the lrzsz program at the far end: with rb the tool sends, with sb it receives.
enum TNetYModemPeer { npRb, npSb };

struct TNetYModemCase {
  const char* Name;
  TNetYModemPeer Peer;
};

void PrintTo(const TNetYModemCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwNetPortYModem : public TwNetPortTest,
                        public ::testing::WithParamInterface<TNetYModemCase> {};

// lrzsz on one end of a pseudo-terminal pair that socat joins, ser2net on the
// other, twr52ymodem over rfc2217:// to ser2net; a file of random bytes and 0xFF.
TEST_P(TwNetPortYModem, TransfersThroughTheServer) {
  const TNetYModemCase& Case = GetParam();
  if (std::string(TWR52_SOCAT).empty())
    GTEST_SKIP() << "socat is not installed";
  const std::string ServerSide = (Folder / "server-side").string();
  const std::string PeerSide = (Folder / "peer-side").string();
  TTwChildProcess Joint(
      {TWR52_SOCAT, "PTY,rawer,link=" + ServerSide, "PTY,rawer,link=" + PeerSide});
  const auto Deadline = TClock::now() + std::chrono::seconds(10);
  // socat makes the two links some time after it starts. WaitExit(20) serves as the pause between
  // looks, and the deadline ends the wait if a link never appears.
  while (!std::filesystem::exists(ServerSide) || !std::filesystem::exists(PeerSide)) {
    ASSERT_LT(TClock::now(), Deadline) << Joint.ErrText();
    Joint.WaitExit(20);
  }
  // canonical follows the link to the real terminal device and throws if the path is missing, so
  // it must come after the wait above.
  TTwSer2Net Server(Folder, {{.Device = std::filesystem::canonical(ServerSide).string()}});
  const std::string Url = "rfc2217://" + Server.Address(0);

  // The fixed seed gives the same 23000 bytes in each run. That is 22 blocks of 1024 and 472 bytes
  // more, so the last block needs padding, which the receiver must cut off again for the files to
  // match.
  std::string Data = std::string(3000, '\xff');
  std::mt19937 Random(17);
  for (int I = 0; I < 20000; ++I)
    Data.push_back(static_cast<char>(Random()));
  const std::filesystem::path Out = Folder / "out", In = Folder / "in";
  std::filesystem::create_directories(Out);
  std::filesystem::create_directories(In);
  std::ofstream(In / "data.bin", std::ios::binary) << Data;

  std::unique_ptr<TTwChildProcess> Peer, Tool;
  if (Case.Peer == npRb) {
    // The word after the script becomes $0, so the folder is $1 and the terminal $2. rb talks over
    // its standard input and output and stores into the current folder, hence the redirections and
    // the cd; exec makes the exit status rb's own.
    Peer = std::make_unique<TTwChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "cd \"$1\" && exec rb -b <\"$2\" >\"$2\"", "sh", Out.string(), PeerSide});
    Tool = std::make_unique<TTwChildProcess>(
        std::vector<std::string>{TWR52_YMODEM, "send", "--port", Url, (In / "data.bin").string()},
        Env());
  } else {
    Tool = std::make_unique<TTwChildProcess>(
        std::vector<std::string>{TWR52_YMODEM, "receive", "--port", Url, "--dir", Out.string()},
        Env());
    // After the receiver's port is up, so the first 'C' is not lost.
    ASSERT_TRUE(Tool->WaitForErrLine([](const std::string&) { return true; }, 15000));
    Peer = std::make_unique<TTwChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec sb -k \"$1\" <\"$2\" >\"$2\"", "sh",
                                 (In / "data.bin").string(), PeerSide});
  }
  const auto ToolStatus = Tool->WaitExit(60000);
  ASSERT_TRUE(ToolStatus) << Transcript(*Tool);
  EXPECT_EQ(*ToolStatus, 0) << Transcript(*Tool) << Transcript(*Peer) << Server.Transcript();
  const auto PeerStatus = Peer->WaitExit(20000);
  ASSERT_TRUE(PeerStatus) << Transcript(*Peer);
  EXPECT_EQ(*PeerStatus, 0) << Transcript(*Peer);
  EXPECT_EQ(ReadFileBytes(Out / "data.bin"), Data);
  // socat carries the traffic between both ends, so it is stopped only after the tool and its peer
  // have finished.
  Joint.Signal(SIGTERM);
  Joint.WaitExit(5000);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, TwNetPortYModem,
                         ::testing::Values(TNetYModemCase{"SendToRb", npRb},
                                           TNetYModemCase{"ReceiveFromSb", npSb}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
