// twr52ymodem against lrzsz over a pty pair, as a user runs them: whole program
// runs, from the start of the processes to the end of both. Upload: `twr52ymodem
// send` against `sb -k`, both into `rb`; download: `twr52ymodem receive` against
// `rb`, both from `sb -k`. lrzsz runs behind a socket relay on its end of the pty
// (see LrzszPeer.h); our tool opens the pty's slave as it opens a serial port.
//
// The machine is shared and its load drifts, so the two programs run in pairs,
// ours then lrzsz's, one pair after the other (A B A B ...), and what counts is
// the ratio within each pair: the median of the pair ratios and their spread.
// Per megabyte: in each round (A B at 1 MB, then A B at 8 MB) the ratio of the
// differences, which takes out what a run costs whatever its size (rb's own
// waits, the start of the programs). Each transfer is checked byte for byte.
// Printed, not asserted.
//
// --reference adds a third upload run to each round: the minimal single-threaded
// sender (YModemReferenceSender.cpp) with the same bytes on the line as ours, the
// floor for any sender against rb here. Its rows: reference / sb and ours /
// reference, pair by pair in the same rounds.
//
//   twr52_bench_ymodem [--pairs N] [--sizes-mb 1,8] [--upload|--download] [--128] [--reference]
#include "LrzszPeer.h"
#include "SpTestPty.h"
#include "TestData.h"
#include "TwChildProcess.h"
#include "YModemDataPhase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

std::string Sb, Rb;
bool OneK = true;
bool WithReference = false;

struct TRun {
  double Seconds = -1;
  double DataSeconds = -1; // block 1 to the EOT, on the sender's stream
  bool Ok = false;
};

// Feeds Phase with the bytes a relay passes, as they pass.
TLrzszPeer::TTamper Watch(TYModemDataPhase& Phase) {
  return [&Phase](std::string& Bytes) { Phase.Feed(Bytes, TClock::now()); };
}

// The run's data phase; false when the stream had no block 1 or no EOT.
bool TakeDataPhase(const TYModemDataPhase& Phase, TRun& R) {
  const auto Seconds = Phase.Seconds();
  if (Seconds)
    R.DataSeconds = *Seconds;
  return Seconds.has_value();
}

bool SameFile(const std::string& A, const std::string& B) {
  return PathExists(A) && PathExists(B) && ReadFile(A) == ReadFile(B);
}

void Fresh(const std::string& Folder) {
  RemoveTree(Folder);
  ::mkdir(Folder.c_str(), 0700);
}

std::vector<std::string> SbArgs(const std::string& File) {
  std::vector<std::string> Argv = {Sb};
  if (OneK)
    Argv.push_back("-k");
  Argv.push_back(File);
  return Argv;
}

double Since(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

// twr52ymodem (or, with Reference, the reference sender) on the pty's slave,
// lrzsz's PeerArgv behind a relay on its master. The data phase is taken where
// the sender's bytes pass the relay: sb's on their way out (download), or the
// sender's on their way into rb (upload), as in Lrzsz below.
TRun Ours(bool Upload, const std::string& File, const std::string& Rx,
          const std::vector<std::string>& PeerArgv, bool Reference = false) {
  Fresh(Rx);
  TSpTestPty Line;
  std::vector<std::string> Argv = {TWR52_YMODEM_TOOL, Upload ? "send" : "receive", "--port",
                                   Line.SlavePath()};
  if (Reference)
    Argv = {TWR52_YMODEM_REFERENCE, Line.SlavePath()};
  if (Upload)
    Argv.push_back(File);
  else
    Argv.insert(Argv.end(), {"--dir", Rx});
  TRun R;
  TYModemDataPhase Phase;
  std::optional<int> ToolStatus;
  int PeerStatus;
  std::string ToolErr;
  {
    const auto Start = TClock::now();
    TTwChildProcess Tool(Argv);
    TLrzszPeer Peer(Line.MasterFd(), PeerArgv, Upload ? Rx : Rx + "/..", Rx + "/../peer.log",
                    Upload ? Watch(Phase) : TLrzszPeer::TTamper(),
                    Upload ? TLrzszPeer::TTamper() : Watch(Phase));
    ToolStatus = Tool.WaitExit(600000);
    PeerStatus = Peer.Wait(30000);
    R.Seconds = Since(Start);
    ToolErr = Tool.ErrText();
  } // the relay has stopped: Phase is no longer fed
  R.Ok = ToolStatus == 0 && PeerStatus == 0 && SameFile(File, Rx + "/bench.bin") &&
         TakeDataPhase(Phase, R);
  if (!R.Ok)
    std::fprintf(stderr, "%s: %s\n", Argv[0].c_str(), ToolErr.c_str());
  return R;
}

// sb on the pty's master, rb on its slave, each behind a relay; the data phase
// where Ours takes it for the same direction.
TRun Lrzsz(bool Upload, const std::string& File, const std::string& Rx) {
  Fresh(Rx);
  TSpTestPty Line;
  TRun R;
  TYModemDataPhase Phase;
  int SenderStatus, ReceiverStatus;
  {
    const auto Start = TClock::now();
    TLrzszPeer Receiver(Line.SlaveFd(), {Rb}, Rx, Rx + "/../rb.log",
                        Upload ? Watch(Phase) : TLrzszPeer::TTamper());
    TLrzszPeer Sender(Line.MasterFd(), SbArgs(File), Rx + "/..", Rx + "/../sb.log",
                      TLrzszPeer::TTamper(), Upload ? TLrzszPeer::TTamper() : Watch(Phase));
    SenderStatus = Sender.Wait(600000);
    ReceiverStatus = Receiver.Wait(30000);
    R.Seconds = Since(Start);
  }
  R.Ok = SenderStatus == 0 && ReceiverStatus == 0 && SameFile(File, Rx + "/bench.bin") &&
         TakeDataPhase(Phase, R);
  return R;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

// One row: the times of A (ours) and B (theirs), pair by pair.
struct TSeries {
  std::vector<double> Ours, Theirs;
  void Add(double A, double B) {
    Ours.push_back(A);
    Theirs.push_back(B);
  }
  void Print(const char* Direction, const std::string& Size) const {
    std::vector<double> Ratios;
    for (size_t I = 0; I < Ours.size(); ++I)
      Ratios.push_back(Ours[I] / Theirs[I]);
    if (Ratios.empty())
      return;
    const auto [Low, High] = std::minmax_element(Ratios.begin(), Ratios.end());
    std::printf("%-15s %-17s %9.3f %10.3f %8.3f   %.3f..%.3f\n", Direction, Size.c_str(),
                Median(Ours), Median(Theirs), Median(Ratios), *Low, *High);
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
  std::printf("twr52ymodem against lrzsz over a pty pair, %d pair(s) per row, sb %s\n"
              "upload: twr52ymodem send / sb into rb; download: twr52ymodem receive / rb "
              "from sb\n",
              Pairs, OneK ? "-k (1024-byte blocks)" : "(128-byte blocks)");
  std::fflush(stdout);

  // Each comparison's pairs, by size: A / B.
  enum { cUpload, cDownload, cReferenceSb, cOursReference, cCount };
  const char* const Names[cCount] = {"upload", "download", "upload ref/sb", "upload ours/ref"};
  std::vector<std::vector<TSeries>> Series(cCount, std::vector<TSeries>(Sizes.size()));
  // The same pairs' data phases, in seconds per MB.
  std::vector<std::vector<TSeries>> DataPerMb = Series;
  bool AllOk = true;
  for (int Round = 0; Round < Pairs; ++Round)
    for (int Direction = FirstDirection; Direction <= LastDirection; ++Direction)
      for (size_t S = 0; S < Sizes.size(); ++S) {
        const bool Upload = Direction == 0;
        const bool Reference = Upload && WithReference;
        const std::string& File = Files[S];
        const TRun A = Upload ? Ours(true, File, Rx, {Rb}) : Ours(false, File, Rx, SbArgs(File));
        const TRun B = Lrzsz(Upload, File, Rx);
        const TRun R = Reference ? Ours(true, File, Rx, {Rb}, true) : TRun{0, 0, true};
        if (!A.Ok || !B.Ok || !R.Ok) {
          std::printf("round %d, %s %d MB: %s FAILED\n", Round + 1, Upload ? "upload" : "download",
                      Sizes[S],
                      !A.Ok   ? "ours"
                      : !B.Ok ? "lrzsz"
                              : "reference");
          AllOk = false;
          continue;
        }
        Series[Direction][S].Add(A.Seconds, B.Seconds);
        const double Mb = Sizes[S];
        DataPerMb[Direction][S].Add(A.DataSeconds / Mb, B.DataSeconds / Mb);
        if (Reference) {
          Series[cReferenceSb][S].Add(R.Seconds, B.Seconds);
          Series[cOursReference][S].Add(A.Seconds, R.Seconds);
          DataPerMb[cReferenceSb][S].Add(R.DataSeconds / Mb, B.DataSeconds / Mb);
          DataPerMb[cOursReference][S].Add(A.DataSeconds / Mb, R.DataSeconds / Mb);
        }
      }

  std::printf("\nA / B: upload twr52ymodem send / sb -k, download twr52ymodem receive / rb%s\n",
              WithReference ? ",\nref/sb the reference sender / sb -k, ours/ref twr52ymodem send / "
                              "the reference sender"
                            : "");
  std::printf("data N: the data phase of the N MB runs (block 1 to the first EOT, where the\n"
              "sender's bytes pass the relay) per MB; data all: those of every size together\n");
  std::printf("%-15s %-17s %9s %10s %8s   %s\n", "comparison", "size", "A [s]", "B [s]", "ratio",
              "spread of the pair ratios");
  for (int C = 0; C < cCount; ++C) {
    if (Series[C].front().Ours.empty())
      continue;
    for (size_t S = 0; S < Sizes.size(); ++S)
      Series[C][S].Print(Names[C], std::to_string(Sizes[S]) + " MB");
    // Per megabyte between the smallest and the largest size, round by round.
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
    // Per megabyte of each size's data phase, and of all sizes' pairs together.
    TSeries AllSizes;
    for (size_t S = 0; S < Sizes.size(); ++S) {
      const TSeries& Data = DataPerMb[C][S];
      Data.Print(Names[C], "per MB, data " + std::to_string(Sizes[S]));
      for (size_t I = 0; I < Data.Ours.size(); ++I)
        AllSizes.Add(Data.Ours[I], Data.Theirs[I]);
    }
    if (Sizes.size() >= 2)
      AllSizes.Print(Names[C], "per MB, data all");
  }
  std::fflush(stdout);
  RemoveTree(Dir);
  return AllOk ? 0 : 1;
}
