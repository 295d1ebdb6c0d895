/*
 * Converts between UTF-8 text and filesystem paths, and tests a file for reading or a folder for
 * writing by actually opening something there. Both checks ask for the status first, then try the
 * real open, and stop at the first failure with the reason in Error. The answer holds for the
 * moment of the check, so callers still have to handle a later open that fails.
 */
#include "SpToolFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

fs::path SpFsPath(const std::string& Utf8) {
  // The char8_t string tells std::filesystem that the bytes are UTF-8; plain char text would be
  // read in the native narrow encoding.
  return fs::path(std::u8string(Utf8.begin(), Utf8.end()));
}

std::string SpUtf8Path(const fs::path& Path) {
  const std::u8string Text = Path.u8string();
  return std::string(Text.begin(), Text.end());
}

bool SpCheckInputFile(const std::string& Path, bool AllowEmpty, int64_t& Size, std::string& Error) {
  const std::string Prefix = "cannot read " + Path + ": ";
  std::error_code Ec;
  const fs::file_status Status = fs::status(SpFsPath(Path), Ec);
  if (Ec) {
    Error = Prefix + Ec.message();
    return false;
  }
  if (fs::is_directory(Status)) {
    Error = Prefix + std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  if (!fs::is_regular_file(Status)) {
    Error = Prefix + "not a regular file";
    return false;
  }
  // Opening is the only true test of the right to read (permissions, ACLs, mounts).
  std::FILE* File = std::fopen(Path.c_str(), "rb");
  if (!File) {
    Error = Prefix + std::strerror(errno);
    return false;
  }
  std::fclose(File);
  const auto Bytes = fs::file_size(SpFsPath(Path), Ec);
  if (Ec) {
    Error = Prefix + Ec.message();
    return false;
  }
  Size = static_cast<int64_t>(Bytes);
  if (Size == 0 && !AllowEmpty) {
    Error = Prefix + "the file is empty";
    return false;
  }
  return true;
}

bool SpPrepareTargetFolder(const std::string& Folder, bool& Created, std::string& Error) {
  Created = false;
  std::error_code Ec;
  const fs::file_status Status = fs::status(SpFsPath(Folder), Ec);
  // A missing folder may be reported through Ec too. It is let through here because it is created
  // below.
  if (Ec && Ec != std::errc::no_such_file_or_directory) {
    Error = "cannot use " + Folder + ": " + Ec.message();
    return false;
  }
  if (fs::exists(Status) && !fs::is_directory(Status)) {
    Error =
        "cannot use " + Folder + ": " + std::make_error_code(std::errc::not_a_directory).message();
    return false;
  }
  if (!fs::exists(Status)) {
    Created = fs::create_directories(SpFsPath(Folder), Ec);
    if (Ec) {
      Error = "cannot create " + Folder + ": " + Ec.message();
      return false;
    }
  }
  // A file made and removed again is the only true test of the right to create
  // files there (permissions, ACLs, a read-only mount).
  static std::atomic<unsigned> Serial{0};
  const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The clock tells separate runs apart and the atomic Serial separates calls within one process
  // that read the same tick, so two probes do not share a name.
  const fs::path Probe =
      SpFsPath(Folder) / (".twr52-probe-" + std::to_string(Stamp) + "-" + std::to_string(Serial++));
  std::FILE* File = std::fopen(SpUtf8Path(Probe).c_str(), "wb");
  if (!File) {
    Error = "cannot write into " + Folder + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(File);
  fs::remove(Probe, Ec);
  return true;
}
