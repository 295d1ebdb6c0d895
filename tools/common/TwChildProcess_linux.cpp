/*
 * Starts the child with posix_spawn and follows it with two threads: FReader cuts both pipes into
 * lines, and FWaiter collects the exit status. Both store their results under FLock and notify
 * FChanged, on which the waiting methods sleep until their condition holds or the time is up.
 * Destruction goes in a fixed order: the child ends and is reaped, the reader is woken and joined,
 * and only then are the pipes closed.
 */
#include "TwChildProcess.h"

#include "SpWakePoll.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TTwChildProcess::TTwChildProcess(const std::vector<std::string>& Argv,
                                 const std::map<std::string, std::optional<std::string>>& Env) {
  std::map<std::string, std::string> Vars;
  for (char** E = environ; *E; ++E) {
    std::string Entry = *E;
    // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
    auto Eq = Entry.find('=');
    if (Eq != std::string::npos) {
      Vars[Entry.substr(0, Eq)] = Entry.substr(Eq + 1);
    }
  }
  for (const auto& [Name, Value] : Env) {
    if (Value) {
      Vars[Name] = *Value;
    } else {
      Vars.erase(Name);
    }
  }
  std::vector<std::string> EnvText;
  for (const auto& [Name, Value] : Vars) {
    EnvText.push_back(Name + "=" + Value);
  }
  // These arrays point into the strings of EnvText and Args, which must not change or go away
  // before posix_spawn returns. Args is a copy because the call wants writable pointers.
  std::vector<char*> EnvPtrs, ArgPtrs;
  for (auto& S : EnvText) {
    EnvPtrs.push_back(S.data());
  }
  EnvPtrs.push_back(nullptr);
  std::vector<std::string> Args = Argv;
  for (auto& S : Args) {
    ArgPtrs.push_back(S.data());
  }
  ArgPtrs.push_back(nullptr);

  int OutPipe[2], ErrPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on its
  // standard output and error lack the flag and survive.
  if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, OutPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, ErrPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with no signals blocked, whatever this thread blocks.
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  sigset_t None;
  sigemptyset(&None);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK);
  int Failed = posix_spawn(&FPid, ArgPtrs[0], &Actions, &Attr, ArgPtrs.data(), EnvPtrs.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  // With the write ends left open here, the reader would never see the end of the output.
  close(OutPipe[1]);
  close(ErrPipe[1]);
  // posix_spawn returns its error number instead of setting errno.
  if (Failed != 0) {
    close(OutPipe[0]);
    close(ErrPipe[0]);
    throw std::runtime_error("cannot start " + Argv[0] + ": " + std::strerror(Failed));
  }
  FOutFd = OutPipe[0];
  FErrFd = ErrPipe[0];
  // The child already runs, and a constructor that throws gets no destructor call, so the child is
  // killed and reaped here. The error is saved first because the calls that follow may change
  // errno.
  if (!FStop.Open()) {
    const int Error = errno;
    close(FOutFd);
    close(FErrFd);
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    throw std::runtime_error(std::string("cannot watch the child's output: ") +
                             std::strerror(Error));
  }
  FReader = std::thread([this] { ReadOutput(); });
  FWaiter = std::thread([this] {
    int Status = 0;
    while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
    int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    std::lock_guard<std::mutex> Guard(FLock);
    FStatus = Code;
    FChanged.notify_all();
  });
}

TTwChildProcess::~TTwChildProcess() {
  // A timeout of 0 only asks whether the exit has been recorded.
  if (!WaitExit(0)) {
    kill(FPid, SIGKILL);
  }
  FWaiter.join();
  // A process started by the child may still hold the pipes open, so the reader is woken rather
  // than left to wait for their end.
  FStop.Signal();
  FReader.join();
  close(FOutFd);
  close(FErrFd);
}

void TTwChildProcess::ReadOutput() {
  bool OutOpen = true, ErrOpen = true;
  while (OutOpen || ErrOpen) {
    // poll skips a negative descriptor, so a pipe at its end drops out instead of waking the loop
    // again and again.
    pollfd Fds[2] = {{OutOpen ? FOutFd : -1, POLLIN, 0}, {ErrOpen ? FErrFd : -1, POLLIN, 0}};
    const TSpPollResult Polled = SpPollOrWake(Fds, FStop, -1);
    if (Polled.Failed || Polled.Woken) {
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!Fds[i].revents) {
        continue;
      }
      char Buf[4096];
      ssize_t Got = read(Fds[i].fd, Buf, sizeof Buf);
      if (Got <= 0) {
        (i == 0 ? OutOpen : ErrOpen) = false;
        // FOutputClosed is set only when both pipes have ended, since WaitExit waits for the rest
        // of both.
        if (!OutOpen && !ErrOpen) {
          std::lock_guard<std::mutex> Guard(FLock);
          FOutputClosed = true;
          FChanged.notify_all();
        }
        continue;
      }
      std::lock_guard<std::mutex> Guard(FLock);
      std::string& Partial = i == 0 ? FOutPartial : FErrPartial;
      std::vector<TLine>& Lines = i == 0 ? FOut : FErr;
      Partial.append(Buf, static_cast<size_t>(Got));
      size_t Nl;
      // A read can stop in the middle of a line: "ab" followed by "c\nd" gives the line "abc" and
      // leaves "d" waiting. A last piece without a newline never becomes a line.
      while ((Nl = Partial.find('\n')) != std::string::npos) {
        Lines.push_back({Partial.substr(0, Nl), TClock::now()});
        Partial.erase(0, Nl + 1);
      }
      FChanged.notify_all();
    }
  }
}

std::optional<TTwChildProcess::TLine>
TTwChildProcess::WaitForLine(const std::function<bool(const std::string&)>& Match, int TimeoutMs,
                             size_t From) {
  return WaitIn(FOut, Match, TimeoutMs, From);
}

std::optional<TTwChildProcess::TLine>
TTwChildProcess::WaitForErrLine(const std::function<bool(const std::string&)>& Match,
                                int TimeoutMs) {
  return WaitIn(FErr, Match, TimeoutMs, 0);
}

std::optional<TTwChildProcess::TLine>
TTwChildProcess::WaitIn(const std::vector<TLine>& Lines,
                        const std::function<bool(const std::string&)>& Match, int TimeoutMs,
                        size_t From) {
  std::unique_lock<std::mutex> Guard(FLock);
  std::optional<TLine> Found;
  // Match runs with FLock held, so it must not call this object's locking methods. Lines that
  // arrived earlier are checked before any waiting, even with a timeout of 0, and each wake scans
  // again from From.
  FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] {
    for (size_t i = From; i < Lines.size(); ++i) {
      if (Match(Lines[i].Text)) {
        // Copied under the lock, as the reader may move the vector's elements once it is released.
        Found = Lines[i];
        return true;
      }
    }
    return false;
  });
  return Found;
}

std::optional<TTwChildProcess::TLine> TTwChildProcess::WaitForPrefix(const std::string& Prefix,
                                                                     int TimeoutMs) {
  return WaitForLine([&](const std::string& L) { return L.rfind(Prefix, 0) == 0; }, TimeoutMs);
}

std::vector<TTwChildProcess::TLine> TTwChildProcess::OutLines() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FOut;
}

std::vector<TTwChildProcess::TLine> TTwChildProcess::ErrLines() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FErr;
}

std::string TTwChildProcess::ErrText() const {
  std::lock_guard<std::mutex> Guard(FLock);
  std::string Text;
  for (const TLine& L : FErr) {
    Text += L.Text + "\n";
  }
  // The unfinished last line is added without a newline, so an error message cut short still
  // shows.
  return Text + FErrPartial;
}

std::optional<int> TTwChildProcess::WaitExit(int TimeoutMs) {
  auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock<std::mutex> Guard(FLock);
  FChanged.wait_until(Guard, Deadline, [&] { return FStatus.has_value(); });
  if (FStatus) {
    // A child's last lines can still be in the pipe when its exit is seen.
    auto Rest = std::min(Deadline, TClock::now() + std::chrono::milliseconds(1000));
    // The wait for output ends at the earlier of the deadline and one second from now, and its
    // outcome does not change the result. With a timeout of 5000 ms, an exit seen at 200 ms waits
    // until 1200 at most, one at 4700 until 5000.
    FChanged.wait_until(Guard, Rest, [&] { return FOutputClosed; });
  }
  return FStatus;
}

void TTwChildProcess::Signal(int Signal) {
  std::lock_guard<std::mutex> Guard(FLock);
  // A recorded status means the pid has been reaped and may by now belong to another process.
  if (!FStatus) {
    kill(FPid, Signal);
  }
}
