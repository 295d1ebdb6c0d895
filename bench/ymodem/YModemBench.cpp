// Times a file over a pty pair: our sender into rb against sb into rb, and sb
// into our receiver against sb into rb. lrzsz runs behind a socket relay on its
// end of the pty (see LrzszPeer.h); each transfer is checked byte for byte. Our
// side runs with a progress handler, as the window and twr52ymodem do, once with
// the window's port settings (writes through the transmit queue, received data
// handed over on the UI thread) and once with twr52ymodem's (direct writes, data
// handed to the engine on the port's thread).
//
//   twr52_bench_ymodem [--size-mb N] [--runs N] [--128]
#include "LrzszPeer.h"
#include "PtyPeer.h"
#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

struct TResult {
  double Seconds = -1;
  bool Ok = false;
};

std::string Sb, Rb;
bool OneK = true;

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

// Our engine on the pty's slave, lrzsz's Argv on its master.
TResult Ours(TSpTransferMode Mode, bool ToolSettings, const std::string& File,
             const std::string& Rx, const std::vector<std::string>& PeerArgv) {
  Fresh(Rx);
  TSpEventLoop Loop;
  TPtyPeer Line;
  TSpComm Comm;
  Comm.DeviceName = Line.SlavePath();
  Comm.Baudrate = br115200;
  // twr52ymodem's settings, or the window's (queued writes, delivery on the UI thread).
  Comm.DirectWrite = ToolSettings;
  Comm.SyncThreads = !ToolSettings;
  Comm.Open();
  TSpYModem Modem;
  Modem.SetComm(&Comm);
  Modem.SetTimeout(10000);
  Modem.SetMode(Mode);
  if (Mode == tmUpload)
    Modem.Files().Add(File);
  else
    Modem.SetTargetFolder(Rx);
  int32_t Code = 1, Packets = 0, Bytes = 0;
  bool Ended = false;
  Modem.OnPacketEvent = [&](TObject*, int32_t Packet, int32_t ByteCount) {
    Packets = Packet;
    Bytes = ByteCount;
  };
  Modem.OnTransferEnd = [&](TObject*, int32_t C) {
    Code = C;
    Ended = true;
  };
  const auto Start = TClock::now();
  Modem.Execute();
  const std::string PeerDir = Mode == tmUpload ? Rx : Rx + "/..";
  TLrzszPeer Peer(Line.MasterFd(), PeerArgv, PeerDir, Rx + "/../peer.log");
  Loop.RunUntil([&] { return Ended; }, 600000);
  const int Status = Peer.Wait(30000);
  TResult R;
  R.Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
  Comm.Close(); // no delivery on the port's thread while the component goes
  R.Ok = Ended && Code == 0 && Status == 0 && Packets > 0 && Bytes > 0 &&
         SameFile(File, Rx + "/bench.bin");
  return R;
}

TResult SbToRb(const std::string& File, const std::string& Rx) {
  Fresh(Rx);
  TPtyPeer Line;
  const auto Start = TClock::now();
  TLrzszPeer Receiver(Line.SlaveFd(), {Rb}, Rx, Rx + "/../rb.log");
  TLrzszPeer Sender(Line.MasterFd(), SbArgs(File), Rx + "/..", Rx + "/../sb.log");
  const int SenderStatus = Sender.Wait(600000);
  const int ReceiverStatus = Receiver.Wait(30000);
  TResult R;
  R.Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
  R.Ok = SenderStatus == 0 && ReceiverStatus == 0 && SameFile(File, Rx + "/bench.bin");
  return R;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

struct TCase {
  const char* Name;
  std::function<TResult()> Run;
  std::vector<double> Times;
};
} // namespace

int main(int argc, char** argv) {
  int SizeMb = 10, Runs = 3;
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--size-mb") && I + 1 < argc)
      SizeMb = std::max(1, std::atoi(argv[++I]));
    else if (!std::strcmp(argv[I], "--runs") && I + 1 < argc)
      Runs = std::max(1, std::atoi(argv[++I]));
    else if (!std::strcmp(argv[I], "--128"))
      OneK = false;
    else {
      std::fprintf(stderr, "usage: %s [--size-mb N] [--runs N] [--128]\n", argv[0]);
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
  const std::string File = Dir + "/bench.bin";
  WriteFile(File, PatternBytes(static_cast<size_t>(SizeMb) << 20, 42));
  const std::string Rx = Dir + "/rx";
  std::printf("file: %d MB over a pty pair, %d run(s) each, sb %s; median times\n", SizeMb, Runs,
              OneK ? "-k (1024-byte blocks)" : "(128-byte blocks)");

  std::vector<TCase> Cases = {
      {"sb->rb", [&] { return SbToRb(File, Rx); }, {}},
      {"ours->rb (window settings)", [&] { return Ours(tmUpload, false, File, Rx, {Rb}); }, {}},
      {"ours->rb (tool settings)", [&] { return Ours(tmUpload, true, File, Rx, {Rb}); }, {}},
      {"sb->ours (window settings)",
       [&] { return Ours(tmDownload, false, File, Rx, SbArgs(File)); },
       {}},
      {"sb->ours (tool settings)",
       [&] { return Ours(tmDownload, true, File, Rx, SbArgs(File)); },
       {}},
  };
  bool AllOk = true;
  for (int Run = 0; Run < Runs; ++Run)
    for (auto& C : Cases) {
      const TResult R = C.Run();
      if (!R.Ok) {
        std::printf("run %d: %s FAILED\n", Run + 1, C.Name);
        AllOk = false;
      }
      C.Times.push_back(R.Seconds);
    }
  const double Base = Median(Cases[0].Times);
  for (const auto& C : Cases) {
    const double T = Median(C.Times);
    std::printf("  %-28s %7.3f s  %6.2f MB/s  ratio to sb->rb %.3f\n", C.Name, T, SizeMb / T,
                T / Base);
  }
  std::fflush(stdout);
  RemoveTree(Dir);
  return AllOk ? 0 : 1;
}
