// N transfers per scenario through twr52-faultline, with the same seeds for every
// scenario, so ours and lrzsz meet the same faults on the same bytes:
//
//   ours -> ours         twr52ymodem send    -> twr52ymodem receive
//   ours -> rb           twr52ymodem send    -> rb
//   sb -> ours           sb -k               -> twr52ymodem receive
//   sb -> rb             sb -k               -> rb
//   flash -> devsim      twr52flash          -> twr52-devsim --once
//
// lrzsz runs behind a socket relay on its end of its pseudo-terminal (it flushes
// its tty on exit, which on a pty would discard its own last ACK). Each run is
// counted as: success with identical bytes, failure reported, success with
// different bytes (a wrong success: any side ending with 0 while the file is not
// what was sent), hang (a side still running at --bound-s, then killed), crash (a
// side ended by a signal), leftovers (a process or a port link still there after
// the run); and for failures the time until every side had ended.
//
//   twr52_bench_faultsoak [--runs N] [--jobs N] [--size-kb N] [--first-seed N]
//                         [--bound-s N] [--only NAME] [--keep DIR]
//                         [--drop P] [--flip P] [--insert P] [--duplicate P]
//                         [--stall P] [--lose-reply P]
#include "LrzszPeer.h"
#include "SpTestPty.h"
#include "TestData.h"
#include "TwChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

enum TScenario { scOursOurs, scOursRb, scSbOurs, scSbRb, scFlashDevsim, scCount };
const char* const KScenarioNames[scCount] = {"ours -> ours", "ours -> rb", "sb -> ours", "sb -> rb",
                                             "flash -> devsim"};
const char* const KScenarioKeys[scCount] = {"ours-ours", "ours-rb", "sb-ours", "sb-rb",
                                            "flash-devsim"};

enum TOutcome { ocSuccess, ocFailed, ocWrongSuccess, ocHang, ocCrash };

struct TRun {
  TOutcome Outcome = ocFailed;
  bool Leftover = false;
  double Seconds = 0;
  std::string Note;
};

struct TSettings {
  int Runs = 20;
  int Jobs = 8;
  int SizeKb = 64;
  uint64_t FirstSeed = 1;
  int BoundS = 300;
  std::string Only;
  std::string Keep;
  std::vector<std::string> Rates; // the fault line's options, as given
  std::string Sb, Rb;
};

TSettings Settings;
fs::path Work;

std::string ReadAll(const fs::path& Path) {
  std::FILE* F = std::fopen(Path.c_str(), "rb");
  if (!F) {
    return {};
  }
  std::string Data;
  char Buf[65536];
  size_t N;
  while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0) {
    Data.append(Buf, N);
  }
  std::fclose(F);
  return Data;
}

// A side of a run: a child process of ours, or lrzsz behind its relay.
struct TSide {
  std::unique_ptr<TTwChildProcess> Child;
  std::unique_ptr<TLrzszPeer> Lrzsz;
  int LineFd = -1;           // lrzsz's end of its pseudo-terminal
  std::optional<int> Status; // exit status; nullopt: hung (killed)
  bool Crashed = false;
  TClock::time_point EndedAt{};

  ~TSide() {
    Lrzsz.reset();
    if (LineFd >= 0) {
      close(LineFd);
    }
  }

  void Wait(TClock::time_point Deadline, TClock::time_point Start) {
    const int Left = static_cast<int>(std::max<long long>(
        0,
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count()));
    if (Child) {
      Status = Child->WaitExit(Left);
      if (!Status) {
        Child->Signal(SIGKILL);
        Child->WaitExit(5000);
      } else if (*Status >= 128) {
        Crashed = true;
      }
    } else if (Lrzsz) {
      const int S = Lrzsz->Wait(Left);
      if (S >= 0) {
        Status = S;
      } else if (TClock::now() < Deadline - std::chrono::seconds(1)) {
        Crashed = true; // ended by a signal long before the bound
        Status = 128;
      }
    }
    EndedAt = TClock::now();
    (void)Start;
  }
};

std::unique_ptr<TTwChildProcess> StartFaultLine(uint64_t Seed, const std::string& BDevice,
                                                const fs::path& Log, std::string& A,
                                                std::string& B) {
  std::vector<std::string> Argv = {TWR52_FAULTLINE, "--seed", std::to_string(Seed), "--log",
                                   Log.string()};
  Argv.insert(Argv.end(), Settings.Rates.begin(), Settings.Rates.end());
  if (!BDevice.empty()) {
    Argv.push_back("--b-device");
    Argv.push_back(BDevice);
  }
  auto Line = std::make_unique<TTwChildProcess>(Argv);
  auto ALine = Line->WaitForPrefix("A ", 10000);
  auto BLine = Line->WaitForPrefix("B ", 10000);
  if (!ALine || !BLine) {
    throw std::runtime_error("twr52-faultline did not start: " + Line->ErrText());
  }
  A = ALine->Text.substr(2);
  B = BLine->Text.substr(2);
  return Line;
}

TRun RunOne(TScenario Scenario, uint64_t Seed, const std::string& Source) {
  TRun Run;
  const fs::path Dir = Work / (std::string(KScenarioKeys[Scenario]) + "-" + std::to_string(Seed));
  fs::remove_all(Dir);
  fs::create_directories(Dir / "rx");
  fs::create_directories(Dir / "tx");
  fs::create_directories(Dir / "config");
  const fs::path Image = Dir / "tx" / "image.bin";
  {
    std::FILE* F = std::fopen(Image.c_str(), "wb");
    std::fwrite(Source.data(), 1, Source.size(), F);
    std::fclose(F);
  }
  const std::map<std::string, std::optional<std::string>> Env = {
      {"XDG_CONFIG_HOME", (Dir / "config").string()}};
  const auto Start = TClock::now();
  const auto Deadline = Start + std::chrono::seconds(Settings.BoundS);

  std::string A, B;
  std::unique_ptr<TTwChildProcess> Line;
  std::unique_ptr<TTwChildProcess> Sim;
  TSide Sender, Receiver;
  std::optional<std::string> SimReceivedSha;

  if (Scenario == scFlashDevsim) {
    Sim = std::make_unique<TTwChildProcess>(
        std::vector<std::string>{TWR52_DEVSIM, "--once", "--out", (Dir / "rx").string()}, Env);
    auto First = Sim->WaitForLine([](const std::string&) { return true; }, 10000);
    if (!First) {
      throw std::runtime_error("twr52-devsim did not start");
    }
    std::istringstream In(First->Text);
    std::string Com, Device;
    In >> Com >> Device;
    Line = StartFaultLine(Seed, Device, Dir / "faults.log", A, B);
    Sender.Child = std::make_unique<TTwChildProcess>(
        std::vector<std::string>{TWR52_FLASH, "--port", A, Image.string()}, Env);
  } else {
    Line = StartFaultLine(Seed, "", Dir / "faults.log", A, B);
    const bool OursReceive = Scenario == scOursOurs || Scenario == scSbOurs;
    const bool OursSend = Scenario == scOursOurs || Scenario == scOursRb;
    // The receiver first: it asks, the sender answers.
    if (OursReceive) {
      Receiver.Child = std::make_unique<TTwChildProcess>(
          std::vector<std::string>{TWR52_YMODEM, "receive", "--port", B, "--dir",
                                   (Dir / "rx").string()},
          Env);
    } else {
      Receiver.LineFd = OpenRawTerminal(B, O_CLOEXEC);
      Receiver.Lrzsz =
          std::make_unique<TLrzszPeer>(Receiver.LineFd, std::vector<std::string>{Settings.Rb},
                                       (Dir / "rx").string(), (Dir / "rb.log").string());
    }
    if (OursSend) {
      Sender.Child = std::make_unique<TTwChildProcess>(
          std::vector<std::string>{TWR52_YMODEM, "send", "--port", A, Image.string()}, Env);
    } else {
      Sender.LineFd = OpenRawTerminal(A, O_CLOEXEC);
      Sender.Lrzsz = std::make_unique<TLrzszPeer>(
          Sender.LineFd, std::vector<std::string>{Settings.Sb, "-k", "image.bin"},
          (Dir / "tx").string(), (Dir / "sb.log").string());
    }
  }

  Sender.Wait(Deadline, Start);
  if (Scenario == scFlashDevsim) {
    Receiver.Child = std::move(Sim);
  }
  Receiver.Wait(Deadline, Start);
  const auto Ended = std::max(Sender.EndedAt, Receiver.EndedAt);
  Run.Seconds = std::chrono::duration<double>(Ended - Start).count();

  bool Identical = ReadAll(Dir / "rx" / "image.bin") == Source;
  if (Scenario == scFlashDevsim && Receiver.Child) {
    // The simulator's own word on what it kept.
    auto Got = Receiver.Child->WaitForPrefix("received ", 0);
    Identical = Identical && Got.has_value();
  }

  Line->Signal(SIGTERM);
  const bool LineEnded = Line->WaitExit(5000).has_value();
  // Our children are gone by now (waited or killed); lrzsz's are reaped by Wait.
  Run.Leftover = !LineEnded;
  // A link or its owner's record left behind; the folder's own lock file
  // (.lock) stays by design.
  std::error_code Ec;
  for (const auto& Entry : fs::directory_iterator(Dir / "config" / "twr52update" / "ports", Ec))
    if (Entry.path().filename().string()[0] != '.')
      Run.Leftover = true;

  const bool Hung = !Sender.Status || !Receiver.Status;
  const bool AnyZero =
      (Sender.Status && *Sender.Status == 0) || (Receiver.Status && *Receiver.Status == 0);
  const bool BothZero = Sender.Status == 0 && Receiver.Status == 0;
  if (Sender.Crashed || Receiver.Crashed) {
    Run.Outcome = ocCrash;
  } else if (Hung) {
    Run.Outcome = ocHang;
  } else if (AnyZero && !Identical) {
    Run.Outcome = ocWrongSuccess;
  } else if (BothZero && Identical) {
    Run.Outcome = ocSuccess;
  } else {
    Run.Outcome = ocFailed;
  }
  Run.Note = "sender " + (Sender.Status ? std::to_string(*Sender.Status) : "hung") + ", receiver " +
             (Receiver.Status ? std::to_string(*Receiver.Status) : "hung");
  if (!Settings.Keep.empty()) {
    // What our programs said, beside the fault log, for the runs that went wrong.
    for (auto [Side, Name] :
         {std::pair{&Sender, "sender.txt"}, std::pair{&Receiver, "receiver.txt"}}) {
      if (Side->Child) {
        std::string Text;
        for (const auto& L : Side->Child->OutLines()) {
          Text += "out: " + L.Text + "\n";
        }
        Text += Side->Child->ErrText();
        if (std::FILE* F = std::fopen((Dir / Name).c_str(), "w")) {
          std::fputs(Text.c_str(), F);
          std::fclose(F);
        }
      }
    }
  }
  if (Settings.Keep.empty() || Run.Outcome == ocSuccess) {
    fs::remove_all(Dir);
  }
  return Run;
}

double Median(std::vector<double> V) {
  if (V.empty()) {
    return 0;
  }
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    const bool HasValue = I + 1 < argc;
    if (Arg == "--runs" && HasValue) {
      Settings.Runs = std::atoi(argv[++I]);
    } else if (Arg == "--jobs" && HasValue) {
      Settings.Jobs = std::max(1, std::atoi(argv[++I]));
    } else if (Arg == "--size-kb" && HasValue) {
      Settings.SizeKb = std::atoi(argv[++I]);
    } else if (Arg == "--first-seed" && HasValue) {
      Settings.FirstSeed = std::strtoull(argv[++I], nullptr, 10);
    } else if (Arg == "--bound-s" && HasValue) {
      Settings.BoundS = std::atoi(argv[++I]);
    } else if (Arg == "--only" && HasValue) {
      Settings.Only = argv[++I];
    } else if (Arg == "--keep" && HasValue) {
      Settings.Keep = argv[++I];
    } else if ((Arg == "--drop" || Arg == "--flip" || Arg == "--insert" || Arg == "--duplicate" ||
                Arg == "--stall" || Arg == "--lose-reply") &&
               HasValue) {
      Settings.Rates.push_back(Arg);
      Settings.Rates.push_back(argv[++I]);
    } else {
      std::fprintf(stderr, "twr52_bench_faultsoak: unknown argument %s (see the source's head)\n",
                   Arg.c_str());
      return 2;
    }
  }
  Settings.Sb = FindLrzsz("sb");
  Settings.Rb = FindLrzsz("rb");
  if (Settings.Sb.empty() || Settings.Rb.empty()) {
    std::fprintf(stderr, "twr52_bench_faultsoak: lrzsz (sb, rb) is not installed\n");
    return 1;
  }
  if (!Settings.Keep.empty()) {
    Work = fs::absolute(Settings.Keep);
    fs::create_directories(Work);
  } else {
    char Template[] = "/tmp/twr52soak-XXXXXX";
    if (!mkdtemp(Template)) {
      std::perror("mkdtemp");
      return 1;
    }
    Work = Template;
  }
  // Child processes that end early must not end this one through a broken relay.
  std::signal(SIGPIPE, SIG_IGN);

  std::mt19937 Random(12345);
  std::string Source(static_cast<size_t>(Settings.SizeKb) * 1024, '\0');
  for (char& C : Source) {
    C = static_cast<char>(Random() & 0xFF);
  }

  struct TTask {
    TScenario Scenario;
    uint64_t Seed;
  };
  std::vector<TTask> Tasks;
  for (int S = 0; S < scCount; ++S) {
    if (!Settings.Only.empty() && Settings.Only != KScenarioKeys[S]) {
      continue;
    }
    for (int R = 0; R < Settings.Runs; ++R) {
      Tasks.push_back({static_cast<TScenario>(S), Settings.FirstSeed + static_cast<uint64_t>(R)});
    }
  }
  std::vector<TRun> Results(Tasks.size());
  std::atomic<size_t> Next{0};
  std::mutex PrintLock;
  std::vector<std::thread> Workers;
  for (int J = 0; J < Settings.Jobs; ++J) {
    Workers.emplace_back([&] {
      for (size_t I; (I = Next.fetch_add(1)) < Tasks.size();) {
        try {
          Results[I] = RunOne(Tasks[I].Scenario, Tasks[I].Seed, Source);
        } catch (const std::exception& E) {
          Results[I].Outcome = ocCrash;
          Results[I].Note = E.what();
        }
        std::lock_guard<std::mutex> Guard(PrintLock);
        static const char* const Names[] = {"success", "failed", "WRONG SUCCESS", "HANG", "CRASH"};
        std::fprintf(
            stderr, "%-16s seed %-4llu %-13s %6.1f s  %s%s\n", KScenarioNames[Tasks[I].Scenario],
            static_cast<unsigned long long>(Tasks[I].Seed), Names[Results[I].Outcome],
            Results[I].Seconds, Results[I].Note.c_str(), Results[I].Leftover ? ", LEFTOVER" : "");
      }
    });
  }
  for (auto& W : Workers) {
    W.join();
  }

  std::string RateText;
  for (size_t I = 0; I < Settings.Rates.size(); I += 2) {
    RateText += " " + Settings.Rates[I] + " " + Settings.Rates[I + 1];
  }
  std::printf("%d runs per scenario, %d KiB, seeds %llu..%llu,%s\n\n", Settings.Runs,
              Settings.SizeKb, static_cast<unsigned long long>(Settings.FirstSeed),
              static_cast<unsigned long long>(Settings.FirstSeed + Settings.Runs - 1),
              RateText.c_str());
  std::printf("| Scenario | Success, identical | Failure reported | Wrong success | Hang | Crash "
              "| Leftovers | Give up: median | max |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (int S = 0; S < scCount; ++S) {
    int Count[5] = {}, Left = 0, N = 0;
    std::vector<double> GiveUp;
    for (size_t I = 0; I < Tasks.size(); ++I) {
      if (Tasks[I].Scenario != S) {
        continue;
      }
      ++N;
      ++Count[Results[I].Outcome];
      Left += Results[I].Leftover ? 1 : 0;
      if (Results[I].Outcome == ocFailed) {
        GiveUp.push_back(Results[I].Seconds);
      }
    }
    if (N == 0) {
      continue;
    }
    const double Max = GiveUp.empty() ? 0 : *std::max_element(GiveUp.begin(), GiveUp.end());
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %.1f s | %.1f s |\n", KScenarioNames[S],
                Count[ocSuccess], Count[ocFailed], Count[ocWrongSuccess], Count[ocHang],
                Count[ocCrash], Left, Median(GiveUp), Max);
  }
  if (Settings.Keep.empty()) {
    fs::remove_all(Work);
  }
  return 0;
}
