// The port map's folders under inotify. The map is made of the comN link folder
// (links, and the owner records beside them), the device folder (/dev: a
// detected device's node comes and goes with its entry in /sys/class/tty, where
// inotify sees nothing) and whatever folder a link points into (/dev/pts for the
// simulator, /dev/serial/by-id): a change in any of them can change the list.
#include "SpComPortMap.h"
#include "SpComPortWatchState.h"
#include "SpWakePoll.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// What changes a folder's part of the map. Never IN_OPEN, IN_ACCESS or
// IN_CLOSE_NOWRITE: the rescan's own reading would wake the watch. Never
// IN_MODIFY or IN_ATTRIB: every write to a terminal under /dev/pts is one.
constexpr uint32_t KFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// The link folder also holds the owners' records, each held open for writing
// by its owner: the close when an owner ends is the one sign of its end.
constexpr uint32_t KLinkFolderEvents = KFolderEvents | IN_CLOSE_WRITE;
// A folder that is not there yet is watched where it would appear.
constexpr uint32_t KAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string ParentOf(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos)
    return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string RealPathOf(const std::string& Path) {
  char Buffer[PATH_MAX];
  return realpath(Path.c_str(), Buffer) ? std::string(Buffer) : std::string();
}

struct TSpInotifyWatchState final : TSpComPortWatch::TState {
  TSpComPortSources Sources;
  int Fd = -1;
  TSpWakeUp StopWake;

  ~TSpInotifyWatchState() override {
    if (Fd >= 0)
      close(Fd);
  }

  void Stop() override { StopWake.Signal(); }

  // Adds Folder, or its nearest ancestor that exists. False when inotify
  // refuses a folder that is there (out of watches, say).
  bool Watch(const std::string& Folder, uint32_t Events) {
    std::string Path = Folder;
    for (;;) {
      // IN_MASK_ADD: a folder watched for two reasons keeps both masks.
      if (inotify_add_watch(Fd, Path.c_str(), Events | IN_MASK_ADD | IN_ONLYDIR) >= 0)
        return true;
      if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
        return false;
      if (Path == "/" || Path == ".")
        return true;
      Path = ParentOf(Path);
      Events = KAncestorEvents;
    }
  }

  // The folders of the map as it is now; run again after each change, since a
  // new link may point into a folder not watched yet.
  bool WatchAll() {
    bool Ok =
        Watch(Sources.LinkFolder, KLinkFolderEvents) && Watch(Sources.DevFolder, KFolderEvents);
    std::set<std::string> Folders;
    if (DIR* Dir = opendir(Sources.LinkFolder.c_str())) {
      while (dirent* Entry = readdir(Dir)) {
        const std::string Link = Sources.LinkFolder + "/" + Entry->d_name;
        char Buffer[PATH_MAX];
        const ssize_t N = readlink(Link.c_str(), Buffer, sizeof Buffer - 1);
        if (N <= 0)
          continue;
        std::string Target(Buffer, static_cast<size_t>(N));
        if (Target[0] != '/')
          Target = Sources.LinkFolder + "/" + Target;
        Folders.insert(ParentOf(Target));
        // A link to a link (/dev/serial/by-id/...): where it ends counts too.
        if (const std::string Real = RealPathOf(Target); !Real.empty())
          Folders.insert(ParentOf(Real));
      }
      closedir(Dir);
    }
    for (const std::string& Folder : Folders)
      Ok = Watch(Folder, KFolderEvents) && Ok;
    return Ok;
  }

  void Run() override {
    for (;;) {
      pollfd Fds[] = {{Fd, POLLIN, 0}};
      const TSpPollResult R = SpPollOrWake(Fds, StopWake, -1);
      if (R.Woken)
        return;
      if (R.Failed || (Fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
        GiveUp();
        return;
      }
      // What changed does not matter: the rescan reads the whole map.
      alignas(inotify_event) char Events[4096];
      while (read(Fd, Events, sizeof Events) > 0) {
      }
      if (!WatchAll()) {
        GiveUp();
        return;
      }
      Noticed();
    }
  }
};

} // namespace

TSpComPortWatch::TSpComPortWatch(std::function<void()> OnChange)
    : TSpComPortWatch(DefaultComPortSources(), std::move(OnChange)) {}

TSpComPortWatch::TSpComPortWatch(const TSpComPortSources& Sources, std::function<void()> OnChange) {
  auto State = std::make_shared<TSpInotifyWatchState>();
  FState = State;
  TSpInotifyWatchState& S = *State;
  S.Sources = Sources;
  S.OnChange = std::move(OnChange);
  S.Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (S.Fd < 0 || !S.StopWake.Open() || !S.WatchAll())
    return; // not watching: TakeChange says true every time
  S.StartWatching(FState);
}
