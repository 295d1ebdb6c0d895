// The engine's file stream: one open file with 64-bit size and position; a file
// being read is shared with readers only. The operating-system calls live in
// SpFileStream_<os>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TSpFileStream {
public:
  enum TOpenResult { orOpened, orExists, orFailed };

  ~TSpFileStream();
  TSpFileStream(const TSpFileStream&) = delete;
  TSpFileStream& operator=(const TSpFileStream&) = delete;

  // An existing file for reading; other readers are admitted while it is open,
  // writers are not. On failure Reason, when given, gets the system's words for why.
  static std::unique_ptr<TSpFileStream> OpenRead(const std::string& FileName,
                                                 std::string* Reason = nullptr);
  // A new file for reading and writing, created exclusively: never over an
  // existing file and never through a symbolic link. Result says why it failed,
  // Reason (when given) in the system's words.
  static std::unique_ptr<TSpFileStream> CreateNew(const std::string& FileName, TOpenResult& Result,
                                                  std::string* Reason = nullptr);

  // Up to Count bytes at the position; the number read, -1 on failure.
  int Read(void* Buf, int Count);
  // All Count bytes at the position; false on failure.
  bool Write(const void* Buf, int Count);
  int64_t Position() const { return FPosition; }
  int64_t Size() const;

private:
  explicit TSpFileStream(intptr_t Handle) : FHandle(Handle) {}
  intptr_t FHandle;
  int64_t FPosition = 0;
};

// The path functions the engine needs, for this operating system.
bool SpFileExists(const std::string& FileName);
// The size of the named file, -1 when there is none.
int64_t SpFileSizeByName(const std::string& FileName);
std::string SpExpandFileName(const std::string& FileName);
// The name part of a path (after the last separator).
std::string SpExtractFileName(const std::string& FileName);
// The folder separator appended to a non-empty folder that lacks one.
std::string SpIncludeTrailingSeparator(const std::string& Folder);
// The name part of a name received from the peer: after the last '\', '/' or ':'.
// A name that leaves nothing to store under ("", ".", "..", "sub/") gives
// "unnamed", or the last folder's name ("sub").
std::string SpStripReceivedName(const std::string& Name);
// Renames From to To unless To exists; false with Reason (the system's words)
// otherwise. A received file moves to its final name this way, so that a file
// another program made there meanwhile is never replaced.
bool SpRenameNoReplace(const std::string& From, const std::string& To, bool& Exists,
                       std::string* Reason = nullptr);
