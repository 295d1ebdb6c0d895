// A paced update over rfc2217:// against the same update on the pseudo-terminal
// directly: twr52flash sends an image to twr52-devsim --baud 115200, once through
// ser2net on 127.0.0.1 and once to the simulator's port, in turns (local remote
// local remote ...), so the machine's drifting load meets both alike. Each pair's
// ratio counts, for the whole run and for the transfer alone ("Download Start" to
// "Download Completed" on the flasher's standard error). Then N boards at once
// through one ser2net. Printed, not asserted.
//
//   build/bin/twr52_bench_netport [--pairs N] [--boards N] [SIZE]
#include "TwChildProcess.h"
#include "TwSer2Net.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Times of one flasher process, which may serve several boards.
struct TTimes {
  bool Ok = false;
  double WholeS = 0;
  double TransferS = 0;
};

double Seconds(TClock::duration D) {
  return std::chrono::duration<double>(D).count();
}

// Process has to stay alive for as long as anything uses Port or Device, so the three travel
// together.
struct TSimulator {
  std::unique_ptr<TTwChildProcess> Process;
  std::string Port, Device;
};

// Index picks the folder for received files. The paired rounds run one simulator at a time and
// reuse 0; the boards at once each need their own.
TSimulator StartSimulator(const fs::path& Folder, int Index) {
  TSimulator Sim;
  const fs::path Out = Folder / ("received" + std::to_string(Index));
  fs::create_directories(Out);
  Sim.Process = std::make_unique<TTwChildProcess>(
      std::vector<std::string>{TWR52_DEVSIM, "--once", "--baud", "115200", "--out", Out.string()},
      std::map<std::string, std::optional<std::string>>{
          {"XDG_CONFIG_HOME", (Folder / "config").string()}});
  // Any line will do: the first one names the port and the device.
  auto First = Sim.Process->WaitForLine([](const std::string&) { return true; }, 10000);
  if (!First)
    throw std::runtime_error("the simulator did not start: " + Sim.Process->ErrText());
  std::istringstream In(First->Text);
  // The local run hands Port to the flasher, while ser2net is given Device to open.
  In >> Sim.Port >> Sim.Device;
  return Sim;
}

// One flasher run over Ports; the transfer times are the slowest board's.
TTimes Flash(const fs::path& Folder, const std::vector<std::string>& Ports,
             const std::string& Image) {
  std::vector<std::string> Argv = {TWR52_FLASH};
  for (const std::string& Port : Ports)
    Argv.insert(Argv.end(), {"--port", Port});
  Argv.push_back(Image);
  TTimes T;
  // Set before the flasher is created, so WholeS covers its start-up, the transfer and its exit.
  const auto Start = TClock::now();
  TTwChildProcess Flasher(Argv, {{"XDG_CONFIG_HOME", (Folder / "config").string()}});
  const auto Status = Flasher.WaitExit(600000);
  T.WholeS = Seconds(TClock::now() - Start);
  // Status is empty when the wait ran out, which counts as a failure like a nonzero exit code.
  T.Ok = Status && *Status == 0;
  if (!T.Ok)
    std::fprintf(stderr, "flasher failed: %s\n", Flasher.ErrText().c_str());
  for (const std::string& Port : Ports) {
    // Both start at the same instant, so a port that reported neither line adds 0 s.
    TClock::time_point Begin{}, End{};
    for (const auto& Line : Flasher.ErrLines()) {
      // The whole line has to match, port included, which tells the boards apart when their
      // messages interleave. If a line repeats, the last one counts.
      if (Line.Text == Port + ": Download Start")
        Begin = Line.At;
      if (Line.Text == Port + ": Download Completed")
        End = Line.At;
    }
    // Boards that took 6.1 s and 6.4 s give 6.4 s.
    T.TransferS = std::max(T.TransferS, Seconds(End - Begin));
  }
  return T;
}

// Sorts its own copy, so the ratios stay in round order for the caller. An even count averages the
// middle two: {1.00, 1.02, 1.04, 1.10} gives 1.03.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty()      ? 0
         : V.size() % 2 ? V[V.size() / 2]
                        : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
  int Pairs = 3, Boards = 32;
  size_t Size = 65536;
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--pairs") && I + 1 < argc)
      Pairs = std::atoi(argv[++I]);
    else if (!std::strcmp(argv[I], "--boards") && I + 1 < argc)
      Boards = std::atoi(argv[++I]);
    else
      Size = static_cast<size_t>(std::atol(argv[I]));
  }
  // mkdtemp replaces the X's in place, so the array must be writable.
  char Template[] = "/tmp/twr52-netbench-XXXXXX";
  if (!mkdtemp(Template))
    return 1;
  const fs::path Folder = Template;
  const std::string Image = (Folder / "image.bin").string();
  {
    // The fixed seed gives the same image on every run of a given size, which keeps separate runs
    // comparable.
    std::mt19937 Random(2217);
    std::string Data(Size, '\0');
    for (char& C : Data)
      C = static_cast<char>(Random());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first flasher reads it.
    std::ofstream(Image, std::ios::binary) << Data;
  }

  // Remote with ser2net's defaults, and without its character delay.
  std::vector<double> WholeRatio[2], TransferRatio[2];
  std::printf("%zu bytes at 115200 bit/s, %d rounds (local; rfc2217:// through ser2net; the "
              "same with chardelay: false)\n",
              Size, Pairs);
  for (int P = 0; P < Pairs; ++P) {
    TTimes Local, Remote[2];
    {
      // Each transfer gets a fresh simulator, since --once is passed to every one. The block ends
      // this one before the remote runs start.
      TSimulator Sim = StartSimulator(Folder, 0);
      Local = Flash(Folder, {Sim.Port}, Image);
    }
    for (int R = 0; R < 2; ++R) {
      TSimulator Sim = StartSimulator(Folder, 0);
      // Index 0 keeps the character delay and index 1 turns it off; the ratio arrays use the same
      // order. Locals are destroyed in reverse, so the server goes before the simulator whose
      // device it was given.
      TTwSer2Net Server(Folder, {{.Device = Sim.Device, .CharDelay = R == 0}});
      Remote[R] = Flash(Folder, {"rfc2217://" + Server.Address(0)}, Image);
    }
    // One failed transfer ends the benchmark, because a ratio needs both of its times from the
    // same round.
    if (!Local.Ok || !Remote[0].Ok || !Remote[1].Ok)
      return 1;
    std::printf("round %d: local %.3f s (transfer %.3f s)", P + 1, Local.WholeS, Local.TransferS);
    for (int R = 0; R < 2; ++R) {
      std::printf("; remote%s %.3f s (transfer %.3f s) %.4fx/%.4fx", R ? " no chardelay" : "",
                  Remote[R].WholeS, Remote[R].TransferS, Remote[R].WholeS / Local.WholeS,
                  Remote[R].TransferS / Local.TransferS);
      // Dividing within the round cancels load that slowed both runs alike: 6.3 s remote against
      // 6.0 s local counts as 1.05.
      WholeRatio[R].push_back(Remote[R].WholeS / Local.WholeS);
      TransferRatio[R].push_back(Remote[R].TransferS / Local.TransferS);
    }
    std::printf("\n");
    // Makes each round visible when it finishes, also through a pipe.
    std::fflush(stdout);
  }
  for (int R = 0; R < 2; ++R)
    std::printf("median remote/local%s: whole run %.4fx (%.4f-%.4f), transfer %.4fx "
                "(%.4f-%.4f)\n",
                R ? " (chardelay: false)" : "", Median(WholeRatio[R]),
                *std::min_element(WholeRatio[R].begin(), WholeRatio[R].end()),
                *std::max_element(WholeRatio[R].begin(), WholeRatio[R].end()),
                Median(TransferRatio[R]),
                *std::min_element(TransferRatio[R].begin(), TransferRatio[R].end()),
                *std::max_element(TransferRatio[R].begin(), TransferRatio[R].end()));

  // --boards 0 leaves this part out.
  if (Boards > 0) {
    // Declared ahead of the server and kept to the end of the block, so every simulator outlives
    // both the flasher and ser2net.
    std::vector<TSimulator> Sims;
    std::vector<TTwSer2NetLine> Lines;
    for (int I = 0; I < Boards; ++I) {
      Sims.push_back(StartSimulator(Folder, I));
      Lines.push_back({.Device = Sims.back().Device});
    }
    TTwSer2Net Server(Folder, Lines);
    std::vector<std::string> Ports;
    for (int I = 0; I < Boards; ++I)
      Ports.push_back("rfc2217://" + Server.Address(static_cast<size_t>(I)));
    // A single flasher process drives all the ports, so WholeS spans the whole group.
    const TTimes All = Flash(Folder, Ports, Image);
    std::printf("%d boards through one ser2net: %s in %.3f s, slowest transfer %.3f s\n", Boards,
                All.Ok ? "all completed" : "FAILED", All.WholeS, All.TransferS);
  }
  std::error_code Ec;
  // With an error_code a failed clean-up does not throw.
  fs::remove_all(Folder, Ec);
  return 0;
}
