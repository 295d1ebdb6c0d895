// The Linux device map that stands in for the registry's list of serial ports.
#include "SpComPortMap.h"
#include "SpComPortOwner.h"
#include "SpNetPortName.h"
#include "SpParse.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

std::string RealPath(const std::string& Path) {
  char Buffer[PATH_MAX];
  return realpath(Path.c_str(), Buffer) ? std::string(Buffer) : Path;
}

// The target of a link, absolute; empty when Path is no link.
std::string LinkTarget(const std::string& Folder, const std::string& Path) {
  char Buffer[PATH_MAX];
  const ssize_t N = readlink(Path.c_str(), Buffer, sizeof Buffer - 1);
  if (N <= 0)
    return {};
  std::string Target(Buffer, static_cast<size_t>(N));
  // A port on another machine: "ln -s rfc2217://station3:3001 com20".
  if (SpIsNetPortName(Target))
    return Target;
  if (Target[0] != '/')
    Target = Folder + "/" + Target;
  return Target;
}

// An 8250 port the kernel reserved without a UART reports type 0.
bool IsPlaceholder(const std::string& SysEntry) {
  std::ifstream Type(SysEntry + "/type");
  int Value;
  return Type >> Value && Value == 0;
}

bool HasPrefix(const std::string& Text, const std::string& Prefix) {
  return Text.size() > Prefix.size() && Text.compare(0, Prefix.size(), Prefix) == 0;
}

// The device as the chooser shows it: relative to the device folder.
std::string DisplayDevice(const std::string& Device, const std::string& DevFolder) {
  const std::string Folder = DevFolder + "/";
  if (HasPrefix(Device, Folder))
    return Device.substr(Folder.size());
  const std::string Real = RealPath(Device), RealFolder = RealPath(DevFolder) + "/";
  if (HasPrefix(Real, RealFolder))
    return Real.substr(RealFolder.size());
  return Device;
}

// LeftOver: the links whose owner has ended, which the map leaves out.
bool ReadMap(const TSpComPortSources& Sources, std::vector<TSpComPortEntry>& Map,
             std::set<int>* LinkNames = nullptr, std::vector<std::string>* LeftOver = nullptr) {
  Map.clear();
  bool Readable = false;
  std::set<int> Used;
  std::set<std::string> Taken; // real paths of the devices listed

  if (DIR* Dir = opendir(Sources.LinkFolder.c_str())) {
    Readable = true;
    while (dirent* Entry = readdir(Dir)) {
      const int Number = SpComLinkNumber(Entry->d_name);
      if (Number <= 0)
        continue;
      const std::string Path = Sources.LinkFolder + "/" + Entry->d_name;
      const std::string Target = LinkTarget(Sources.LinkFolder, Path);
      if (Target.empty())
        continue;
      if (ComPortOwnerState(Sources.LinkFolder, Entry->d_name) == osGone) {
        if (LeftOver)
          LeftOver->push_back(Entry->d_name);
        continue;
      }
      if (LinkNames)
        LinkNames->insert(Number);
      if ((!SpIsNetPortName(Target) && !Exists(Path)) || Used.count(Number))
        continue; // dangling, or COM3 and Com3 both present
      Used.insert(Number);
      Taken.insert(RealPath(Target));
      Map.push_back({Number, Target});
    }
    closedir(Dir);
  }

  if (DIR* Dir = opendir(Sources.SysClassTty.c_str())) {
    Readable = true;
    closedir(Dir);
    int Next = 1;
    for (const char* Family : {"ttyS", "ttyUSB", "ttyACM"}) {
      for (int Index = 0;; ++Index) {
        const std::string Name = Family + std::to_string(Index);
        const std::string SysEntry = Sources.SysClassTty + "/" + Name;
        if (!Exists(SysEntry))
          break;
        if (!Exists(SysEntry + "/device") || IsPlaceholder(SysEntry))
          continue;
        const std::string Device = Sources.DevFolder + "/" + Name;
        if (!Exists(Device) || !Taken.insert(RealPath(Device)).second)
          continue;
        while (Used.count(Next))
          ++Next;
        Used.insert(Next);
        Map.push_back({Next, Device});
      }
    }
  }

  std::sort(Map.begin(), Map.end(),
            [](const TSpComPortEntry& A, const TSpComPortEntry& B) { return A.Number < B.Number; });
  return Readable;
}

// The map, with the links left over by ended owners removed from the folder.
bool ReadMapTidying(const TSpComPortSources& Sources, std::vector<TSpComPortEntry>& Map) {
  std::vector<std::string> LeftOver;
  const bool Readable = ReadMap(Sources, Map, nullptr, &LeftOver);
  if (!LeftOver.empty()) {
    try {
      TSpComPortFolderLock Lock(Sources.LinkFolder);
      for (const std::string& Name : LeftOver)
        DropLeftOverComPortLink(Sources.LinkFolder, Name);
    } catch (const std::runtime_error&) {
      // A folder this user cannot write: the map leaves them out all the same.
    }
  }
  return Readable;
}

std::string HomeFolder() {
  if (const char* Home = getenv("HOME"); Home && *Home)
    return Home;
  if (const passwd* User = getpwuid(getuid()); User && User->pw_dir)
    return User->pw_dir;
  return "/";
}

// mkdir -p; the folders made here are private to the user.
void MakeFolders(const std::string& Path) {
  for (size_t At = 1; At != std::string::npos;) {
    At = Path.find('/', At + 1);
    const std::string Part = Path.substr(0, At);
    if (mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("Can't create " + Part + ": " + strerror(errno));
  }
}

} // namespace

std::string ComPortLinkFolder() {
  const char* Config = getenv("XDG_CONFIG_HOME");
  const std::string Base =
      Config && Config[0] == '/' ? std::string(Config) : HomeFolder() + "/.config";
  return Base + "/twr52update/ports";
}

TSpComPortSources DefaultComPortSources() {
  TSpComPortSources Sources;
  Sources.LinkFolder = ComPortLinkFolder();
  return Sources;
}

std::vector<TSpComPortEntry> ReadComPortMap(const TSpComPortSources& Sources) {
  std::vector<TSpComPortEntry> Map;
  ReadMapTidying(Sources, Map);
  return Map;
}

void EnumComPorts(TStringList& Strings, const TSpComPortSources& Sources) {
  std::vector<TSpComPortEntry> Map;
  if (!ReadMapTidying(Sources, Map))
    return;
  TStringList Names;
  for (const TSpComPortEntry& Entry : Map)
    Names.Add("COM" + std::to_string(Entry.Number) + " (" +
              DisplayDevice(Entry.Device, Sources.DevFolder) + ")");
  Names.Sort();
  Strings.Assign(Names);
}

void EnumComPorts(TStringList& Strings) {
  EnumComPorts(Strings, DefaultComPortSources());
}

std::string ResolveComPort(int Number, const TSpComPortSources& Sources) {
  for (const TSpComPortEntry& Entry : ReadComPortMap(Sources))
    if (Entry.Number == Number)
      return Entry.Device;
  return {};
}

std::string ResolveComPort(int Number) {
  return ResolveComPort(Number, DefaultComPortSources());
}

bool SpIsDevicePath(const std::string& Name) {
  return !Name.empty() && Name[0] == '/';
}

int RegisterComPortLink(const std::string& Device, const TSpComPortSources& Sources) {
  MakeFolders(Sources.LinkFolder);
  TSpComPortFolderLock Lock(Sources.LinkFolder);
  std::vector<TSpComPortEntry> Map;
  std::set<int> Used;
  std::vector<std::string> LeftOver;
  // Dangling links keep their numbers: they may be a user's pins. Links left over
  // by an ended owner give theirs up.
  ReadMap(Sources, Map, &Used, &LeftOver);
  for (const std::string& Name : LeftOver)
    DropLeftOverComPortLink(Sources.LinkFolder, Name);
  for (const TSpComPortEntry& Entry : Map)
    Used.insert(Entry.Number);
  const std::string Target = Device[0] == '/' ? Device : RealPath(Device);
  for (int Number = 1; Number < 100000; ++Number) {
    if (Used.count(Number))
      continue;
    const std::string Name = "com" + std::to_string(Number);
    const std::string Link = Sources.LinkFolder + "/" + Name;
    // The record comes first: a link is never seen without its owner.
    if (!HoldComPortOwner(Sources.LinkFolder, Name, Target))
      continue;
    // symlink() fails when the name exists (a link made by hand meanwhile).
    if (symlink(Target.c_str(), Link.c_str()) == 0)
      return Number;
    const int Error = errno;
    ReleaseComPortOwner(Sources.LinkFolder, Name);
    if (Error != EEXIST)
      throw std::runtime_error("Can't create " + Link + ": " + strerror(Error));
  }
  throw std::runtime_error("No free COM number in " + Sources.LinkFolder);
}

int RegisterComPortLink(const std::string& Device) {
  return RegisterComPortLink(Device, DefaultComPortSources());
}

void UnregisterComPortLink(int Number, const TSpComPortSources& Sources) {
  const std::string Name = "com" + std::to_string(Number);
  const std::string Link = Sources.LinkFolder + "/" + Name;
  struct stat St;
  if (lstat(Link.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
    return;
  std::unique_ptr<TSpComPortFolderLock> Lock;
  try {
    Lock = std::make_unique<TSpComPortFolderLock>(Sources.LinkFolder);
  } catch (const std::runtime_error&) {
    // A folder that cannot be locked: the link goes all the same.
  }
  unlink(Link.c_str());
  ReleaseComPortOwner(Sources.LinkFolder, Name);
}

void UnregisterComPortLink(int Number) {
  UnregisterComPortLink(Number, DefaultComPortSources());
}
