// Port-name fields and the Linux device map, on scratch folders standing in for
// /sys/class/tty, /dev and the per-user link folder.
#include "SpComPortMap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TTokenCase {
  std::string Text;
  int Count;
  unsigned Index;
  bool Found;
  std::string Token;
};

TEST(ComPortTokens, CountAndGetWithABlank) {
  const TTokenCase Cases[] = {
      {"COM3", 1, 0, true, "COM3"},
      {"COM3 (USB)", 2, 0, true, "COM3"},
      {"COM3 (USB)", 2, 1, true, "(USB)"},
      {"COM3 (USB)", 2, 2, false, ""},
      {"COM3 ", 1, 0, true, "COM3"},
      {"COM3 ", 1, 1, false, ""},
      {"a  b", 3, 1, true, ""},
      {"a  b", 3, 2, true, "b"},
      {" a", 2, 0, true, ""},
      {" a", 2, 1, true, "a"},
      {"", 0, 0, false, ""},
      {"", 0, 3, false, ""},
      {"COM12 (ttyUSB0)", 2, 0, true, "COM12"},
  };
  for (const TTokenCase& C : Cases) {
    SCOPED_TRACE("text \"" + C.Text + "\" index " + std::to_string(C.Index));
    EXPECT_EQ(CountTokens(C.Text, ' '), C.Count);
    std::string Token = "stale";
    EXPECT_EQ(GetToken(C.Text, C.Index, Token, ' '), C.Found);
    EXPECT_EQ(Token, C.Token);
  }
  std::string Token;
  EXPECT_EQ(CountTokens("a;b;;c;", ';'), 4);
  EXPECT_TRUE(GetToken("a;b;;c;", 3, Token, ';'));
  EXPECT_EQ(Token, "c");
}

// A scratch tree: sys/ (class/tty), dev/ and links/.
class ComPortMap : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/twr52-ports-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    fs::create_directories(Root / "sys");
    fs::create_directories(Root / "dev");
    Sources.SysClassTty = (Root / "sys").string();
    Sources.DevFolder = (Root / "dev").string();
    Sources.LinkFolder = (Root / "links").string();
  }
  void TearDown() override { fs::remove_all(Root); }

  // A detected device: the sysfs entry with a device link, and its /dev node.
  void AddTty(const std::string& Name, const char* Type = nullptr, bool WithDevice = true,
              bool WithNode = true) {
    const fs::path Entry = Root / "sys" / Name;
    fs::create_directories(Entry);
    if (WithDevice)
      fs::create_directory_symlink(Root, Entry / "device");
    if (Type)
      std::ofstream(Entry / "type") << Type << "\n";
    if (WithNode)
      std::ofstream(Root / "dev" / Name) << "";
  }
  void Pin(int Number, const fs::path& Target) {
    fs::create_directories(Root / "links");
    fs::create_symlink(Target, Root / "links" / ("com" + std::to_string(Number)));
  }
  std::vector<std::string> Names() {
    TStringList List;
    EnumComPorts(List, Sources);
    return List.Items();
  }
  std::vector<std::pair<int, std::string>> Map() {
    std::vector<std::pair<int, std::string>> Result;
    for (const TSpComPortEntry& E : ReadComPortMap(Sources))
      Result.emplace_back(E.Number, E.Device);
    return Result;
  }
  std::string Dev(const std::string& Name) { return (Root / "dev" / Name).string(); }

  fs::path Root;
  TSpComPortSources Sources;
};

TEST_F(ComPortMap, DetectedDevicesTakeNumbersFamilyByFamily) {
  AddTty("ttyS0", "4");
  AddTty("ttyS1", "0"); // 8250 placeholder without a UART
  AddTty("ttyS2", "4");
  AddTty("ttyUSB0");
  AddTty("ttyUSB1");
  AddTty("ttyUSB3"); // after the first missing number: not scanned
  AddTty("ttyACM0");
  AddTty("tty0", nullptr, false); // a virtual console: no device
  EXPECT_EQ(Map(), (std::vector<std::pair<int, std::string>>{{1, Dev("ttyS0")},
                                                             {2, Dev("ttyS2")},
                                                             {3, Dev("ttyUSB0")},
                                                             {4, Dev("ttyUSB1")},
                                                             {5, Dev("ttyACM0")}}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1 (ttyS0)", "COM2 (ttyS2)", "COM3 (ttyUSB0)",
                                               "COM4 (ttyUSB1)", "COM5 (ttyACM0)"}));
}

TEST_F(ComPortMap, EntriesWithoutADeviceNodeOrDeviceAreSkipped) {
  AddTty("ttyS0", "4", true, false); // no /dev node, as in a container
  AddTty("ttyS1", "4", false);       // no device behind it
  AddTty("ttyS2", "4");
  EXPECT_EQ(Map(), (std::vector<std::pair<int, std::string>>{{1, Dev("ttyS2")}}));
}

TEST_F(ComPortMap, PinsComeFirstAndDetectedDevicesFillTheGaps) {
  AddTty("ttyS0", "4");
  AddTty("ttyUSB0");
  AddTty("ttyUSB1");
  fs::create_directories(Root / "dev" / "pts");
  std::ofstream(Root / "dev" / "pts" / "4") << "";
  fs::create_directories(Root / "dev" / "serial" / "by-id");
  fs::create_symlink(Root / "dev" / "ttyUSB1", Root / "dev" / "serial" / "by-id" / "usb-FTDI");
  Pin(1, Root / "dev" / "pts" / "4");
  Pin(10, Root / "dev" / "serial" / "by-id" / "usb-FTDI"); // ttyUSB1, pinned: listed once
  Pin(3, Root / "dev" / "gone");                           // dangling: skipped
  EXPECT_EQ(Map(), (std::vector<std::pair<int, std::string>>{{1, Dev("pts/4")},
                                                             {2, Dev("ttyS0")},
                                                             {3, Dev("ttyUSB0")},
                                                             {10, Dev("serial/by-id/usb-FTDI")}}));
  // Sorted as texts, character by character: COM1 < COM10 < COM2 < COM3.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1 (pts/4)", "COM10 (serial/by-id/usb-FTDI)",
                                               "COM2 (ttyS0)", "COM3 (ttyUSB0)"}));
  EXPECT_EQ(ResolveComPort(10, Sources), Dev("serial/by-id/usb-FTDI"));
  EXPECT_EQ(ResolveComPort(3, Sources), Dev("ttyUSB0"));
  EXPECT_EQ(ResolveComPort(4, Sources), "");
}

TEST_F(ComPortMap, RelativeLinksAndDevicesOutsideDev) {
  fs::create_directories(Root / "links");
  std::ofstream(Root / "elsewhere") << "";
  fs::create_symlink("../elsewhere", Root / "links" / "com2");
  fs::create_symlink(Root / "elsewhere", Root / "links" / "notaport");
  fs::create_symlink(Root / "elsewhere", Root / "links" / "com0");
  const auto Entries = ReadComPortMap(Sources);
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Number, 2);
  EXPECT_EQ(fs::canonical(Entries[0].Device), fs::canonical(Root / "elsewhere"));
}

// A link's text may be a network port's address: listed as it is, and never a
// dangling link, while a malformed address stays one.
TEST_F(ComPortMap, LinksToNetworkPorts) {
  AddTty("ttyS0", "4");
  Pin(20, "rfc2217://station3:3001");
  Pin(21, "socket://[fd00::3]:4001");
  Pin(22, "rfc2217:station3");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1 (ttyS0)", "COM20 (rfc2217://station3:3001)",
                                               "COM21 (socket://[fd00::3]:4001)"}));
  EXPECT_EQ(ResolveComPort(20, Sources), "rfc2217://station3:3001");
  EXPECT_EQ(ResolveComPort(22, Sources), "");
}

TEST_F(ComPortMap, SortingIsCaseInsensitiveCharacterByCharacter) {
  std::ofstream(Root / "dev" / "a") << "";
  for (int N : {3, 1, 10, 12, 2})
    Pin(N, Root / "dev" / "a");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1 (a)", "COM10 (a)", "COM12 (a)", "COM2 (a)",
                                               "COM3 (a)"}));
}

TEST_F(ComPortMap, UnreadableSourcesLeaveTheListUntouched) {
  Sources.SysClassTty = (Root / "nosys").string();
  TStringList List;
  List.Add("kept");
  EnumComPorts(List, Sources);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List[0], "kept");
  // A readable but empty source empties the list.
  fs::create_directories(Root / "links");
  EnumComPorts(List, Sources);
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(ComPortMap, RegisterTakesTheLowestNumberTheMapDoesNotUse) {
  AddTty("ttyS0", "4"); // COM1 by detection
  std::ofstream(Root / "dev" / "sim") << "";
  Pin(3, Root / "dev" / "gone"); // dangling: its number stays taken
  const int First = RegisterComPortLink(Dev("sim"), Sources);
  const int Second = RegisterComPortLink(Dev("sim"), Sources);
  EXPECT_EQ(First, 2);
  EXPECT_EQ(Second, 4);
  EXPECT_EQ(ResolveComPort(2, Sources), Dev("sim"));
  // The pins move no detected device: ttyS0 keeps COM1.
  EXPECT_EQ(ResolveComPort(1, Sources), Dev("ttyS0"));
  UnregisterComPortLink(2, Sources);
  EXPECT_EQ(ResolveComPort(2, Sources), "");
  EXPECT_EQ(RegisterComPortLink(Dev("sim"), Sources), 2);
}

TEST_F(ComPortMap, RegisterCreatesTheFolderPrivate) {
  Sources.LinkFolder = (Root / "home" / ".config" / "twr52update" / "ports").string();
  std::ofstream(Root / "dev" / "sim") << "";
  EXPECT_EQ(RegisterComPortLink(Dev("sim"), Sources), 1);
  struct stat St;
  ASSERT_EQ(stat(Sources.LinkFolder.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
}

TEST_F(ComPortMap, ConcurrentRegistrationsNeverShareANumber) {
  std::ofstream(Root / "dev" / "sim") << "";
  constexpr int Count = 8;
  int Numbers[Count];
  std::vector<std::thread> Threads;
  for (int I = 0; I < Count; ++I)
    Threads.emplace_back([&, I] { Numbers[I] = RegisterComPortLink(Dev("sim"), Sources); });
  for (auto& T : Threads)
    T.join();
  std::sort(std::begin(Numbers), std::end(Numbers));
  for (int I = 0; I < Count; ++I)
    EXPECT_EQ(Numbers[I], I + 1);
}

TEST_F(ComPortMap, UnregisterRemovesOnlyLinks) {
  fs::create_directories(Root / "links");
  std::ofstream(Root / "links" / "com5") << "a file, not ours";
  UnregisterComPortLink(5, Sources);
  EXPECT_TRUE(fs::exists(Root / "links" / "com5"));
}

// Another process that registers a link and holds it until it is killed.
class TLinkOwner {
public:
  TLinkOwner(const std::string& Device, const TSpComPortSources& Sources) {
    int Ready[2], Hold[2];
    if (pipe(Ready) != 0 || pipe(Hold) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      int Number = -1;
      try {
        Number = RegisterComPortLink(Device, Sources);
      } catch (...) {
      }
      ssize_t Ignored = write(Ready[1], &Number, sizeof Number);
      char Byte;
      Ignored = read(Hold[0], &Byte, 1); // until killed
      (void)Ignored;
      _exit(0);
    }
    close(Ready[1]);
    close(Hold[0]);
    FHold = Hold[1];
    if (FPid < 0 || read(Ready[0], &FNumber, sizeof FNumber) != sizeof FNumber)
      FNumber = -1;
    close(Ready[0]);
  }
  ~TLinkOwner() {
    Kill();
    if (FHold >= 0)
      close(FHold);
  }
  int Number() const { return FNumber; }
  // kill -9, as a simulator killed from outside: nothing of its own cleans up.
  void Kill() {
    if (FPid <= 0)
      return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = 0;
  }

private:
  pid_t FPid = 0;
  int FHold = -1;
  int FNumber = -1;
};

struct TOwnerCase {
  const char* Name;
  bool KillOwner;
  bool RemadeByHand; // after the kill, the user points the name at a device of theirs
  bool Listed;
};

void PrintTo(const TOwnerCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class ComPortOwners : public ComPortMap, public ::testing::WithParamInterface<TOwnerCase> {};

// A link a killed program left behind never names a line: here the device it
// points at exists again (a pseudo-terminal number taken by another program).
// The name stays taken while its owner lives, and a link made by hand is kept.
TEST_P(ComPortOwners, LinksOfEndedOwnersAreDropped) {
  const TOwnerCase& C = GetParam();
  std::ofstream(Root / "dev" / "pts-7") << "";
  std::ofstream(Root / "dev" / "usb-FTDI") << "";
  Pin(5, Root / "dev" / "usb-FTDI"); // a user's own pin, no owner
  TLinkOwner Owner(Dev("pts-7"), Sources);
  ASSERT_EQ(Owner.Number(), 1);
  const fs::path Link = Root / "links" / "com1";
  if (C.KillOwner)
    Owner.Kill();
  if (C.RemadeByHand) {
    fs::remove(Link);
    Pin(1, Root / "dev" / "usb-FTDI");
  }

  const std::string Target = C.RemadeByHand ? Dev("usb-FTDI") : Dev("pts-7");
  std::vector<std::pair<int, std::string>> Expected;
  if (C.Listed)
    Expected.emplace_back(1, Target);
  Expected.emplace_back(5, Dev("usb-FTDI"));
  EXPECT_EQ(Map(), Expected);
  EXPECT_EQ(ResolveComPort(1, Sources), C.Listed ? Target : "");
  EXPECT_EQ(fs::is_symlink(Link), C.Listed) << "a dropped link is removed";
  // The next registration takes COM1 only when it was given up.
  std::ofstream(Root / "dev" / "sim") << "";
  EXPECT_EQ(RegisterComPortLink(Dev("sim"), Sources), C.Listed ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComPortOwners,
    ::testing::Values(
        TOwnerCase{.Name = "OwnerAlive", .KillOwner = false, .RemadeByHand = false, .Listed = true},
        TOwnerCase{
            .Name = "OwnerKilled", .KillOwner = true, .RemadeByHand = false, .Listed = false},
        TOwnerCase{.Name = "RemadeByHandAfterTheKill",
                   .KillOwner = true,
                   .RemadeByHand = true,
                   .Listed = true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Unregistering removes the owner's record with the link; an ended owner's
// record without a link (its link removed by hand) frees the name too.
TEST_F(ComPortMap, UnregisterRemovesTheRecordWithTheLink) {
  std::ofstream(Root / "dev" / "sim") << "";
  const int Number = RegisterComPortLink(Dev("sim"), Sources);
  EXPECT_TRUE(fs::exists(Root / "links" / "com1.owner"));
  UnregisterComPortLink(Number, Sources);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root / "links" / "com1")));
  EXPECT_FALSE(fs::exists(Root / "links" / "com1.owner"));

  TLinkOwner Owner(Dev("sim"), Sources);
  ASSERT_EQ(Owner.Number(), 1);
  fs::remove(Root / "links" / "com1");
  // Its owner lives: the name stays its owner's.
  EXPECT_EQ(RegisterComPortLink(Dev("sim"), Sources), 2);
  Owner.Kill();
  EXPECT_EQ(RegisterComPortLink(Dev("sim"), Sources), 1);
}

TEST(ComPortFolder, FollowsXdgConfigHome) {
  const char* OldXdg = getenv("XDG_CONFIG_HOME");
  const std::string Saved = OldXdg ? OldXdg : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(ComPortLinkFolder(), "/tmp/cfg/twr52update/ports");
  unsetenv("XDG_CONFIG_HOME");
  const char* Home = getenv("HOME");
  if (Home) {
    EXPECT_EQ(ComPortLinkFolder(), std::string(Home) + "/.config/twr52update/ports");
  }
  if (OldXdg)
    setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
}

} // namespace
