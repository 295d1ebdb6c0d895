// twr52ymodem against lrzsz over a pty pair, as a user runs them: whole program
// runs, from the start of the processes to the end of both, each transfer checked
// byte for byte. Upload: `twr52ymodem send`, `sb -k` and the reference sender,
// each into rb; download: `twr52ymodem receive` and rb, each from `sb -k`.
//
// Every run has the same shape: the sender straight on the pty's slave, the
// receiver behind the one relay on its master (YModemBenchRelay.h), so no program
// under test has a hop the program it is compared with lacks. The data phase
// (block 1 to the sender's first EOT) is timed where the sender's bytes pass the
// relay into the receiver. The program under test (the sender of an upload, the
// receiver of a download) is counted by the kernel: task-clock, context switches
// and CPU migrations of all its threads, per 1024 bytes of data.
//
// The machine is shared and its load drifts, so the programs run in rounds, one
// right after the other (A B [R] A B [R] ...), and what counts is the ratio within
// each round: the median of the ratios and their spread. Per megabyte: the data
// phases divided by the size, and, for comparison with older figures, the
// difference of the largest and the smallest size's whole runs. Printed, not
// asserted.
//
//   twr52_bench_ymodem [--pairs N] [--sizes-mb 1,8] [--upload|--download] [--128] [--reference]
#include "LrzszPeer.h"
#include "SpTestPty.h"
#include "TestData.h"
#include "YModemBenchProcess.h"
#include "YModemBenchRelay.h"
#include "YModemDataPhase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

std::string Sb, Rb;
bool OneK = true;
bool WithReference = false;

enum TProgram { pOurs, pLrzsz, pReference };

struct TRun {
  double Seconds = -1;
  double DataSeconds = -1; // block 1 to the EOT, where it passes the relay
  TYModemCpu Cpu;          // of the program under test
  bool Ok = false;
};

bool SameFile(const std::string& A, const std::string& B) {
  return PathExists(A) && PathExists(B) && ReadFile(A) == ReadFile(B);
}

void Fresh(const std::string& Folder) {
  RemoveTree(Folder);
  ::mkdir(Folder.c_str(), 0700);
}

std::string FolderOf(const std::string& Path) {
  return Path.substr(0, Path.rfind('/'));
}

std::vector<std::string> SbArgs(const std::string& File) {
  std::vector<std::string> Argv = {Sb};
  if (OneK)
    Argv.push_back("-k");
  Argv.push_back(File);
  return Argv;
}

// The receiver's end of the relay: rb's socket, or the pty our receiver opens.
struct TReceiverEnd {
  std::unique_ptr<TSpTestPty> Pty;
  int Socket[2] = {-1, -1};
  explicit TReceiverEnd(bool Ours) {
    if (Ours)
      Pty = std::make_unique<TSpTestPty>();
    else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Socket) != 0)
      throw std::runtime_error("socketpair failed");
  }
  ~TReceiverEnd() {
    for (int Fd : Socket)
      if (Fd >= 0)
        ::close(Fd);
  }
  int RelayFd() const { return Pty ? Pty->MasterFd() : Socket[0]; }
  int ProgramFd() const { return Pty ? -1 : Socket[1]; }
};

// One transfer of File: Sender on the line's slave, Receiver behind the relay.
TRun Transfer(TProgram Sender, TProgram Receiver, const std::string& File, const std::string& Rx) {
  Fresh(Rx);
  const bool Upload = Receiver == pLrzsz && Sender != pLrzsz;
  const std::string Logs = FolderOf(Rx);
  TSpTestPty Line;
  TReceiverEnd End(Receiver == pOurs);
  TYModemDataPhase Phase;
  TRun R;
  std::optional<int> SenderStatus, ReceiverStatus;
  std::unique_ptr<TYModemBenchProcess> Tx, Rcv;
  {
    TYModemBenchRelay Relay(Line.MasterFd(), End.RelayFd(), [&Phase](const char* B, size_t N) {
      Phase.Feed(std::string(B, N), TClock::now());
    });
    const auto Start = TClock::now();
    if (Receiver == pOurs)
      Rcv = std::make_unique<TYModemBenchProcess>(
          std::vector<std::string>{TWR52_YMODEM_TOOL, "receive", "--port", End.Pty->SlavePath(),
                                   "--dir", Rx},
          Logs, -1, Logs + "/receiver.log");
    else
      Rcv = std::make_unique<TYModemBenchProcess>(std::vector<std::string>{Rb}, Rx, End.ProgramFd(),
                                                  Logs + "/receiver.log");
    if (Sender == pOurs)
      Tx = std::make_unique<TYModemBenchProcess>(
          std::vector<std::string>{TWR52_YMODEM_TOOL, "send", "--port", Line.SlavePath(), File},
          Logs, -1, Logs + "/sender.log");
    else if (Sender == pReference)
      Tx = std::make_unique<TYModemBenchProcess>(
          std::vector<std::string>{TWR52_YMODEM_REFERENCE, Line.SlavePath(), File}, Logs, -1,
          Logs + "/sender.log");
    else
      Tx = std::make_unique<TYModemBenchProcess>(SbArgs(File), FolderOf(File), Line.SlaveFd(),
                                                 Logs + "/sender.log");
    SenderStatus = Tx->Wait(600000);
    ReceiverStatus = Rcv->Wait(30000);
    R.Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
  } // the relay has stopped: Phase is no longer fed
  R.Cpu = (Upload ? Tx : Rcv)->Cpu();
  const auto Data = Phase.Seconds();
  R.Ok = SenderStatus == 0 && ReceiverStatus == 0 && SameFile(File, Rx + "/bench.bin") &&
         Data.has_value();
  if (Data)
    R.DataSeconds = *Data;
  if (!R.Ok)
    std::fprintf(stderr, "sender %d, receiver %d: see %s/sender.log, receiver.log\n",
                 SenderStatus.value_or(-1), ReceiverStatus.value_or(-1), Logs.c_str());
  return R;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

// One row: the figures of A and B, round by round.
struct TSeries {
  std::vector<double> Ours, Theirs;
  void Add(double A, double B) {
    Ours.push_back(A);
    Theirs.push_back(B);
  }
  void Print(const char* Comparison, const std::string& Size,
             const char* Format = "%9.3f %10.3f") const {
    std::vector<double> Ratios;
    for (size_t I = 0; I < Ours.size(); ++I)
      Ratios.push_back(Ours[I] / Theirs[I]);
    if (Ratios.empty())
      return;
    const auto [Low, High] = std::minmax_element(Ratios.begin(), Ratios.end());
    std::printf("%-16s %-18s ", Comparison, Size.c_str());
    std::printf(Format, Median(Ours), Median(Theirs));
    std::printf(" %8.3f   %.3f..%.3f\n", Median(Ratios), *Low, *High);
  }
};

std::vector<int> ParseSizes(const char* Text) {
  std::vector<int> Sizes;
  for (const char* P = Text; *P;) {
    char* End;
    const long N = std::strtol(P, &End, 10);
    if (End == P || N < 1 || N > 1024)
      return {};
    Sizes.push_back(static_cast<int>(N));
    P = *End == ',' ? End + 1 : End;
    if (*End && *End != ',')
      return {};
  }
  return Sizes;
}

// What the program under test cost per 1024 bytes of data, of each run.
struct TCpuSeries {
  std::vector<double> TaskUs, Switches, Migrations;
  void Add(const TYModemCpu& Cpu, double Kib) {
    TaskUs.push_back(Cpu.TaskMs * 1e3 / Kib);
    Switches.push_back(Cpu.ContextSwitches / Kib);
    if (Cpu.Migrations >= 0)
      Migrations.push_back(Cpu.Migrations / Kib);
  }
};
} // namespace

int main(int argc, char** argv) {
  int Pairs = 5;
  int FirstDirection = 0, LastDirection = 1; // 0 upload, 1 download
  std::vector<int> Sizes = {1, 8};
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--pairs") && I + 1 < argc)
      Pairs = std::max(1, std::atoi(argv[++I]));
    else if (!std::strcmp(argv[I], "--sizes-mb") && I + 1 < argc)
      Sizes = ParseSizes(argv[++I]);
    else if (!std::strcmp(argv[I], "--upload"))
      LastDirection = 0;
    else if (!std::strcmp(argv[I], "--download"))
      FirstDirection = 1;
    else if (!std::strcmp(argv[I], "--128"))
      OneK = false;
    else if (!std::strcmp(argv[I], "--reference"))
      WithReference = true;
    else
      Sizes.clear();
    if (Sizes.empty()) {
      std::fprintf(stderr,
                   "usage: %s [--pairs N] [--sizes-mb 1,8] [--upload|--download] [--128] "
                   "[--reference]\n",
                   argv[0]);
      return 2;
    }
  }
  Sb = FindLrzsz("sb");
  Rb = FindLrzsz("rb");
  if (Sb.empty() || Rb.empty()) {
    std::fprintf(stderr, "lrzsz (sb, rb) is not installed\n");
    return 2;
  }
  const std::string Dir = MakeTempDir();
  const std::string Rx = Dir + "/rx";
  std::vector<std::string> Files;
  for (int Mb : Sizes) {
    Files.push_back(Dir + "/src" + std::to_string(Mb));
    ::mkdir(Files.back().c_str(), 0700);
    Files.back() += "/bench.bin";
    WriteFile(Files.back(), PatternBytes(static_cast<size_t>(Mb) << 20, 42));
  }
  std::printf("twr52ymodem against lrzsz over a pty pair, %d round(s), sb %s\n"
              "every sender straight on the pty, every receiver behind the same relay\n",
              Pairs, OneK ? "-k (1024-byte blocks)" : "(128-byte blocks)");
  std::fflush(stdout);

  enum { cUpload, cDownload, cReferenceSb, cOursReference, cCount };
  const char* const Names[cCount] = {"upload ours/sb", "download ours/rb", "upload ref/sb",
                                     "upload ours/ref"};
  std::vector<std::vector<TSeries>> Series(cCount, std::vector<TSeries>(Sizes.size()));
  std::vector<std::vector<TSeries>> DataPerMb = Series;
  // CPU of the program under test, by program and size.
  enum { kOursSend, kSb, kReference, kOursReceive, kRb, kCpuCount };
  const char* const CpuNames[kCpuCount] = {"twr52ymodem send", "sb", "reference sender",
                                           "twr52ymodem receive", "rb"};
  std::vector<std::vector<TCpuSeries>> Cpu(kCpuCount, std::vector<TCpuSeries>(Sizes.size()));
  bool AllOk = true;
  for (int Round = 0; Round < Pairs; ++Round)
    for (int Direction = FirstDirection; Direction <= LastDirection; ++Direction)
      for (size_t S = 0; S < Sizes.size(); ++S) {
        const bool Upload = Direction == 0;
        const bool Reference = Upload && WithReference;
        const std::string& File = Files[S];
        const TRun A =
            Upload ? Transfer(pOurs, pLrzsz, File, Rx) : Transfer(pLrzsz, pOurs, File, Rx);
        const TRun B = Transfer(pLrzsz, pLrzsz, File, Rx);
        const TRun R = Reference ? Transfer(pReference, pLrzsz, File, Rx) : TRun{0, 0, {}, true};
        if (!A.Ok || !B.Ok || !R.Ok) {
          std::printf("round %d, %s %d MB: %s FAILED\n", Round + 1, Upload ? "upload" : "download",
                      Sizes[S],
                      !A.Ok   ? "ours"
                      : !B.Ok ? "lrzsz"
                              : "reference");
          AllOk = false;
          continue;
        }
        const double Mb = Sizes[S], Kib = Mb * 1024;
        Series[Direction][S].Add(A.Seconds, B.Seconds);
        DataPerMb[Direction][S].Add(A.DataSeconds / Mb, B.DataSeconds / Mb);
        Cpu[Upload ? kOursSend : kOursReceive][S].Add(A.Cpu, Kib);
        Cpu[Upload ? kSb : kRb][S].Add(B.Cpu, Kib);
        if (Reference) {
          Series[cReferenceSb][S].Add(R.Seconds, B.Seconds);
          Series[cOursReference][S].Add(A.Seconds, R.Seconds);
          DataPerMb[cReferenceSb][S].Add(R.DataSeconds / Mb, B.DataSeconds / Mb);
          DataPerMb[cOursReference][S].Add(A.DataSeconds / Mb, R.DataSeconds / Mb);
          Cpu[kReference][S].Add(R.Cpu, Kib);
        }
      }

  std::printf("\nA / B: upload twr52ymodem send / sb, download twr52ymodem receive / rb%s\n",
              WithReference ? ";\nref/sb the reference sender / sb, ours/ref twr52ymodem send / "
                              "the reference sender"
                            : "");
  std::printf("data N: the data phase of the N MB runs (block 1 to the first EOT, where the\n"
              "sender's bytes pass the relay) per MB; data all: those of every size together\n");
  std::printf("%-16s %-18s %9s %10s %8s   %s\n", "comparison", "size", "A [s]", "B [s]", "ratio",
              "spread of the ratios");
  for (int C = 0; C < cCount; ++C) {
    if (Series[C].front().Ours.empty())
      continue;
    for (size_t S = 0; S < Sizes.size(); ++S)
      Series[C][S].Print(Names[C], "whole " + std::to_string(Sizes[S]) + " MB");
    TSeries AllSizes;
    for (size_t S = 0; S < Sizes.size(); ++S) {
      const TSeries& Data = DataPerMb[C][S];
      Data.Print(Names[C], "per MB, data " + std::to_string(Sizes[S]));
      for (size_t I = 0; I < Data.Ours.size(); ++I)
        AllSizes.Add(Data.Ours[I], Data.Theirs[I]);
    }
    if (Sizes.size() >= 2)
      AllSizes.Print(Names[C], "per MB, data all");
    // Per megabyte as the difference of the largest and the smallest size's runs.
    const TSeries& Small = Series[C].front();
    const TSeries& Large = Series[C].back();
    if (Sizes.size() >= 2 && Small.Ours.size() == Large.Ours.size()) {
      const double Mb = Sizes.back() - Sizes.front();
      TSeries PerMb;
      for (size_t I = 0; I < Small.Ours.size(); ++I)
        PerMb.Add((Large.Ours[I] - Small.Ours[I]) / Mb, (Large.Theirs[I] - Small.Theirs[I]) / Mb);
      PerMb.Print(Names[C], "per MB (" + std::to_string(Sizes.back()) + "-" +
                                std::to_string(Sizes.front()) + ")");
    }
  }

  std::printf(
      "\nCPU of the program under test per 1024 bytes of data, median of the rounds\n"
      "(task-clock and context switches of all its threads, CPU migrations; perf counters)\n");
  std::printf("%-20s %-6s %12s %12s %12s\n", "program", "size", "task [us]", "switches",
              "migrations");
  for (int P = 0; P < kCpuCount; ++P)
    for (size_t S = 0; S < Sizes.size(); ++S) {
      const TCpuSeries& C = Cpu[P][S];
      if (C.TaskUs.empty())
        continue;
      std::printf("%-20s %-6s %12.1f %12.2f ", CpuNames[P],
                  (std::to_string(Sizes[S]) + " MB").c_str(), Median(C.TaskUs), Median(C.Switches));
      if (C.Migrations.empty())
        std::printf("%12s\n", "-");
      else
        std::printf("%12.3f\n", Median(C.Migrations));
    }
  // The same as ratios, round by round.
  const struct {
    int A, B;
    const char* Name;
  } CpuPairs[] = {{kOursSend, kSb, "send ours/sb"},
                  {kOursSend, kReference, "send ours/ref"},
                  {kReference, kSb, "send ref/sb"},
                  {kOursReceive, kRb, "receive ours/rb"}};
  for (const auto& Pair : CpuPairs)
    for (size_t S = 0; S < Sizes.size(); ++S) {
      const TCpuSeries &A = Cpu[Pair.A][S], &B = Cpu[Pair.B][S];
      if (A.TaskUs.empty() || A.TaskUs.size() != B.TaskUs.size())
        continue;
      TSeries Task;
      for (size_t I = 0; I < A.TaskUs.size(); ++I)
        Task.Add(A.TaskUs[I], B.TaskUs[I]);
      Task.Print(Pair.Name, "task/KiB, " + std::to_string(Sizes[S]) + " MB", "%9.1f %10.1f");
    }
  std::fflush(stdout);
  RemoveTree(Dir);
  return AllOk ? 0 : 1;
}
