#include "SpToolPortHolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string Named(long Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/comm");
  std::string Name;
  std::getline(In, Name);
  return (Name.empty() ? "a process" : Name) + " (PID " + std::to_string(Pid) + ")";
}

bool Alive(long Pid) {
  return Pid > 0 && fs::exists("/proc/" + std::to_string(Pid));
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:05:1077 0 EOF", the file as
// the major and minor of its file system (hex) and its inode; "->" marks a
// process that waits for the lock, not one that holds it.
long LockHolder(const struct stat& Info) {
  std::ifstream In("/proc/locks");
  for (std::string Line; std::getline(In, Line);) {
    if (Line.find("->") != std::string::npos)
      continue;
    char Kind[16], Mode[16], Access[16];
    long Pid = 0;
    unsigned Major = 0, Minor = 0;
    unsigned long Inode = 0;
    if (std::sscanf(Line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", Kind, Mode, Access, &Pid,
                    &Major, &Minor, &Inode) == 7 &&
        Major == major(Info.st_dev) && Minor == minor(Info.st_dev) && Inode == Info.st_ino)
      return Pid;
  }
  return 0;
}

// The UUCP convention of minicom, cu and others: the holder's PID as text (or,
// from old programs, as a binary int) in LCK..ttyUSB0.
long UucpHolder(const std::string& Device) {
  const std::string Name = fs::path(Device).filename().string();
  for (const char* Folder : {"/run/lock", "/var/lock"}) {
    std::ifstream In(std::string(Folder) + "/LCK.." + Name, std::ios::binary);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Text.empty())
      continue;
    long Pid = 0;
    if (std::sscanf(Text.c_str(), "%ld", &Pid) != 1 && Text.size() == sizeof(int)) {
      int Binary = 0;
      Text.copy(reinterpret_cast<char*>(&Binary), sizeof Binary);
      Pid = Binary;
    }
    if (Alive(Pid))
      return Pid;
  }
  return 0;
}

long OpenedBy(const std::string& Device) {
  std::error_code Ec;
  const fs::path Real = fs::canonical(Device, Ec);
  if (Ec)
    return 0;
  const long Self = static_cast<long>(getpid());
  for (const auto& Process : fs::directory_iterator("/proc", Ec)) {
    const std::string Name = Process.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long Pid = std::stol(Name);
    if (Pid == Self)
      continue;
    std::error_code FdEc;
    for (const auto& Fd : fs::directory_iterator(Process.path() / "fd", FdEc)) {
      std::error_code LinkEc;
      if (fs::read_symlink(Fd.path(), LinkEc) == Real && !LinkEc)
        return Pid;
    }
  }
  return 0;
}
} // namespace

std::string SpPortHolder(const std::string& Device) {
  struct stat Info {};
  if (Device.empty() || ::stat(Device.c_str(), &Info) != 0)
    return "";
  long Pid = LockHolder(Info);
  if (!Pid)
    Pid = UucpHolder(Device);
  if (!Pid)
    Pid = OpenedBy(Device);
  return Pid ? Named(Pid) : "";
}
