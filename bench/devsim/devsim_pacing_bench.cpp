// How close twr52-devsim at --baud 115200 comes to the line: a 64 KiB image sent
// by the engine (with the window's port settings, and with twr52ymodem's) through
// the simulator, the measured time
// against the time its bytes take on a 115200 bit/s line at 10 bits a byte.
// Efficiency counts the payload: 1024 data bytes cost 1029 bytes on the line;
// against the stop-and-wait bound it counts what a sender loses beyond the line
// and the simulated device's turnaround. Printed, not asserted.
//
// The machine's load drifts and one run of a mode says little: with --runs N each
// mode runs N times, the modes taking turns (A B C ... A B C ...), and each row
// shows the medians of its runs and, for the data against the bound, the spread.
//
//   build/bin/twr52_bench_devsim [--runs N] [SIZE]
#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"
#include "TwChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TRun {
  std::string Label;
  std::vector<std::string> SimOptions;
  // twr52ymodem's port settings (direct writes, received data handed to the
  // engine on the port's thread) instead of the window's.
  bool ToolSettings = false;
};

struct TResult {
  bool Ok = false;
  double WholeS = 0; // Execute to the end of the batch
  double DataS = 0;  // header accepted to the last data block acknowledged
};

double Seconds(TClock::duration D) {
  return std::chrono::duration<double>(D).count();
}

TResult RunOnce(TSpEventLoop& Loop, const TRun& Run, const std::string& Image,
                const std::filesystem::path& Folder) {
  TResult R;
  std::vector<std::string> Argv = {TWR52_DEVSIM, "--once", "--baud",
                                   "115200",     "--out",  (Folder / "received").string()};
  Argv.insert(Argv.end(), Run.SimOptions.begin(), Run.SimOptions.end());
  std::filesystem::create_directories(Folder / "received");
  TTwChildProcess Sim(Argv, {{"XDG_CONFIG_HOME", (Folder / "config").string()}});
  auto First = Sim.WaitForLine([](const std::string&) { return true; }, 10000);
  if (!First) {
    std::fprintf(stderr, "the simulator did not start: %s\n", Sim.ErrText().c_str());
    return R;
  }
  std::istringstream In(First->Text);
  std::string Port, Device;
  In >> Port >> Device;

  TSpComm Comm;
  Comm.DeviceName = Device;
  Comm.Baudrate = br115200;
  Comm.DirectWrite = Run.ToolSettings;
  Comm.SyncThreads = !Run.ToolSettings;
  Comm.Open();
  TSpYModem YModem;
  YModem.SetComm(&Comm);
  std::optional<TClock::time_point> Start, FileAt, LastBlockAt, EndAt;
  int32_t ExitCode = -100;
  YModem.OnFileInfo = [&](TObject*, const std::string&, int32_t) { FileAt = TClock::now(); };
  YModem.OnPacketEvent = [&](TObject*, int32_t, int32_t) { LastBlockAt = TClock::now(); };
  YModem.OnError = [&](TObject*, int32_t Code, int32_t Count) {
    std::fprintf(stderr, "%s: error %d (%d so far)\n", Run.Label.c_str(), Code, Count);
  };
  YModem.OnTransferEnd = [&](TObject*, int32_t Code) {
    EndAt = TClock::now();
    ExitCode = Code;
  };
  // "D" must be on the line before Execute purges the port; the clock starts with
  // the device's first start request after that.
  Comm.OnRxBuf = [&](TObject*, const uint8_t*, int) {
    if (!Start && YModem.IsActive()) {
      Start = TClock::now();
    }
  };
  Comm.WriteText("D");
  if (!Sim.WaitForPrefix("download", 5000)) {
    std::fprintf(stderr, "%s: the simulator did not take \"D\"\n", Run.Label.c_str());
    return R;
  }
  YModem.Files().Add(Image);
  YModem.SetMode(tmUpload);
  YModem.Execute();
  Loop.RunUntil([&] { return EndAt.has_value(); }, 60000);
  Comm.WriteText("X");
  Sim.WaitExit(5000);
  Comm.Close();
  if (ExitCode != 0 || !Start || !FileAt || !LastBlockAt) {
    std::fprintf(stderr, "%s: transfer failed (%d) %s\n", Run.Label.c_str(), ExitCode,
                 YModem.FailureText().c_str());
    return R;
  }
  R.Ok = true;
  R.WholeS = Seconds(*EndAt - *Start);
  R.DataS = Seconds(*LastBlockAt - *FileAt);
  return R;
}

} // namespace

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

int main(int argc, char** argv) {
  size_t Size = 65536;
  int Runs = 1;
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--runs") && I + 1 < argc) {
      Runs = std::max(1, std::atoi(argv[++I]));
    } else if (argv[I][0] != '-' && std::strtoul(argv[I], nullptr, 10) > 0) {
      Size = std::strtoul(argv[I], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [SIZE]\n", argv[0]);
      return 2;
    }
  }
  char Template[] = "/tmp/twr52bench-XXXXXX";
  if (!mkdtemp(Template)) {
    return 1;
  }
  std::filesystem::path Folder = Template;
  std::string Image = (Folder / "image.bin").string();
  {
    std::ofstream Out(Image, std::ios::binary);
    for (size_t i = 0; i < Size; ++i) {
      Out.put(static_cast<char>((i * 131 + i / 7) & 0xFF));
    }
  }
  const double ByteS = 10.0 / 115200;
  // What the payload would take if every 1024 data bytes cost 1029 on the line.
  const double PayloadLineS = Size * (1029.0 / 1024.0) * ByteS;
  std::printf("%zu bytes through twr52-devsim --baud 115200 (10 bits a byte, %.1f us), %d run(s) "
              "of each mode\n",
              Size, ByteS * 1e6, Runs);
  std::printf(
      "data: header accepted to the last block acknowledged; whole: the first start request\n"
      "to the end of the batch.\n"
      "line: against the frames' line time (data) or the payload at 1029 line bytes per 1024\n"
      "(whole, %.3f s).\n"
      "bound: against stop and wait, every byte both ways at the line rate plus the\n"
      "simulator's turnaround (--latency-ms) for each reply the sender waits for: what no\n"
      "sender can beat on this line.\n\n",
      PayloadLineS);
  std::printf("%-24s %9s %9s %8s %8s %8s %8s %10s\n", "run", "data [s]", "whole [s]", "data",
              "data", "whole", "whole", "excess per");
  std::printf("%-24s %9s %9s %8s %8s %8s %8s %10s%s\n", "", "", "", "/line", "/bound", "/line",
              "/bound", "block [us]", Runs > 1 ? "   spread of data/bound" : "");

  struct TMode {
    TRun Run;
    int LatencyMs;
    int BlockData;  // data bytes per block
    int FrameBytes; // bytes per block on the line
    bool Streaming; // no acknowledgements
  };
  const std::vector<TMode> Modes = {
      {{"crc", {}}, 0, 1024, 1029, false},
      {{"crc, tool settings", {}, true}, 0, 1024, 1029, false},
      {{"crc, --latency-ms 16", {"--latency-ms", "16"}}, 16, 1024, 1029, false},
      {{"g (streaming)", {"--start", "g"}}, 0, 1024, 1029, true},
      {{"nak (128-byte blocks)", {"--start", "nak"}}, 0, 128, 132, false},
      {{"nak, tool settings", {"--start", "nak"}, true}, 0, 128, 132, false}};
  TSpEventLoop Loop;
  int Failed = 0;
  // The modes take turns, so a change of the machine's load meets all of them.
  std::vector<std::vector<TResult>> Results(Modes.size());
  for (int Round = 0; Round < Runs; ++Round) {
    for (size_t i = 0; i < Modes.size(); ++i) {
      const std::string Name = std::to_string(Round) + "-" + std::to_string(i);
      TResult R = RunOnce(Loop, Modes[i].Run, Image, Folder / Name);
      if (!R.Ok) {
        ++Failed;
        continue;
      }
      Results[i].push_back(R);
    }
  }
  for (size_t i = 0; i < Modes.size(); ++i) {
    const TMode& M = Modes[i];
    if (Results[i].empty()) {
      continue;
    }
    std::vector<double> Data, Whole;
    for (const TResult& R : Results[i]) {
      Data.push_back(R.DataS);
      Whole.push_back(R.WholeS);
    }
    const double DataS = Median(Data), WholeS = Median(Whole);
    const double Blocks = static_cast<double>((Size + M.BlockData - 1) / M.BlockData);
    const double LatencyS = M.LatencyMs / 1000.0;
    // The header and the end-of-batch block are 128-byte frames.
    const double Small = M.FrameBytes == 132 ? 132 : 133;
    if (M.Streaming) {
      // The sender's end comes while the line still holds its last bytes, so only
      // the whole batch against the line says anything.
      std::printf("%-24s %9s %9.3f %8s %8s %7.1f%% %8s %10s\n", M.Run.Label.c_str(), "-", WholeS,
                  "-", "-", 100.0 * PayloadLineS / WholeS, "-", "-");
      continue;
    }
    // Data: the start request for the data, then each frame and its ACK.
    const double DataLine = Blocks * M.FrameBytes * ByteS;
    const double DataBound = (1 + Blocks * (M.FrameBytes + 1)) * ByteS + Blocks * LatencyS;
    // Whole: header, ACK and start request, the blocks, EOT, ACK and start
    // request, the end-of-batch block and its ACK.
    const double WholeBound =
        (Small + 2 + Blocks * (M.FrameBytes + 1) + 1 + 2 + Small + 1) * ByteS +
        (Blocks + 3) * LatencyS;
    std::printf("%-24s %9.3f %9.3f %7.1f%% %7.1f%% %7.1f%% %7.1f%% %10.0f", M.Run.Label.c_str(),
                DataS, WholeS, 100.0 * DataLine / DataS, 100.0 * DataBound / DataS,
                100.0 * PayloadLineS / WholeS, 100.0 * WholeBound / WholeS,
                1e6 * (DataS - DataBound) / Blocks);
    if (Data.size() > 1) {
      const auto [Fast, Slow] = std::minmax_element(Data.begin(), Data.end());
      std::printf("   %.1f..%.1f%%", 100.0 * DataBound / *Slow, 100.0 * DataBound / *Fast);
    }
    std::printf("\n");
  }
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
  return Failed == 0 ? 0 : 1;
}
