/*
 * Counts the opens and closes of one path through inotify and calls OnAllClosed when the count
 * falls to zero. The constructor sets up the watch, Start runs the counting loop on its own
 * thread, and Stop wakes that loop through an eventfd and joins it.
 */
#include "TwLineUsers.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

TTwLineUsers::TTwLineUsers(const std::string& Path) {
  FNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FNotify < 0 || FStop < 0 ||
      inotify_add_watch(FNotify, Path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    // A constructor that throws gets no destructor call, so whichever descriptor was opened is
    // closed here.
    for (int Fd : {FNotify, FStop}) {
      if (Fd >= 0) {
        close(Fd);
      }
    }
    throw std::runtime_error("cannot watch who opens " + Path);
  }
}

TTwLineUsers::~TTwLineUsers() {
  // The thread must be gone before the descriptors it polls are closed.
  Stop();
  close(FNotify);
  close(FStop);
}

void TTwLineUsers::Start() {
  FThread = std::thread([this] { Run(); });
}

// Does nothing before Start or after an earlier Stop. It must not be called from OnAllClosed,
// which runs on the very thread being joined.
void TTwLineUsers::Stop() {
  if (FThread.joinable()) {
    const uint64_t One = 1;
    ssize_t Ignored = write(FStop, &One, sizeof One);
    (void)Ignored;
    FThread.join();
  }
}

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
    // Stopping comes first: events still queued are dropped and not counted.
    if (Fds[1].revents) {
      return;
    }
    const ssize_t Got = read(FNotify, Buf, sizeof Buf);
    if (Got <= 0) {
      continue;
    }
    // One read can return several events of different lengths, each a header plus len bytes of
    // name. Two opens and two closes take FUsers through 1, 2, 1, 0 and make one call.
    for (ssize_t At = 0; At < Got;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Buf + At);
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
      if (Event->mask & IN_OPEN) {
        ++FUsers;
      } else if (Event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        // A close of an open from before the watch began counts as the last.
        FUsers = FUsers > 0 ? FUsers - 1 : 0;
        if (FUsers == 0 && OnAllClosed) {
          OnAllClosed();
        }
      }
    }
  }
}
