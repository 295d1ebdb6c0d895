// The port map's watch on a scratch tree standing in for /dev, the per-user
// link folder and a folder a link points into: what it notices, and that the
// rescan's own reading of the map is not among it.
#include "SpComPortMap.h"
#include "SpComPortWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ComPortWatch : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/twr52-watch-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    fs::create_directories(Root / "sys");
    fs::create_directories(Root / "dev");
    fs::create_directories(Root / "elsewhere");
    Sources.SysClassTty = (Root / "sys").string();
    Sources.DevFolder = (Root / "dev").string();
    // Not there yet: the simulator makes it on its first registration.
    Sources.LinkFolder = (Root / "config" / "ports").string();
  }
  void TearDown() override { fs::remove_all(Root); }

  void Notice() {
    std::lock_guard<std::mutex> Lock(Mutex);
    ++Notices;
    Noticed.notify_all();
  }
  int NoticeCount() {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Notices;
  }
  bool WaitForNoticeAfter(int Before, int TimeoutMs) {
    std::unique_lock<std::mutex> Lock(Mutex);
    return Noticed.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                            [&] { return Notices > Before; });
  }

  fs::path Root;
  TSpComPortSources Sources;
  std::mutex Mutex;
  std::condition_variable Noticed;
  int Notices = 0;
};

TEST_F(ComPortWatch, NoticesEachChangeOfTheMapAndNotItsOwnReading) {
  TSpComPortWatch Watch(Sources, [this] { Notice(); });
  ASSERT_TRUE(Watch.Watching());
  EXPECT_TRUE(Watch.TakeChange()); // the first look always reads
  EXPECT_FALSE(Watch.TakeChange());
  EXPECT_TRUE(Watch.Quiet());

  const fs::path Links = Sources.LinkFolder;
  const fs::path Line = Root / "elsewhere" / "line";
  struct {
    const char* Name;
    std::function<void()> Do;
  } const Cases[] = {
      {"the link folder made", [&] { fs::create_directories(Links); }},
      {"a link pinned to a line not there yet", [&] { fs::create_symlink(Line, Links / "com3"); }},
      {"the line appears where the link points", [&] { std::ofstream(Line) << ""; }},
      {"an owner record written", [&] { std::ofstream(Links / "com3.owner") << "x"; }},
      {"the record's owner ends (its descriptor closed)",
       [&] {
         const int Fd = open((Links / "com3.owner").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(Fd, 0);
         close(Fd);
       }},
      {"the line goes", [&] { fs::remove(Line); }},
      {"a device node appears", [&] { std::ofstream(Root / "dev" / "ttyUSB0") << ""; }},
      {"a device node goes", [&] { fs::remove(Root / "dev" / "ttyUSB0"); }},
      {"the link removed", [&] { fs::remove(Links / "com3"); }},
      {"the link folder renamed away", [&] { fs::rename(Links, Root / "config" / "old"); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int Before = NoticeCount();
    C.Do();
    ASSERT_TRUE(WaitForNoticeAfter(Before, 5000));
    EXPECT_TRUE(Watch.TakeChange());
  }

  // The rescan's own reading: no change. What the cases left on their way
  // goes first.
  fs::create_directories(Links);
  fs::create_symlink(Root / "dev" / "ttyS0", Links / "com1");
  std::ofstream(Root / "dev" / "ttyS0") << "";
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let their events arrive
  Watch.TakeChange();
  const int Before = NoticeCount();
  for (int I = 0; I < 10; ++I) {
    TStringList Names;
    EnumComPorts(Names, Sources);
    ASSERT_EQ(Names.Count(), 1);
    ASSERT_EQ(ResolveComPort(1, Sources), (Root / "dev" / "ttyS0").string());
  }
  EXPECT_FALSE(WaitForNoticeAfter(Before, 500)); // an observation window
  EXPECT_FALSE(Watch.TakeChange());
  EXPECT_TRUE(Watch.Quiet());
}

} // namespace
