// twr52flash updating N simulated boards at once, each a twr52-devsim paced to
// the same line rate: what share of the line each board gets against what one
// board alone gets, and what the flasher costs (task-clock, context switches,
// CPU migrations, its threads). Each board's data phase is the time from the
// simulator's `file` line (the header taken) to its `received` line (the file
// whole), as this process reads them; its line time is what the blocks take on
// the wire at 10 bits a byte (1029 bytes per 1024-byte block). Printed, not
// asserted.
//
//   twr52_bench_flashscale [--boards 1,8,32] [--baud 115200,921600,3000000]
//                          [--size-kb 256] [--runs 1]
#include "TwChildProcess.h"
#include "YModemBenchProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

// One bad item empties the whole list, which main takes as a usage error: "1,,8", "8x" and "0,8"
// all give {}, while "1,8," still gives {1, 8} because getline finds nothing after the last comma.
std::vector<long> ParseList(const char* Text) {
  std::vector<long> Values;
  std::istringstream In(Text);
  std::string Item;
  while (std::getline(In, Item, ',')) {
    char* End;
    const long N = std::strtol(Item.c_str(), &End, 10);
    // strtol leaves End at the first character it could not read, so anything but the terminator
    // there means trailing text.
    if (Item.empty() || *End || N < 1)
      return {};
    Values.push_back(N);
  }
  return Values;
}

// Taken by value, so sorting leaves the caller's order alone. An even count averages the middle
// two: {0.9, 0.7, 1.0, 0.8} gives 0.85.
double Median(std::vector<double> V) {
  if (V.empty())
    return 0;
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

// The threads of a running process, from its status file; -1 once it has gone.
int ThreadsOf(int Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("Threads:", 0) == 0)
      return std::atoi(Line.c_str() + 8);
  return -1;
}

// A run that stops before the flasher starts returns these defaults.
struct TResult {
  bool Ok = false;
  // Holds only the boards that reported both of their lines, so it can be shorter than the board
  // count.
  std::vector<double> Efficiency; // per board, line time / data phase
  double WholeS = 0;
  TYModemCpu Cpu;
  int Threads = -1;
};

// Starts every simulator, gathers their devices, then times a single flasher process that gets all
// of them; the simulators' own lines give each board's share afterwards.
TResult RunOnce(int Boards, long Baud, const std::string& Image, size_t Size,
                const std::filesystem::path& Folder) {
  TResult R;
  std::filesystem::create_directories(Folder);
  std::vector<std::unique_ptr<TTwChildProcess>> Sims;
  std::vector<std::string> Devices;
  for (int B = 0; B < Boards; ++B) {
    const auto Out = Folder / ("board" + std::to_string(B));
    std::filesystem::create_directories(Out);
    // XDG_CONFIG_HOME points into the run's folder, which keeps the user's own configuration out
    // of the measurement.
    Sims.push_back(std::make_unique<TTwChildProcess>(
        std::vector<std::string>{TWR52_DEVSIM, "--once", "--baud", std::to_string(Baud), "--out",
                                 Out.string()},
        std::map<std::string, std::optional<std::string>>{
            {"XDG_CONFIG_HOME", (Folder / "config").string()}}));
  }
  // Waiting only after all have been launched lets the simulators start up side by side.
  for (auto& Sim : Sims) {
    const auto First = Sim->WaitForLine([](const std::string&) { return true; }, 20000);
    if (!First) {
      std::fprintf(stderr, "a simulator did not start: %s\n", Sim->ErrText().c_str());
      return R;
    }
    // The first line carries two words separated by blanks; the flasher is given the second.
    std::istringstream In(First->Text);
    std::string Port, Device;
    In >> Port >> Device;
    Devices.push_back(Device);
  }
  std::vector<std::string> Argv = {TWR52_FLASH, "-q"};
  for (const auto& D : Devices)
    Argv.insert(Argv.end(), {"--port", D});
  Argv.push_back(Image);
  // Taken before the process is created, so WholeS includes the flasher's start-up.
  const auto Start = TClock::now();
  TYModemBenchProcess Flash(Argv, Folder.string(), -1, (Folder / "flash.log").string());
  // Mid-transfer, every board's file announced: the flasher's threads then.
  for (auto& Sim : Sims)
    Sim->WaitForPrefix("file ", 60000);
  // The waits above ignore their results: a board that stays silent delays this count by up to 60
  // s but does not prevent it.
  R.Threads = ThreadsOf(Flash.Pid());
  const auto Status = Flash.Wait(600000);
  // Read before the simulators are collected below, so their exit adds nothing to the whole time.
  R.WholeS = std::chrono::duration<double>(TClock::now() - Start).count();
  R.Cpu = Flash.Cpu();
  // A partial block counts as a full one. 256 KiB is 256 blocks, and 256 * 1029 * 10 / 115200 is
  // about 22.87 s.
  const double LineS = static_cast<double>((Size + 1023) / 1024) * 1029 * 10 / Baud;
  // An empty Status, from a wait that ran out, compares unequal to 0 and so counts as a failure
  // too.
  bool AllWhole = Status == 0;
  for (auto& Sim : Sims) {
    const auto File = Sim->WaitForPrefix("file ", 1000);
    const auto Received = Sim->WaitForPrefix("received ", 10000);
    Sim->WaitExit(15000);
    // A board without both times fails the run but gives no share; the remaining boards are still
    // measured.
    if (!File || !Received) {
      AllWhole = false;
      continue;
    }
    const double DataS = std::chrono::duration<double>(Received->At - File->At).count();
    // 1.0 would be a line kept full: 22.87 s of wire time in a data phase of 25 s gives about
    // 0.91.
    R.Efficiency.push_back(LineS / DataS);
  }
  if (!AllWhole)
    std::fprintf(stderr, "%d boards at %ld: twr52flash ended with %d; see %s\n", Boards, Baud,
                 Status.value_or(-1), (Folder / "flash.log").c_str());
  R.Ok = AllWhole;
  return R;
}
} // namespace

// Exits with 2 for bad arguments, 1 when the folder cannot be made or a run failed, and 0
// otherwise.
int main(int argc, char** argv) {
  std::vector<long> Boards = {1, 8, 32}, Bauds = {115200, 921600, 3000000};
  long SizeKb = 256, Runs = 1;
  for (int I = 1; I < argc; ++I) {
    // Stays null unless the option takes a list, so both list options share one parsing path.
    std::vector<long>* List = nullptr;
    if (!std::strcmp(argv[I], "--boards"))
      List = &Boards;
    else if (!std::strcmp(argv[I], "--baud"))
      List = &Bauds;
    if (List && I + 1 < argc) {
      *List = ParseList(argv[++I]);
      // Only an accepted value reaches a continue; an unknown option, a missing value or a
      // rejected one falls through to the usage text.
      if (!List->empty())
        continue;
    } else if (!std::strcmp(argv[I], "--size-kb") && I + 1 < argc) {
      // atol gives 0 for text without a leading number, which the check below rejects.
      SizeKb = std::atol(argv[++I]);
      if (SizeKb >= 1)
        continue;
    } else if (!std::strcmp(argv[I], "--runs") && I + 1 < argc) {
      Runs = std::atol(argv[++I]);
      if (Runs >= 1)
        continue;
    }
    std::fprintf(stderr,
                 "usage: %s [--boards 1,8,32] [--baud 115200,921600,3000000] [--size-kb 256] "
                 "[--runs 1]\n",
                 argv[0]);
    return 2;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char Template[] = "/tmp/twr52-flashscale-XXXXXX";
  if (!::mkdtemp(Template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path Folder = Template;
  const std::string Image = (Folder / "image.bin").string();
  const size_t Size = static_cast<size_t>(SizeKb) * 1024;
  {
    // The enclosing block closes the stream, so the image is fully written before a flasher opens
    // it.
    std::ofstream Out(Image, std::ios::binary);
    // The bytes run 7, 138, 13 and so on; 131 is odd, so each 256 bytes hold every value once.
    for (size_t I = 0; I < Size; ++I)
      Out.put(static_cast<char>((I * 131 + 7) & 0xFF));
  }
  std::printf("twr52flash, %ld KiB to N simulated boards at once, %ld run(s) each\n"
              "share of the line: the blocks' wire time / each board's data phase\n",
              SizeKb, Runs);
  std::printf("%9s %6s %8s %8s %8s %8s %10s %9s %9s %8s %7s\n", "baud", "boards", "median",
              "lowest", "highest", "whole", "cpu [ms]", "us/block", "sw/block", "migr/bl",
              "threads");
  bool AllOk = true;
  // Counts on across all rates and board counts, giving each run a folder of its own.
  int Run = 0;
  for (long Baud : Bauds)
    for (long N : Boards) {
      std::vector<double> All, Whole, Cpu, Switches, Migrations;
      int Threads = -1;
      for (long K = 0; K < Runs; ++K) {
        const TResult R = RunOnce(static_cast<int>(N), Baud, Image, Size,
                                  Folder / ("run" + std::to_string(Run++)));
        AllOk = AllOk && R.Ok;
        // Shares are pooled over the runs: 8 boards in 3 runs give up to 24 values for one row.
        All.insert(All.end(), R.Efficiency.begin(), R.Efficiency.end());
        Whole.push_back(R.WholeS);
        // Blocks of all boards together, so the costs are per block sent: 8 boards at 256 KiB make
        // 2048.
        const double Blocks = static_cast<double>(N) * ((Size + 1023) / 1024);
        Cpu.push_back(R.Cpu.TaskMs);
        Switches.push_back(R.Cpu.ContextSwitches / Blocks);
        Migrations.push_back(R.Cpu.Migrations / Blocks);
        Threads = std::max(Threads, R.Threads);
      }
      // With no share at all there is no row, and minmax_element below would have nothing to point
      // at.
      if (All.empty())
        continue;
      const auto [Low, High] = std::minmax_element(All.begin(), All.end());
      const double Blocks = static_cast<double>(N) * ((Size + 1023) / 1024);
      // TaskMs is in milliseconds, hence the 1e3: 512 ms over 2048 blocks is 250 us a block.
      std::printf("%9ld %6ld %7.1f%% %7.1f%% %7.1f%% %7.2fs %10.0f %9.1f %9.2f %8.3f %7d\n", Baud,
                  N, Median(All) * 100, *Low * 100, *High * 100, Median(Whole), Median(Cpu),
                  Median(Cpu) * 1e3 / Blocks, Median(Switches), Median(Migrations), Threads);
      // Shows each row as soon as it is measured, even when the output goes to a pipe.
      std::fflush(stdout);
    }
  std::error_code Ec;
  // The error_code overload reports a failed removal through Ec instead of throwing, so it cannot
  // change the exit code.
  std::filesystem::remove_all(Folder, Ec);
  return AllOk ? 0 : 1;
}
