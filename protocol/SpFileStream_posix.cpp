// The engine's file calls on POSIX.
#include "SpFileStream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int Fd(intptr_t Handle) {
  return static_cast<int>(Handle);
}

void SetReason(std::string* Reason, const char* Text) {
  if (Reason)
    *Reason = Text;
}
} // namespace

TSpFileStream::~TSpFileStream() {
  ::close(Fd(FHandle));
}

std::unique_ptr<TSpFileStream> TSpFileStream::OpenRead(const std::string& FileName,
                                                       std::string* Reason) {
  const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0) {
    SetReason(Reason, std::strerror(errno));
    return nullptr;
  }
  struct stat Info;
  // Readers share the file (two stations may send one image at once); a writer
  // holds it exclusively (CreateNew), so neither waits for the other. Only plain
  // files are sent.
  const char* Refused = nullptr;
  if (::fstat(Handle, &Info) != 0)
    Refused = std::strerror(errno);
  else if (S_ISDIR(Info.st_mode))
    Refused = std::strerror(EISDIR);
  else if (!S_ISREG(Info.st_mode))
    Refused = "not a regular file";
  else if (::flock(Handle, LOCK_SH | LOCK_NB) != 0)
    Refused = errno == EWOULDBLOCK ? "being written by another program" : std::strerror(errno);
  if (Refused) {
    SetReason(Reason, Refused);
    ::close(Handle);
    return nullptr;
  }
  return std::unique_ptr<TSpFileStream>(new TSpFileStream(Handle));
}

std::unique_ptr<TSpFileStream> TSpFileStream::CreateNew(const std::string& FileName,
                                                        TOpenResult& Result, std::string* Reason) {
  // O_EXCL also refuses a symbolic link in the name's place, dangling or not.
  const int Handle =
      ::open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (Handle < 0) {
    Result = errno == EEXIST ? orExists : orFailed;
    SetReason(Reason, std::strerror(errno));
    return nullptr;
  }
  if (::flock(Handle, LOCK_EX | LOCK_NB) != 0) {
    SetReason(Reason, errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
    ::close(Handle);
    Result = orFailed;
    return nullptr;
  }
  Result = orOpened;
  return std::unique_ptr<TSpFileStream>(new TSpFileStream(Handle));
}

int TSpFileStream::Read(void* Buf, int Count) {
  int Done = 0;
  while (Done < Count) {
    const ssize_t N = ::read(Fd(FHandle), static_cast<char*>(Buf) + Done, Count - Done);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (N == 0)
      break;
    Done += static_cast<int>(N);
  }
  FPosition += Done;
  return Done;
}

bool TSpFileStream::Write(const void* Buf, int Count) {
  int Done = 0;
  while (Done < Count) {
    const ssize_t N = ::write(Fd(FHandle), static_cast<const char*>(Buf) + Done, Count - Done);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    Done += static_cast<int>(N);
    FPosition += N;
  }
  return true;
}

int64_t TSpFileStream::Size() const {
  struct stat Info;
  if (::fstat(Fd(FHandle), &Info) != 0)
    return -1;
  return static_cast<int64_t>(Info.st_size);
}

bool SpFileExists(const std::string& FileName) {
  struct stat Info;
  // A dangling link still takes the name.
  return ::lstat(FileName.c_str(), &Info) == 0;
}

int64_t SpFileSizeByName(const std::string& FileName) {
  struct stat Info;
  if (::stat(FileName.c_str(), &Info) != 0 || S_ISDIR(Info.st_mode))
    return -1;
  return static_cast<int64_t>(Info.st_size);
}

std::string SpExpandFileName(const std::string& FileName) {
  if (FileName.empty() || FileName[0] == '/')
    return FileName;
  char Cwd[PATH_MAX];
  if (::getcwd(Cwd, sizeof Cwd) == nullptr)
    return FileName;
  std::string Result = Cwd;
  if (Result.empty() || Result.back() != '/')
    Result += '/';
  return Result + FileName;
}

std::string SpExtractFileName(const std::string& FileName) {
  const auto Pos = FileName.find_last_of('/');
  return Pos == std::string::npos ? FileName : FileName.substr(Pos + 1);
}

bool SpRenameNoReplace(const std::string& From, const std::string& To, bool& Exists,
                       std::string* Reason) {
  Exists = false;
  // A hard link fails when To exists, where rename would replace it.
  if (::link(From.c_str(), To.c_str()) == 0) {
    ::unlink(From.c_str());
    return true;
  }
  const int Error = errno;
  if (Error == EEXIST) {
    Exists = true;
    SetReason(Reason, std::strerror(Error));
    return false;
  }
  // A file system without hard links (FAT on a memory stick): look, then
  // rename; only a file made in between these two calls could be replaced.
  if (Error == EPERM || Error == EOPNOTSUPP || Error == ENOSYS || Error == EMLINK) {
    if (SpFileExists(To)) {
      Exists = true;
      SetReason(Reason, std::strerror(EEXIST));
      return false;
    }
    if (::rename(From.c_str(), To.c_str()) == 0)
      return true;
  }
  SetReason(Reason, std::strerror(errno));
  return false;
}

std::string SpIncludeTrailingSeparator(const std::string& Folder) {
  if (Folder.empty() || Folder.back() == '/')
    return Folder;
  return Folder + '/';
}
