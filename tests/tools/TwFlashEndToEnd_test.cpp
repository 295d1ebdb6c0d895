// twr52flash against twr52-devsim, both as child processes on a pseudo-terminal
// registered in a temporary port map: every path of the update sequence, with the
// window's texts, exit statuses and the window's times.
#include "TestJson.h"
#include "ToolTestSupport.h"
#include "TwPty.h"
#include "TwSha256.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

struct TFlashCase {
  const char* Name;
  std::vector<std::string> SimOptions;
  size_t ImageSize;
  std::string Result; // the flasher's result line, after "COMn: "
  // Status texts the flasher shows, in this order (others may come between).
  std::vector<std::string> Statuses;
  bool ImageArrives;
  // The watchdog: "Download Timeout" this long after the simulator's line
  // TimeoutFrom (its "download": the "D"; its "stall": block 1 acknowledged).
  const char* TimeoutFrom = nullptr;
  long long TimeoutAfterMs = 0;
  // The first progress line, when it tells the block size (128 in checksum mode).
  const char* FirstProgress = nullptr;
  // Paced: the data blocks take at least this long (the simulator's "file" to
  // its "received").
  long long MinDataMs = 0;
  // What the result line says after Result: the code's meaning, a hint.
  const char* ResultDetail = "";
};

void PrintTo(const TFlashCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwFlashEndToEnd : public TwToolTest, public ::testing::WithParamInterface<TFlashCase> {};

std::optional<size_t> IndexOf(const std::vector<TTwChildProcess::TLine>& Lines,
                              const std::string& Text, size_t From = 0) {
  for (size_t i = From; i < Lines.size(); ++i) {
    if (Lines[i].Text == Text) {
      return i;
    }
  }
  return std::nullopt;
}

TEST_P(TwFlashEndToEnd, RunsTheSequence) {
  const TFlashCase& C = GetParam();
  std::vector<std::string> Options = C.SimOptions;
  Options.push_back("--once");
  TSim& Sim = StartSim(Options);
  ASSERT_FALSE(Sim.Port.empty());
  std::string Image = MakeImage("firmware.bin", C.ImageSize);

  auto Flasher = StartFlasher({"--port", Sim.Port, Image});
  auto Status = Flasher->WaitExit(30000);
  ASSERT_TRUE(Status.has_value()) << "twr52flash did not end";
  std::string Err = Flasher->ErrText() + "simulator:\n" + Transcript(*Sim.Process);
  auto Out = Flasher->OutLines();
  ASSERT_EQ(Out.size(), 1u) << "exit status " << *Status << "\n" << Err;
  EXPECT_EQ(Out[0].Text, Sim.Port + ": " + C.Result + C.ResultDetail) << Err;
  // Standard error ends with the summary.
  ASSERT_FALSE(Flasher->ErrLines().empty());
  EXPECT_EQ(Flasher->ErrLines().back().Text,
            C.Result == "Download Completed"
                ? "1 of 1 board updated"
                : "0 of 1 board updated; failed: " + Sim.Port + " (" + C.Result + ")");
  EXPECT_EQ(*Status, C.Result == "Download Completed" ? 0 : 1) << Err;

  // The window's status texts, in order.
  auto ErrLines = Flasher->ErrLines();
  size_t From = 0;
  for (const std::string& Text : C.Statuses) {
    auto At = IndexOf(ErrLines, Sim.Port + ": " + Text, From);
    ASSERT_TRUE(At.has_value()) << "missing \"" << Text << "\" in\n" << Err;
    From = *At + 1;
  }
  if (C.FirstProgress) {
    auto First = std::find_if(ErrLines.begin(), ErrLines.end(), [](const auto& L) {
      return L.Text.find("% (") != std::string::npos;
    });
    ASSERT_NE(First, ErrLines.end()) << Err;
    EXPECT_EQ(First->Text, Sim.Port + ": " + C.FirstProgress);
  }

  // The simulator heard the sequence: four pings, "D", then after the end "X".
  auto SimStatus = Sim.Process->WaitExit(10000);
  ASSERT_TRUE(SimStatus.has_value());
  EXPECT_EQ(*SimStatus, C.ImageArrives ? 0 : 1);
  auto SimLines = Sim.Process->OutLines();
  std::string SimText;
  for (const auto& L : SimLines) {
    SimText += L.Text + "\n";
  }
  EXPECT_EQ(std::count_if(SimLines.begin(), SimLines.end(),
                          [](const auto& L) { return L.Text == "ping"; }),
            4)
      << SimText;
  auto Download = IndexOf(SimLines, "download");
  auto Reset = IndexOf(SimLines, "reset");
  ASSERT_TRUE(Download && Reset) << SimText;
  EXPECT_LT(*Download, *Reset);
  // "X" goes out 2000 ms after the result (the end, or the watchdog's expiry).
  auto ResultShown = StatusLine(*Flasher, Sim.Port, C.TimeoutFrom ? "Download Timeout" : C.Result);
  ASSERT_TRUE(ResultShown.has_value()) << Err;
  long long ResetAfter = MsBetween(ResultShown->At, SimLines[*Reset].At);
  EXPECT_GT(ResetAfter, 1500) << SimText;
  EXPECT_LT(ResetAfter, 3000) << SimText;

  if (C.TimeoutFrom) {
    auto Mark = IndexOf(SimLines, C.TimeoutFrom);
    ASSERT_TRUE(Mark.has_value()) << SimText;
    long long After = MsBetween(SimLines[*Mark].At, ResultShown->At);
    EXPECT_GT(After, C.TimeoutAfterMs - 500) << SimText << Err;
    EXPECT_LT(After, C.TimeoutAfterMs + 1500) << SimText << Err;
  }

  if (C.MinDataMs > 0) {
    auto Done = std::find_if(SimLines.begin(), SimLines.end(),
                             [](const auto& L) { return L.Text.rfind("received ", 0) == 0; });
    auto FileLine = std::find_if(SimLines.begin(), SimLines.end(),
                                 [](const auto& L) { return L.Text.rfind("file ", 0) == 0; });
    ASSERT_TRUE(FileLine != SimLines.end() && Done != SimLines.end()) << SimText;
    long long Ms = MsBetween(FileLine->At, Done->At);
    EXPECT_GE(Ms, C.MinDataMs) << SimText;
    EXPECT_LT(Ms, C.MinDataMs * 3) << SimText;
  }

  auto Got = Received(*Sim.Process, 0);
  if (C.ImageArrives) {
    ASSERT_TRUE(Got.has_value()) << SimText;
    std::string Sent = ReadFileBytes(Image);
    EXPECT_EQ(Got->Size, static_cast<long long>(Sent.size()));
    EXPECT_EQ(Got->Sha256, TTwSha256::HexOf(Sent.data(), Sent.size()));
    EXPECT_EQ(Got->Path, (Sim.OutDir / "firmware.bin").string());
    EXPECT_TRUE(ReadFileBytes(Got->Path) == Sent) << "received image differs";
  } else {
    EXPECT_FALSE(Got.has_value()) << SimText;
    EXPECT_TRUE(std::any_of(SimLines.begin(), SimLines.end(),
                            [](const auto& L) { return L.Text.rfind("failed ", 0) == 0; }) ||
                C.SimOptions[0] == "--silent")
        << SimText;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwFlashEndToEnd,
    ::testing::Values(
        TFlashCase{"Success",
                   {"--start", "crc"},
                   20000,
                   "Download Completed",
                   {"Download Start", "25% (5120 of 20000 bytes)", "100% (20000 of 20000 bytes)",
                    "Download Completed"},
                   true},
        TFlashCase{"NakBlock2",
                   {"--nak-block", "2"},
                   20000,
                   "Download Completed",
                   {"Download Start", "Download Error (-15,1): block rejected, retrying",
                    "Download Completed"},
                   true},
        TFlashCase{.Name = "CancelAfter1",
                   .SimOptions = {"--cancel-after", "1"},
                   .ImageSize = 20000,
                   .Result = "Download Error (-4)",
                   .Statuses = {"Download Start", "Download Error (-4)"},
                   .ImageArrives = false,
                   .ResultDetail = ": cancelled by the peer"},
        TFlashCase{"StallAfter1",
                   {"--stall-after", "1"},
                   20000,
                   "Download Timeout",
                   {"Download Start", "Download Timeout", "Download Error (-3)"},
                   false,
                   "stall",
                   3000},
        TFlashCase{"StallAfterHeader",
                   {"--stall-after", "0"},
                   20000,
                   "Download Timeout",
                   {"Download Start", "Download Timeout", "Download Error (-3)"},
                   false,
                   "download",
                   7000},
        // Not a byte back from the pings to the watchdog: the port or
        // the cable, more likely than the board.
        TFlashCase{.Name = "Silent",
                   .SimOptions = {"--silent"},
                   .ImageSize = 20000,
                   .Result = "Download Timeout",
                   .Statuses = {"Download Start", "Download Timeout", "Download Error (-3)"},
                   .ImageArrives = false,
                   .TimeoutFrom = "download",
                   .TimeoutAfterMs = 7000,
                   .ResultDetail = ": no reply from the device: check the port and the cable"},
        TFlashCase{"ChecksumStart",
                   {"--start", "nak"},
                   3000,
                   "Download Completed",
                   {"Download Start", "Download Completed"},
                   true,
                   nullptr,
                   0,
                   "25% (768 of 3000 bytes)"},
        TFlashCase{"StreamingStart",
                   {"--start", "g"},
                   50000,
                   "Download Completed",
                   {"Download Start", "Download Completed"},
                   true},
        // Streaming at the line rate: the sender is held back by the
        // line, its blocks keep the watchdog fed; 32 blocks: 2.86 s.
        TFlashCase{"StreamingPaced115200",
                   {"--start", "g", "--baud", "115200"},
                   32768,
                   "Download Completed",
                   {"Download Start", "Download Completed"},
                   true,
                   nullptr,
                   0,
                   nullptr,
                   2500},
        // 16 blocks of 1029 bytes at 11520 bytes a second: 1.43 s.
        TFlashCase{"Paced115200",
                   {"--baud", "115200", "--latency-ms", "16"},
                   16384,
                   "Download Completed",
                   {"Download Start", "Download Completed"},
                   true,
                   nullptr,
                   0,
                   nullptr,
                   1300}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Three simulators, one of them silent: the same image to all three in parallel,
// a result line for each, and a failed run.
TEST_F(TwToolTest, FlashesThreePortsInParallel) {
  TSim& A = StartSim({"--once"});
  TSim& B = StartSim({"--once", "--silent"});
  TSim& C = StartSim({"--once", "--nak-block", "1"});
  ASSERT_FALSE(A.Port.empty() || B.Port.empty() || C.Port.empty());
  std::string Image = MakeImage("board.bin", 30000);
  auto Flasher = StartFlasher({"--port", A.Port, "--port", B.Port, "--port", C.Device, Image});
  auto Status = Flasher->WaitExit(30000);
  ASSERT_TRUE(Status.has_value());
  EXPECT_EQ(*Status, 1);
  std::vector<std::string> Results;
  for (const auto& L : Flasher->OutLines()) {
    Results.push_back(L.Text);
  }
  std::sort(Results.begin(), Results.end());
  std::vector<std::string> Expected = {
      A.Port + ": Download Completed",
      B.Port + ": Download Timeout: no reply from the device: check the port and the cable",
      C.Device + ": Download Completed"};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Results, Expected) << Flasher->ErrText() << "A:\n"
                               << Transcript(*A.Process) << "B:\n"
                               << Transcript(*B.Process) << "C:\n"
                               << Transcript(*C.Process);

  std::string Sent = ReadFileBytes(Image);
  for (TSim* Sim : {&A, &C}) {
    auto Got = Received(*Sim->Process, 5000);
    ASSERT_TRUE(Got.has_value());
    EXPECT_TRUE(ReadFileBytes(Got->Path) == Sent);
    EXPECT_EQ(Sim->Process->WaitExit(5000), 0);
  }
  EXPECT_EQ(B.Process->WaitExit(5000), 1);
  // The parallel sequences did not wait for each other: the good ones were done
  // before the silent one's watchdog.
  auto Done = StatusLine(*Flasher, A.Port, "Download Completed");
  auto Timeout = StatusLine(*Flasher, B.Port, "Download Timeout");
  ASSERT_TRUE(Done && Timeout);
  EXPECT_LT(Done->At, Timeout->At);
}

// A port that the map does not have, or a path that opens nothing, fails on its
// own with the reason; the other ports go on. A relative path is a path.
TEST_F(TwToolTest, FlasherReportsPortsThatCannotBeOpened) {
  TSim& Sim = StartSim({"--once"});
  auto Flasher = StartFlasher({"--port", "COM97", "--port", "tty-x", "--port", "null", "--port",
                               "/dev/null", "--port", Sim.Port, MakeImage("a.bin", 100)});
  EXPECT_EQ(Flasher->WaitExit(30000), 3);
  std::vector<std::string> Results;
  for (const auto& L : Flasher->OutLines()) {
    Results.push_back(L.Text);
  }
  const std::string Here = std::filesystem::current_path().string();
  EXPECT_EQ(Results,
            (std::vector<std::string>{"COM97: COM97 is not in the port list.",
                                      "tty-x: Specified device not found (" + Here + "/tty-x).",
                                      "null: Specified device not found (" + Here + "/null).",
                                      "/dev/null: Error writing dcb (25), Inappropriate ioctl for "
                                      "device.",
                                      Sim.Port + ": Download Completed"}))
      << Flasher->ErrText();
  // After the port's own message, what to do about it.
  EXPECT_TRUE(StatusLine(*Flasher, "/dev/null", "not a serial port")) << Flasher->ErrText();
  EXPECT_TRUE(StatusLine(*Flasher, "null", "did you mean /dev/null?")) << Flasher->ErrText();
  EXPECT_FALSE(StatusLine(*Flasher, "tty-x", "did you mean /dev/tty-x?"));
  EXPECT_TRUE(StatusLine(*Flasher, "tty-x",
                         "no such device: check the name, and that the adapter is plugged in"))
      << Flasher->ErrText();
  EXPECT_EQ(Sim.Process->WaitExit(5000), 0);
}

TEST_F(TwToolTest, HelpAndPortList) {
  for (const char* Tool : {TWR52_FLASH, TWR52_DEVSIM}) {
    TTwChildProcess Help({Tool, "--help"}, Env());
    EXPECT_EQ(Help.WaitExit(5000), 0);
    ASSERT_FALSE(Help.OutLines().empty());
    EXPECT_EQ(Help.OutLines()[0].Text.rfind("Usage: ", 0), 0u);
  }
  TSim& Sim = StartSim({});
  ASSERT_FALSE(Sim.Port.empty());
  auto List = StartFlasher({"--list"});
  EXPECT_EQ(List->WaitExit(5000), 0);
  std::string Device = Sim.Device.substr(5); // relative to /dev
  // The window's entry, then the details on lines of their own.
  const auto Lines = List->OutLines();
  bool Listed = false;
  for (size_t I = 0; I + 1 < Lines.size(); ++I) {
    Listed = Listed || (Lines[I].Text == Sim.Port + " (" + Device + ")" &&
                        Lines[I + 1].Text == "  device " + Sim.Device);
  }
  EXPECT_TRUE(Listed) << Sim.Port << " " << Device;
  // As JSON, one object a line: a pseudo-terminal has no USB identity.
  auto Json = StartFlasher({"--list", "--json"});
  EXPECT_EQ(Json->WaitExit(5000), 0);
  bool InJson = false;
  for (const auto& L : Json->OutLines()) {
    auto Object = ParseFlatJsonObject(L.Text);
    ASSERT_TRUE(Object.has_value()) << L.Text;
    if (std::get<std::string>((*Object)["port"]) == Sim.Port) {
      InJson = true;
      EXPECT_EQ(std::get<std::string>((*Object)["device"]), Sim.Device);
      EXPECT_TRUE(std::holds_alternative<std::nullptr_t>((*Object)["usb_id"]));
      EXPECT_TRUE(std::holds_alternative<std::nullptr_t>((*Object)["by_id"]));
    }
  }
  EXPECT_TRUE(InJson) << Sim.Port;
}

} // namespace

// A receiver that asks for streaming and then takes nothing: the flasher's port
// runs out of room, and the port's message comes before the bare -5.
TEST_F(TwToolTest, FlasherShowsThePortErrorBehindMinusFive) {
  TTwPty Line;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Resume = false, Stop = false;
  std::thread Device([&] {
    enum { stIdle, stAsking, stHeader, stFull, stDraining } State = stIdle;
    size_t HeaderBytes = 0;
    for (;;) {
      if (State == stFull) {
        std::unique_lock Guard(Lock);
        Changed.wait(Guard, [&] { return Resume || Stop; });
        if (Stop) {
          return;
        }
        State = stDraining; // take everything from now on (the "X" of the end)
      }
      {
        std::lock_guard Guard(Lock);
        if (Stop) {
          return;
        }
      }
      pollfd P{Line.MasterFd(), POLLIN, 0};
      if (poll(&P, 1, 250) <= 0) {
        if (State == stAsking) {
          (void)!write(Line.MasterFd(), "G", 1); // again, until the header comes
        }
        continue;
      }
      char Buf[256];
      const size_t Want = State == stHeader     ? 133 - HeaderBytes
                          : State == stDraining ? sizeof Buf
                                                : 1;
      const ssize_t N = read(Line.MasterFd(), Buf, Want);
      for (ssize_t I = 0; I < N; ++I) {
        if (State == stIdle && Buf[I] == 'D') {
          State = stAsking;
        } else if (State == stAsking && Buf[I] == 0x01) {
          State = stHeader;
          HeaderBytes = 1;
        } else if (State == stHeader && ++HeaderBytes == 133) {
          (void)!write(Line.MasterFd(), "G", 1);
          State = stFull;
        }
      }
    }
  });
  auto Flasher = StartFlasher({"--port", Line.SlavePath(), MakeImage("big.bin", 1 << 20)});
  const std::string Port = Line.SlavePath() + ": ";
  auto Error = Flasher->WaitForErrLine(
      [&](const std::string& L) { return L == Port + "Download Error (-5)"; }, 30000);
  {
    std::lock_guard Guard(Lock);
    Resume = true;
  }
  Changed.notify_all();
  auto Status = Flasher->WaitExit(15000);
  {
    std::lock_guard Guard(Lock);
    Stop = true;
  }
  Changed.notify_all();
  Device.join();
  ASSERT_TRUE(Error.has_value()) << Flasher->ErrText();
  EXPECT_EQ(Status, 1);
  std::vector<std::string> Lines;
  for (const auto& L : Flasher->ErrLines()) {
    Lines.push_back(L.Text);
  }
  auto At = std::find(Lines.begin(), Lines.end(), Port + "Download Error (-5)");
  ASSERT_NE(At, Lines.begin());
  EXPECT_EQ(*(At - 1), Port + "Output buffer is full. Please check comm status.")
      << Flasher->ErrText();
  ASSERT_EQ(Flasher->OutLines().size(), 1u);
  EXPECT_EQ(Flasher->OutLines()[0].Text, Port + "Download Error (-5): protocol failure: Output "
                                                "buffer is full. Please check comm status.");
}
