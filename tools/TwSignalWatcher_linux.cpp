/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of OnSignal on a thread of its own. That thread
 * polls a signalfd for the signals and an eventfd for the destructor's request to stop.
 */
#include "TwSignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

// Lives on the heap behind FImpl, so the reference the thread holds stays good until the
// destructor has joined it.
struct TTwSignalWatcher::TImpl {
  std::function<void(int)> OnSignal;
  int SignalFd = -1;
  int StopFd = -1;
  std::thread Thread;
};

TTwSignalWatcher::TTwSignalWatcher(std::function<void(int)> OnSignal)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  I.OnSignal = std::move(OnSignal);
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGHUP); // the terminal went away: end as cleanly as for SIGTERM
  // Must come before the thread starts: a new thread inherits the mask, and a signal left
  // unblocked in some thread could be delivered there with its default action.
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  I.SignalFd = signalfd(-1, &Set, SFD_CLOEXEC);
  I.StopFd = eventfd(0, EFD_CLOEXEC);
  if (I.SignalFd < 0 || I.StopFd < 0) {
    // The destructor does not run when the constructor throws, so the descriptor that did open is
    // closed here.
    for (int Fd : {I.SignalFd, I.StopFd}) {
      if (Fd >= 0) {
        close(Fd);
      }
    }
    throw std::runtime_error("cannot watch for signals");
  }
  I.Thread = std::thread([&I] {
    for (;;) {
      pollfd Fds[2] = {{I.SignalFd, POLLIN, 0}, {I.StopFd, POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      // A stop request wins over a signal that is ready at the same moment.
      if (Fds[1].revents) {
        return;
      }
      signalfd_siginfo Info{};
      if (read(I.SignalFd, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) {
        I.OnSignal(static_cast<int>(Info.ssi_signo));
      }
    }
  });
}

TTwSignalWatcher::~TTwSignalWatcher() {
  TImpl& I = *FImpl;
  uint64_t One = 1;
  ssize_t Ignored = write(I.StopFd, &One, sizeof One);
  (void)Ignored;
  I.Thread.join();
  close(I.SignalFd);
  close(I.StopFd);
}
