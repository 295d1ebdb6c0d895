/*
 * Lets one thread end another's poll early through an eventfd counter. Signal adds one, which
 * makes the descriptor readable; SpPollOrWake polls it behind the caller's own descriptors and,
 * when it fired, reads the counter back to zero. Open has to succeed first, as poll ignores a
 * negative descriptor.
 */
#include "SpWakePoll.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

bool TSpWakeUp::Open() {
  Close();
  // Non-blocking, so taking the wake-up back never waits for one.
  FFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return FFd >= 0;
}

void TSpWakeUp::Close() {
  if (FFd >= 0)
    close(FFd);
  FFd = -1;
}

void TSpWakeUp::Signal() {
  const uint64_t One = 1;
  // A full counter (EAGAIN) is already signalled.
  [[maybe_unused]] ssize_t R = write(FFd, &One, sizeof One);
}

TSpPollResult SpPollOrWake(std::span<pollfd> Fds, TSpWakeUp& Wake, int TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  constexpr size_t MaxFds = 4;
  if (Fds.size() > MaxFds)
    throw std::logic_error("SpPollOrWake takes at most four descriptors");
  // Fixed once, so a 1000 ms wait interrupted after 300 ms goes on for the remaining 700 instead
  // of starting over.
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  pollfd All[MaxFds + 1];
  std::copy(Fds.begin(), Fds.end(), All);
  All[Fds.size()] = {Wake.Fd(), POLLIN, 0};
  const nfds_t Count = static_cast<nfds_t>(Fds.size() + 1);
  TSpPollResult Result;
  for (;;) {
    int Wait = -1;
    if (TimeoutMs >= 0) {
      // Rounded up: poll's own rounding never ends the wait before the deadline.
      const auto Left =
          std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      Wait = static_cast<int>(std::max<long long>(Left, 0));
    }
    const int R = poll(All, Count, Wait);
    if (R >= 0)
      break;
    if (errno != EINTR) {
      Result.Failed = true;
      return Result;
    }
    for (nfds_t I = 0; I < Count; ++I)
      All[I].revents = 0;
  }
  for (size_t I = 0; I < Fds.size(); ++I) {
    Fds[I].revents = All[I].revents;
    if (All[I].revents)
      ++Result.Ready;
  }
  if (All[Fds.size()].revents) {
    uint64_t Value;
    // One read takes the whole count, so two signals make one wake-up; the next read finds zero,
    // fails with EAGAIN and ends the loop.
    while (read(Wake.Fd(), &Value, sizeof Value) > 0) {
    }
    Result.Woken = true;
  }
  return Result;
}
