#include "TwLineUsers.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

TTwLineUsers::TTwLineUsers(const std::string& Path) {
  struct stat Info {};
  if (stat(Path.c_str(), &Info) != 0) {
    throw std::runtime_error("cannot watch who opens " + Path);
  }
  FRdev = Info.st_rdev;
  FNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FNotify < 0 || FStop < 0 ||
      inotify_add_watch(FNotify, Path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    for (int Fd : {FNotify, FStop}) {
      if (Fd >= 0) {
        close(Fd);
      }
    }
    throw std::runtime_error("cannot watch who opens " + Path);
  }
}

TTwLineUsers::~TTwLineUsers() {
  Stop();
  close(FNotify);
  close(FStop);
}

void TTwLineUsers::Start() {
  FThread = std::thread([this] { Run(); });
}

void TTwLineUsers::Stop() {
  if (FThread.joinable()) {
    const uint64_t One = 1;
    ssize_t Ignored = write(FStop, &One, sizeof One);
    (void)Ignored;
    FThread.join();
  }
}

namespace {

// Whether a process other than this one has a descriptor of the device Rdev open.
// The kernel merges equal notifications that follow each other unread (two opens
// in a row arrive as one), so they cannot be counted; the processes' descriptor
// tables tell the truth at the moment it matters.
bool OthersHoldDevice(dev_t Rdev) {
  const std::string Self = std::to_string(getpid());
  DIR* Proc = opendir("/proc");
  if (!Proc) {
    return true; // cannot tell: never end an update on a guess
  }
  bool Held = false;
  while (dirent* P = readdir(Proc)) {
    if (!std::isdigit(static_cast<unsigned char>(P->d_name[0])) || Self == P->d_name) {
      continue;
    }
    const std::string FdDir = std::string("/proc/") + P->d_name + "/fd";
    DIR* Fds = opendir(FdDir.c_str());
    if (!Fds) {
      continue; // gone meanwhile, or another user's
    }
    while (dirent* F = readdir(Fds)) {
      struct stat Info {};
      if (F->d_name[0] != '.' && stat((FdDir + "/" + F->d_name).c_str(), &Info) == 0 &&
          S_ISCHR(Info.st_mode) && Info.st_rdev == Rdev) {
        Held = true;
        break;
      }
    }
    closedir(Fds);
    if (Held) {
      break;
    }
  }
  closedir(Proc);
  return Held;
}

} // namespace

void TTwLineUsers::Run() {
  alignas(inotify_event) char Buf[4096];
  for (;;) {
    pollfd Fds[2] = {{FNotify, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (poll(Fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (Fds[1].revents) {
      return;
    }
    const ssize_t Got = read(FNotify, Buf, sizeof Buf);
    if (Got <= 0) {
      continue;
    }
    bool Closed = false;
    for (ssize_t At = 0; At < Got;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Buf + At);
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
      Closed = Closed || (Event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
    }
    if (Closed && !OthersHoldDevice(FRdev) && OnAllClosed) {
      OnAllClosed();
    }
  }
}
