// The update sequence's steps and times on virtual time, exact to the
// millisecond: one table, run by the bare sequence (as the window drives it, with
// Download pressed when it becomes possible) and by twr52flash's per-port
// sequence, and (in the Qt build of this file) by the window itself. The port is
// real (a pseudo-terminal), so is the engine and the scripted device on the far
// end; only the UI thread's clock is the test's.
#include "ScriptedDevice.h"
#include "SpVirtualMainThread.h"
#include "TwFlashSequence.h"
#include "TwUpdateSequence.h"
#ifdef TWR52_TIMING_WINDOW
#include "SpComPortMap.h"
#include "TwR52UpdateMain.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Something the sequence did, at a virtual time counted from the connection.
struct TMark {
  int64_t At;
  std::string What;
  bool operator==(const TMark&) const = default;
};

void PrintTo(const TMark& M, std::ostream* Os) {
  *Os << M.At << " " << M.What;
}

// What the sequence reports, with the virtual time it reported it.
struct TTimeline {
  std::vector<TMark> Marks;
  int Started = 0;          // transfers started (the Ready bar at 3)
  int Files = 0;            // files announced
  int Blocks = 0;           // data blocks acknowledged
  bool Interrupted = false; // the watchdog or a Cancel stopped the transfer
};

// Runs Record before the handler the front end assigned.
template <typename... A, typename F> void Chain(std::function<void(A...)>& Event, F Record) {
  auto Previous = Event;
  Event = [Previous, Record](A... Args) {
    Record(Args...);
    if (Previous)
      Previous(Args...);
  };
}

void Observe(TTwUpdateSequence& S, TSpVirtualMainThread& Loop, TTimeline& T) {
  auto Mark = [&Loop, &T](const std::string& What) { T.Marks.push_back({Loop.Now(), What}); };
  Chain(S.OnCommand, [Mark](TTwUpdateSequence*, char C) { Mark(std::string(1, C)); });
  Chain(S.OnDownloadReady, [Mark](TObject*) { Mark("ready"); });
  Chain(S.OnStatus, [Mark, &T](TTwUpdateSequence*, const std::string& Text, TTwStatusColor) {
    T.Interrupted |= Text == "Download Timeout" || Text == "Cancelled";
    Mark(Text);
  });
  Chain(S.OnBarRange,
        [&T](TTwUpdateSequence*, TTwBar Bar, int32_t, int32_t) { T.Files += Bar == brMain; });
  Chain(S.OnBarPosition, [Mark, &T](TTwUpdateSequence*, TTwBar Bar, int32_t Position) {
    if (Bar == brReady && Position == 3) {
      ++T.Started;
      Mark("start");
    }
    if (Bar == brMain && Position > 0 && T.Files > 0)
      ++T.Blocks;
  });
  Chain(S.OnDisconnect, [Mark](TObject*) { Mark("close"); });
  Chain(S.OnEnd, [Mark](TObject*) { Mark("end"); });
}

// The front ends of the sequence.
class TRig {
public:
  virtual ~TRig() = default;
  // Sets up everything for Device; the sequence exists from here on.
  virtual void Prepare(const std::string& Device) = 0;
  // Opens the port and starts the ping burst.
  virtual void Start() = 0;
  virtual TTwUpdateSequence& Sequence() = 0;
  virtual TSpYModem& Engine() = 0;
  bool Finished() { return Sequence().Finished(); }
  std::string Result() { return Sequence().ResultText(); }
};

// The sequence on parts of its own, with Download pressed as soon as it is
// possible: what the window does when its user is quick.
class TSequenceRig : public TRig {
public:
  explicit TSequenceRig(const std::string& FilePath)
      : FSequence({FComm, FEngine, FTimerPing, FTimerDownload, FTimerWatchdog}) {
    FComm.Baudrate = br115200;
    FEngine.SetComm(&FComm);
    for (TSpTimer* Timer : {&FTimerPing, &FTimerDownload, &FTimerWatchdog})
      Timer->SetEnabled(false);
    FSequence.BindHandlers();
    FSequence.OnDownloadReady = [this, FilePath](TObject*) { FSequence.Download(FilePath); };
  }
  ~TSequenceRig() override {
    FEngine.OnTransferEnd = nullptr;
    FEngine.OnPacketEvent = nullptr;
    FEngine.OnFileInfo = nullptr;
    FEngine.OnError = nullptr;
    FComm.OnRxBuf = nullptr;
  }
  TTwUpdateSequence& Sequence() override { return FSequence; }
  TSpYModem& Engine() override { return FEngine; }
  void Prepare(const std::string& Device) override { FComm.DeviceName = Device; }
  void Start() override {
    FComm.Open();
    FSequence.StartPingBurst();
  }

private:
  TSpComm FComm;
  TSpYModem FEngine;
  TSpTimer FTimerPing, FTimerDownload, FTimerWatchdog;
  TTwUpdateSequence FSequence;
};

// twr52flash's sequence for one port.
class TFlasherRig : public TRig {
public:
  explicit TFlasherRig(const std::string& FilePath) : FFilePath(FilePath) {}
  TTwUpdateSequence& Sequence() override { return FFlash->Sequence; }
  TSpYModem& Engine() override { return FFlash->SpYModemPort; }
  void Prepare(const std::string& Device) override {
    FFlash = std::make_unique<TTwFlashSequence>(Device, FFilePath);
  }
  void Start() override { FFlash->Start(); }

private:
  std::string FFilePath;
  std::unique_ptr<TTwFlashSequence> FFlash;
};

#ifdef TWR52_TIMING_WINDOW
// The window, its user quick: the file chosen, the device's COMn picked, Connect
// clicked, and Download clicked the moment it becomes enabled.
class TWindowRig : public TRig {
public:
  explicit TWindowRig(const std::string& FilePath) : FFilePath(FilePath) {}
  ~TWindowRig() override {
    if (FForm)
      FForm->close();
    FForm.reset();
    if (FPortNumber > 0)
      UnregisterComPortLink(FPortNumber);
  }
  TTwUpdateSequence& Sequence() override { return FForm->UpdateSequence(); }
  TSpYModem& Engine() override { return *FForm->SpYModemPort; }
  void Prepare(const std::string& Device) override {
    FPortNumber = RegisterComPortLink(Device);
    FForm = std::make_unique<TTwR52UpdateMainForm>();
    TTwUpdateSequence& S = Sequence();
    auto Enable = S.OnDownloadReady;
    S.OnDownloadReady = [this, Enable](TObject* Sender) {
      Enable(Sender);
      if (FForm->ButtonDownload->isEnabled())
        FForm->ButtonDownloadClick(FForm->ButtonDownload);
    };
  }
  void Start() override {
    FForm->OpenDialogBinFile->Chooser = [this](const TSpOpenDialog&) {
      return std::optional<std::string>(FFilePath);
    };
    FForm->ButtonBinOpenClick(FForm->ButtonBinOpen);
    const std::string Prefix = "COM" + std::to_string(FPortNumber) + " ";
    TSpComboBox* Chooser = FForm->ComboBoxComPortSelBoot;
    for (int I = 0; I < Chooser->ItemCount(); ++I)
      if (Chooser->itemText(I).toStdString().rfind(Prefix, 0) == 0)
        Chooser->SetItemIndex(I);
    FForm->ButtonConnectClick(FForm->ButtonConnect);
  }

private:
  std::string FFilePath;
  int FPortNumber = 0;
  std::unique_ptr<TTwR52UpdateMainForm> FForm;
};
#endif

// The engine waits on a device that will say nothing more (so the clock may move).
enum TStall { stNever, stAtStart, stAfterHeader, stAfterBlock1 };

struct TTimingCase {
  const char* Name;
  TDeviceScript Script = {};
  size_t FileSize = 3000;
  bool FileMissing = false;
  TStall Stall = stNever;
  int64_t CancelAt = 0; // Cancel at this virtual time (0: never)
  std::vector<TMark> Marks;
  std::string Result;
  std::string Commands; // what reached the device: "9", "D" and "X" in order
};

void PrintTo(const TTimingCase& C, std::ostream* Os) {
  *Os << C.Name;
}

std::vector<TMark> Then(std::vector<TMark> First, const std::vector<TMark>& Rest) {
  First.insert(First.end(), Rest.begin(), Rest.end());
  return First;
}
// Common to every run: the ping burst, Download possible at 1300 ms ...
std::vector<TMark> Pings() {
  return {{200, "9"}, {400, "9"}, {600, "9"}, {800, "9"}, {1300, "ready"}};
}
// ... and pressed at once ...
std::vector<TMark> Burst(const std::vector<TMark>& Rest) {
  return Then(Pings(), Then({{1300, "Download Start"}}, Rest));
}
// ... then "D" at 2300 and the transfer's start at 5300.
std::vector<TMark> Started(const std::vector<TMark>& Rest) {
  return Burst(Then({{2300, "D"}, {5300, "start"}}, Rest));
}
// The end of a run: Texts shown at At (the transfer's end or the watchdog's
// expiry), "X" 2000 ms later, the close 2000 ms after that.
std::vector<TMark> EndsAt(int64_t At, std::vector<std::string> Texts) {
  std::vector<TMark> Marks;
  for (std::string& Text : Texts)
    Marks.push_back({At, std::move(Text)});
  Marks.insert(Marks.end(), {{At + 2000, "X"}, {At + 4000, "close"}, {At + 4000, "end"}});
  return Marks;
}

const TTimingCase Cases[] = {
    {.Name = "Completed",
     .Marks = Started(EndsAt(5300, {"Download Completed"})),
     .Result = "Download Completed",
     .Commands = "9999DX"},
    // Nothing answers "D": the watchdog 4000 ms after the transfer's start.
    {.Name = "SilentDevice",
     .Script = {.AnswerDownload = false},
     .Stall = stAtStart,
     .Marks = Started(EndsAt(9300, {"Download Timeout", "Download Error (-3)"})),
     .Result = "Download Timeout",
     .Commands = "9999DX"},
    // The header went through, yet the period still counts from the start.
    {.Name = "StallAfterHeader",
     .Script = {.StallAtBlock = 1},
     .Stall = stAfterHeader,
     .Marks = Started(EndsAt(9300, {"Download Timeout", "Download Error (-3)"})),
     .Result = "Download Timeout",
     .Commands = "9999DX"},
    // After a data block the device has 3000 ms for the next.
    {.Name = "StallAfterFirstBlock",
     .Script = {.StallAtBlock = 2},
     .Stall = stAfterBlock1,
     .Marks = Started(EndsAt(8300, {"Download Timeout", "Download Error (-3)"})),
     .Result = "Download Timeout",
     .Commands = "9999DX"},
    {.Name = "NakOfOneBlock",
     .Script = {.NakBlock = 2},
     .Marks = Started(EndsAt(5300, {"Download Error (-15,1)", "Download Completed"})),
     .Result = "Download Completed",
     .Commands = "9999DX"},
    {.Name = "DeviceCancels",
     .Script = {.CancelAtBlock = 1},
     .Marks = Started(EndsAt(5300, {"Download Error (-4)"})),
     .Result = "Download Error (-4)",
     .Commands = "9999DX"},
    {.Name = "FileMissing",
     .FileMissing = true,
     .Marks = Then(Pings(), {{1300, "close"}, {1300, "File Not Found"}, {1300, "end"}}),
     .Result = "File Not Found",
     .Commands = "9999"},
    // Cancel before "D": the board is still in its application; no "X".
    {.Name = "CancelBeforeRequest",
     .CancelAt = 1800,
     .Marks = Burst({{1800, "Cancelled"}, {1800, "close"}, {1800, "end"}}),
     .Result = "Cancelled",
     .Commands = "9999"},
    // Cancel between "D" and the transfer: the board got "D", so "X" follows.
    {.Name = "CancelAfterRequest",
     .CancelAt = 3000,
     .Marks = Burst(Then({{2300, "D"}}, EndsAt(3000, {"Cancelled"}))),
     .Result = "Cancelled",
     .Commands = "9999DX"},
    // Cancel during the transfer: the engine's cancel, then "X" 2000 ms later.
    {.Name = "CancelDuringTransfer",
     .Script = {.StallAtBlock = 2},
     .Stall = stAfterBlock1,
     .CancelAt = 6000,
     .Marks = Started(EndsAt(6000, {"Cancelled", "Download Error (-3)"})),
     .Result = "Cancelled",
     .Commands = "9999DX"},
};

enum TFrontEnd { feSequence, feFlasher, feWindow };

class UpdateTiming : public ::testing::TestWithParam<std::tuple<TTimingCase, TFrontEnd>> {
protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("twr52update-" + std::to_string(getpid()) + "-" + std::to_string(++Serial));
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
  }
  std::string MakeImage(size_t Size) {
    const std::string Path = (Folder / "firmware.bin").string();
    std::ofstream Out(Path, std::ios::binary);
    for (size_t I = 0; I < Size; ++I)
      Out.put(static_cast<char>((I * 7 + 3) & 0xFF));
    return Path;
  }
  static bool Stalled(TStall Stall, const TTimeline& T) {
    switch (Stall) {
    case stNever:
      return false;
    case stAtStart:
      return T.Started > 0;
    case stAfterHeader:
      return T.Files > 0;
    case stAfterBlock1:
      return T.Blocks > 0;
    }
    return false;
  }
  // The command characters the device has taken, in order.
  static std::string Commands(const TScriptedDevice& Device) {
    std::string Got;
    for (char C : Device.CommandText())
      if (C == '9' || C == 'D' || C == 'X')
        Got += C;
    return Got;
  }
  // Waits until the device has taken Count command characters. The device's thread
  // reads the line in real time and posts nothing, so this looks again every few
  // milliseconds, up to a deadline.
  static bool Delivered(const TScriptedDevice& Device, size_t Count) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Commands(Device).size() < Count) {
      if (std::chrono::steady_clock::now() > Deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static size_t CommandsWritten(const TTimeline& T) {
    size_t N = 0;
    for (const TMark& M : T.Marks)
      N += M.What == "9" || M.What == "D" || M.What == "X";
    return N;
  }

  std::filesystem::path Folder;
  static inline int Serial = 0;
};

TEST_P(UpdateTiming, StepsAndTimes) {
  const auto& [C, FrontEnd] = GetParam();
  TSpVirtualMainThread Loop;
  TScriptedDevice Device(C.Script);
  std::string Image = MakeImage(C.FileSize);
  if (C.FileMissing)
    std::filesystem::remove(Image);

  std::unique_ptr<TRig> Rig;
  if (FrontEnd == feSequence)
    Rig = std::make_unique<TSequenceRig>(Image);
  else if (FrontEnd == feFlasher)
    Rig = std::make_unique<TFlasherRig>(Image);
#ifdef TWR52_TIMING_WINDOW
  else
    Rig = std::make_unique<TWindowRig>(Image);
#endif
  ASSERT_TRUE(Rig);
  TTimeline Timeline;
  Rig->Prepare(Device.SlavePath());
  Observe(Rig->Sequence(), Loop, Timeline);
  Rig->Start();
  TSpYModem& Engine = Rig->Engine();
  // Before the clock moves, the device has taken every command written so far (in
  // real life it has, seconds before the next step; the transfer's purge and the
  // close would drop what it has not), and the engine either has ended or waits
  // on a device that will not answer.
  // By name: clang 14 cannot capture a structured binding in a lambda.
  const auto& Stall = C.Stall;
  Loop.Quiet = [&] {
    return (!Engine.IsActive() || (Stalled(Stall, Timeline) && !Timeline.Interrupted)) &&
           Delivered(Device, CommandsWritten(Timeline));
  };

  auto Finished = [&] { return Rig->Finished(); };
  if (C.CancelAt > 0) {
    ASSERT_FALSE(Loop.AdvanceUntil(Finished, C.CancelAt));
    ASSERT_EQ(Loop.Now(), C.CancelAt);
    Rig->Sequence().Cancel();
  }
  ASSERT_TRUE(Loop.AdvanceUntil(Finished, 60000)) << ::testing::PrintToString(Timeline.Marks);
  EXPECT_EQ(Timeline.Marks, C.Marks);
  EXPECT_EQ(Rig->Result(), C.Result);
  EXPECT_EQ(Rig->Sequence().Succeeded(), C.Result == "Download Completed");
  EXPECT_FALSE(Engine.IsActive());

  // Nothing runs on after the end: no timer left armed.
  const int64_t EndedAt = Loop.Now();
  Loop.Advance(20000);
  EXPECT_EQ(Timeline.Marks.size(), C.Marks.size()) << "after " << EndedAt << " ms";

  EXPECT_TRUE(Delivered(Device, C.Commands.size()));
  EXPECT_EQ(Commands(Device), C.Commands);
  if (C.Result == "Download Completed") {
    std::ifstream In(Image, std::ios::binary);
    std::vector<uint8_t> Sent((std::istreambuf_iterator<char>(In)), {});
    EXPECT_EQ(Device.Report().FileData, Sent);
  }
}

#ifdef TWR52_TIMING_WINDOW
const TFrontEnd FrontEnds[] = {feWindow};
#else
const TFrontEnd FrontEnds[] = {feSequence, feFlasher};
#endif

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TTimingCase, TFrontEnd>>& Info) {
  static const char* const Names[] = {"_Sequence", "_Flasher", "_Window"};
  return std::string(std::get<0>(Info.param).Name) + Names[std::get<1>(Info.param)];
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateTiming,
                         ::testing::Combine(::testing::ValuesIn(Cases),
                                            ::testing::ValuesIn(FrontEnds)),
                         CaseName);

} // namespace
