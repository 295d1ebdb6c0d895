#include "SpComPortOwner.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records this process holds, by path: their descriptors keep the locks.
std::mutex HeldLock;
std::map<std::string, int>& Held() {
  static std::map<std::string, int> Records;
  return Records;
}

std::string RecordPath(const std::string& Folder, const std::string& Name) {
  return Folder + "/" + Name + ".owner";
}

// readlink's text; empty when Path is no link.
std::string RawLinkTarget(const std::string& Path) {
  char Buffer[PATH_MAX];
  const ssize_t N = readlink(Path.c_str(), Buffer, sizeof Buffer);
  return N > 0 ? std::string(Buffer, static_cast<size_t>(N)) : std::string();
}

bool FlockRetrying(int Fd, int Operation) {
  while (flock(Fd, Operation) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

// A shared lock conflicts only with an owner's exclusive one, so probes by
// several readers at once never take each other for owners.
TSpComPortOwnerState ProbeRecord(const std::string& Path, const std::string& Target) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0)
    return errno == ENOENT ? osNone : osAlive; // cannot tell: never drop a link on a guess
  char Buffer[PATH_MAX + 1];
  const ssize_t N = read(Fd, Buffer, sizeof Buffer);
  TSpComPortOwnerState State;
  if (N < 0)
    State = osAlive;
  else if (std::string(Buffer, static_cast<size_t>(N)) != Target)
    State = osNone; // the link was made again by hand since
  else if (flock(Fd, LOCK_SH | LOCK_NB) == 0)
    State = osGone;
  else
    State = osAlive; // EWOULDBLOCK: its owner holds it
  close(Fd);         // drops the probe's lock with it
  return State;
}

} // namespace

TSpComPortFolderLock::TSpComPortFolderLock(const std::string& Folder) {
  const std::string Path = Folder + "/.lock";
  FFd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FFd < 0)
    throw std::runtime_error("Can't open " + Path + ": " + strerror(errno));
  if (!FlockRetrying(FFd, LOCK_EX)) {
    const int Error = errno;
    close(FFd);
    throw std::runtime_error("Can't lock " + Path + ": " + strerror(Error));
  }
}

TSpComPortFolderLock::~TSpComPortFolderLock() {
  close(FFd);
}

TSpComPortOwnerState ComPortOwnerState(const std::string& Folder, const std::string& Name) {
  const std::string Target = RawLinkTarget(Folder + "/" + Name);
  if (Target.empty())
    return osNone;
  return ProbeRecord(RecordPath(Folder, Name), Target);
}

void DropLeftOverComPortLink(const std::string& Folder, const std::string& Name) {
  // Looked at again under the lock: a registration may have taken the name since.
  if (ComPortOwnerState(Folder, Name) != osGone)
    return;
  const std::string Link = Folder + "/" + Name;
  struct stat St;
  if (lstat(Link.c_str(), &St) == 0 && S_ISLNK(St.st_mode))
    unlink(Link.c_str());
  unlink(RecordPath(Folder, Name).c_str());
}

bool HoldComPortOwner(const std::string& Folder, const std::string& Name,
                      const std::string& Target) {
  const std::string Path = RecordPath(Folder, Name);
  // A record without its link: left over (removed here), or a live owner's whose
  // link someone removed (the name stays its owner's).
  if (const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); Fd >= 0) {
    const bool Free = flock(Fd, LOCK_SH | LOCK_NB) == 0;
    close(Fd);
    if (!Free)
      return false;
    unlink(Path.c_str());
  }
  // A new file: no owner can hold it, only a reader's probe for a moment.
  const int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    if (errno == EEXIST)
      return false;
    throw std::runtime_error("Can't create " + Path + ": " + strerror(errno));
  }
  if (!FlockRetrying(Fd, LOCK_EX) ||
      write(Fd, Target.data(), Target.size()) != static_cast<ssize_t>(Target.size())) {
    const int Error = errno;
    unlink(Path.c_str());
    close(Fd);
    throw std::runtime_error("Can't write " + Path + ": " + strerror(Error));
  }
  std::lock_guard Guard(HeldLock);
  Held()[Path] = Fd;
  return true;
}

void ReleaseComPortOwner(const std::string& Folder, const std::string& Name) {
  const std::string Path = RecordPath(Folder, Name);
  std::lock_guard Guard(HeldLock);
  const auto It = Held().find(Path);
  if (It == Held().end())
    return;
  // Removed before its lock goes, so nobody finds it unheld.
  unlink(Path.c_str());
  close(It->second);
  Held().erase(It);
}
