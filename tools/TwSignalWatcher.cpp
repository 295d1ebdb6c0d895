/*
 * Blocks SIGINT and SIGTERM and hands each one that arrives to a callback, from a thread that
 * polls a signalfd. The destructor ends that thread through an eventfd.
 */
#include "TwSignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

TTwSignalWatcher::TTwSignalWatcher(std::function<void(int)> OnSignal)
    : FOnSignal(std::move(OnSignal)) {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  // Blocked signals stay pending, so the signalfd can read them; unblocked, their default action
  // would end the process.
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  FSignalFd = signalfd(-1, &Set, SFD_CLOEXEC);
  FStopFd = eventfd(0, EFD_CLOEXEC);
  if (FSignalFd < 0 || FStopFd < 0) {
    throw std::runtime_error("cannot watch for signals");
  }
  // Started last, because the thread uses both descriptors from its first poll.
  FThread = std::thread([this] {
    for (;;) {
      pollfd Fds[2] = {{FSignalFd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (Fds[1].revents) {
        return;
      }
      signalfd_siginfo Info{};
      if (read(FSignalFd, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) {
        FOnSignal(static_cast<int>(Info.ssi_signo));
      }
    }
  });
}

TTwSignalWatcher::~TTwSignalWatcher() {
  uint64_t One = 1;
  ssize_t Ignored = write(FStopFd, &One, sizeof One);
  (void)Ignored;
  // Joined before the closes, so the thread does not poll a descriptor number that may already be
  // reused.
  FThread.join();
  close(FSignalFd);
  close(FStopFd);
}
