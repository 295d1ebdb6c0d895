/*
 * Blocks three signals and reads them from a signalfd on a thread of its own, so OnSignal runs as
 * ordinary code, free of a signal handler's limits. The destructor wakes that thread through Stop
 * and joins it before closing the descriptor.
 */
#include "TwSignalWatcher.h"

#include "SpWakePoll.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

struct TTwSignalWatcher::TImpl {
  std::function<void(int)> OnSignal;
  int SignalFd = -1;
  TSpWakeUp Stop;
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
  // Unblocked, a signal would take its usual action instead of waiting for the signalfd.
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  I.SignalFd = signalfd(-1, &Set, SFD_CLOEXEC);
  if (I.SignalFd < 0 || !I.Stop.Open()) {
    if (I.SignalFd >= 0) {
      close(I.SignalFd);
    }
    throw std::runtime_error("cannot watch for signals");
  }
  // The reference stays good because TImpl lives on the heap until the thread is joined. OnSignal
  // must not destroy the watcher, as the thread would then join itself.
  I.Thread = std::thread([&I] {
    for (;;) {
      pollfd Fds[1] = {{I.SignalFd, POLLIN, 0}};
      const TSpPollResult Polled = SpPollOrWake(Fds, I.Stop, -1);
      if (Polled.Failed || Polled.Woken) {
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
  I.Stop.Signal();
  I.Thread.join();
  close(I.SignalFd);
}
