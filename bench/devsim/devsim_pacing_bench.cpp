// How close twr52-devsim at --baud 115200 comes to the line: a 64 KiB image sent
// by the engine (as the window sends it) through the simulator, the measured time
// against the time its bytes take on a 115200 bit/s line at 10 bits a byte.
// Efficiency counts the payload: 1024 data bytes cost 1029 bytes on the line.
// Printed, not asserted.
//
//   build/bin/twr52_bench_devsim [SIZE]
#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"
#include "TwChildProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::fprintf(stderr, "%s: transfer failed (%d)\n", Run.Label.c_str(), ExitCode);
    return R;
  }
  R.Ok = true;
  R.WholeS = Seconds(*EndAt - *Start);
  R.DataS = Seconds(*LastBlockAt - *FileAt);
  return R;
}

} // namespace

int main(int argc, char** argv) {
  size_t Size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 65536;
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
  const size_t Blocks = (Size + 1023) / 1024;
  // What the payload would take if every 1024 data bytes cost 1029 on the line.
  const double PayloadLineS = Size * (1029.0 / 1024.0) * ByteS;
  const double DataLineS = Blocks * 1029 * ByteS;
  std::printf("%zu bytes (%zu blocks of 1024) through twr52-devsim --baud 115200\n", Size, Blocks);
  std::printf("line time of the data blocks: %.3f s (1029 bytes per 1024 data bytes)\n", DataLineS);
  std::printf("data: header accepted to last block acknowledged, against the blocks' line time;\n"
              "whole: first start request to the end of the batch, against the payload at\n"
              "1029 line bytes per 1024 (%.3f s)\n\n",
              PayloadLineS);
  std::printf("%-26s %10s %10s %11s %10s\n", "run", "data [s]", "whole [s]", "efficiency",
              "payload");
  std::printf("%-26s %10s %10s %11s %10s\n", "", "", "", "(data)", "(whole)");

  TSpEventLoop Loop;
  const std::vector<TRun> Runs = {{"crc, no latency", {}},
                                  {"crc, --latency-ms 16", {"--latency-ms", "16"}},
                                  {"g (streaming)", {"--start", "g"}},
                                  {"nak (128-byte blocks)", {"--start", "nak"}}};
  int Failed = 0;
  for (size_t i = 0; i < Runs.size(); ++i) {
    TResult R = RunOnce(Loop, Runs[i], Image, Folder / std::to_string(i));
    if (!R.Ok) {
      ++Failed;
      continue;
    }
    // Checksum mode: 128-byte blocks of 132 bytes.
    double Line =
        Runs[i].Label.rfind("nak", 0) == 0 ? ((Size + 127) / 128) * 132 * ByteS : DataLineS;
    // Streaming: the sender's last block event comes while the line still holds up to
    // a transmit buffer of bytes, so only the whole transfer says anything.
    if (Runs[i].Label.rfind("g ", 0) == 0) {
      std::printf("%-26s %10s %10.3f %11s %9.1f%%\n", Runs[i].Label.c_str(), "-", R.WholeS, "-",
                  100.0 * PayloadLineS / R.WholeS);
    } else {
      std::printf("%-26s %10.3f %10.3f %10.1f%% %9.1f%%\n", Runs[i].Label.c_str(), R.DataS,
                  R.WholeS, 100.0 * Line / R.DataS, 100.0 * PayloadLineS / R.WholeS);
    }
  }
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
  return Failed == 0 ? 0 : 1;
}
