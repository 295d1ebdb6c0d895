/*
 * Carries bytes both ways between two descriptors, with one fault injector per direction, in a
 * single thread around poll. Each turn writes what is pending and not stalled, waits, then reads
 * new bytes through the injector into the pending text, which goes out on the next turn. Both
 * descriptors must be non-blocking, or a full side would hold up the other direction and the stop
 * event.
 */
#include "TwFaultLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// One direction: its injector and the bytes that wait for the other side.
struct TDirection {
  const char* Name;
  int From;
  int To;
  TTwFaultInjector Injector;
  std::string Pending;
  TClock::time_point StallUntil{};
};

// Distinct, well-mixed seeds for the two directions from one (splitmix64).
uint64_t Mix(uint64_t X) {
  // Unsigned wraparound is part of the arithmetic. Each step is reversible, so two different
  // inputs never give the same seed.
  X += 0x9E3779B97F4A7C15ull;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
  return X ^ (X >> 31);
}

} // namespace

void RunFaultLine(int AFd, int BFd, int StopFd, const TTwFaultLineOptions& Options,
                  std::FILE* Log) {
  const auto Start = TClock::now();
  // Seed 1 mixes 2 and 3, seed 2 mixes 4 and 5, so neighbouring seeds share no direction's
  // generator.
  TDirection Dirs[2] = {
      {"A>B", AFd, BFd, TTwFaultInjector(Options.Rates, Mix(Options.Seed * 2)), {}, {}},
      {"B>A", BFd, AFd, TTwFaultInjector(Options.Rates, Mix(Options.Seed * 2 + 1)), {}, {}}};
  std::vector<TTwFaultInjector::TFault> Faults;
  for (;;) {
    const auto Now = TClock::now();
    TClock::time_point Wake = TClock::time_point::max();
    for (TDirection& D : Dirs) {
      // A stall holds back only the writing; reading goes on, and Pending grows until the stall
      // ends.
      if (Now >= D.StallUntil) {
        while (!D.Pending.empty()) {
          const ssize_t N = write(D.To, D.Pending.data(), D.Pending.size());
          if (N > 0) {
            D.Pending.erase(0, static_cast<size_t>(N));
          } else if (N < 0 && errno == EINTR) {
            continue;
          } else {
            break; // full: wait for POLLOUT
          }
        }
      } else if (!D.Pending.empty()) {
        Wake = std::min(Wake, D.StallUntil);
      }
    }
    pollfd Fds[3] = {{StopFd, POLLIN, 0}, {AFd, POLLIN, 0}, {BFd, POLLIN, 0}};
    for (int I = 0; I < 2; ++I) {
      TDirection& D = Dirs[I];
      if (!D.Pending.empty() && Now >= D.StallUntil) {
        // POLLOUT is asked for only while bytes are left over: an idle writable descriptor would
        // wake poll at once, and the loop would spin.
        Fds[D.To == AFd ? 1 : 2].events |= POLLOUT;
      }
    }
    int WaitMs = -1;
    if (Wake != TClock::time_point::max()) {
      // The cast cuts off fractions, so one is added: with 2.7 ms left poll waits 3 ms and does
      // not wake just before the stall ends.
      WaitMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Wake - Now).count() + 1);
    }
    if (poll(Fds, 3, WaitMs) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (Fds[0].revents) {
      return;
    }
    for (int I = 0; I < 2; ++I) {
      TDirection& D = Dirs[I];
      const pollfd& P = Fds[I + 1];
      if (P.revents & POLLIN) {
        char Buf[4096];
        const ssize_t N = read(D.From, Buf, sizeof Buf);
        if (N > 0) {
          int StallMs = 0;
          Faults.clear();
          D.Pending += D.Injector.Pass(std::string(Buf, static_cast<size_t>(N)), Faults, StallMs);
          const auto At = TClock::now();
          if (StallMs > 0) {
            // A shorter new stall cannot cut a running one short. The burst just read is already
            // in Pending, so it waits too.
            D.StallUntil = std::max(D.StallUntil, At + std::chrono::milliseconds(StallMs));
          }
          const long long Ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(At - Start).count();
          for (const auto& F : Faults) {
            std::fprintf(Log, "%lld %s %llu %s\n", Ms, D.Name,
                         static_cast<unsigned long long>(F.Offset), F.Text.c_str());
          }
          if (!Faults.empty()) {
            std::fflush(Log);
          }
        } else if (N == 0 || (errno != EAGAIN && errno != EINTR)) {
          if (D.From == BFd && !Options.BDevice.empty()) {
            return; // the device has gone
          }
        }
      } else if ((P.revents & (POLLHUP | POLLERR | POLLNVAL)) && D.From == BFd &&
                 !Options.BDevice.empty()) {
        // Reached only when there is no POLLIN, so bytes still readable after a hang-up are taken
        // first.
        return;
      }
    }
  }
}
