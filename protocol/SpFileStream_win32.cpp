// The engine's file calls on Windows (wide-character API; names are UTF-8).
#include "SpFileStream.h"

#include <windows.h>

namespace {
// The first call only measures, the second fills the string. Empty text returns early because the
// API treats a length of 0 as an error.
std::wstring Wide(const std::string& Text) {
  if (Text.empty())
    return {};
  const int N =
      MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring Result(static_cast<size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), N);
  return Result;
}

std::string Narrow(const std::wstring& Text) {
  if (Text.empty())
    return {};
  const int N = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string Result(static_cast<size_t>(N), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), N,
                      nullptr, nullptr);
  return Result;
}

// FHandle is an intptr_t, which keeps windows.h out of the header; this casts it back.
HANDLE H(intptr_t Handle) {
  return reinterpret_cast<HANDLE>(Handle);
}
// The system's words for Error, without the line break FormatMessage ends with.
void SetReason(std::string* Reason, DWORD Error) {
  if (!Reason)
    return;
  wchar_t* Text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in Text, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  const DWORD N = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, Error, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::wstring Message = N > 0 && Text ? std::wstring(Text, N) : std::wstring();
  if (Text)
    LocalFree(Text);
  // The closing full stop goes too: "Access is denied.\r\n" becomes "Access is denied".
  while (!Message.empty() && (Message.back() == L'\n' || Message.back() == L'\r' ||
                              Message.back() == L'.' || Message.back() == L' '))
    Message.pop_back();
  *Reason = Message.empty() ? "Windows error " + std::to_string(Error) : Narrow(Message);
}
} // namespace

TSpFileStream::~TSpFileStream() {
  CloseHandle(H(FHandle));
}

std::unique_ptr<TSpFileStream> TSpFileStream::OpenRead(const std::string& FileName,
                                                       std::string* Reason) {
  // Others may read the image while it is sent (and may have it open already);
  // nobody may change it meanwhile.
  const HANDLE Handle = CreateFileW(Wide(FileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    SetReason(Reason, GetLastError());
    return nullptr;
  }
  return std::unique_ptr<TSpFileStream>(new TSpFileStream(reinterpret_cast<intptr_t>(Handle)));
}

// The share mode of 0 keeps other opens out until the stream is destroyed, so OpenRead on the same
// name fails while the file is being written.
std::unique_ptr<TSpFileStream> TSpFileStream::CreateNew(const std::string& FileName,
                                                        TOpenResult& Result, std::string* Reason) {
  // CREATE_NEW fails on any existing name, a link included; the reparse-point
  // flag keeps a link from being followed.
  const HANDLE Handle =
      CreateFileW(Wide(FileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    // Saved at once, as later system calls may overwrite the thread's last error; Result and
    // Reason both come from it.
    const DWORD Error = GetLastError();
    Result = Error == ERROR_FILE_EXISTS || Error == ERROR_ALREADY_EXISTS ? orExists : orFailed;
    SetReason(Reason, Error);
    return nullptr;
  }
  Result = orOpened;
  return std::unique_ptr<TSpFileStream>(new TSpFileStream(reinterpret_cast<intptr_t>(Handle)));
}

// At the end of the file ReadFile succeeds with Done at 0, so 0 means the end and -1 an error.
// FPosition mirrors the handle's own file pointer, which the system advances.
int TSpFileStream::Read(void* Buf, int Count) {
  DWORD Done = 0;
  if (!ReadFile(H(FHandle), Buf, static_cast<DWORD>(Count), &Done, nullptr))
    return -1;
  FPosition += Done;
  return static_cast<int>(Done);
}

bool TSpFileStream::Write(const void* Buf, int Count) {
  DWORD Done = 0;
  // Storing fewer bytes than asked counts as a failure; FPosition moves only after a complete
  // write.
  if (!WriteFile(H(FHandle), Buf, static_cast<DWORD>(Count), &Done, nullptr) ||
      Done != static_cast<DWORD>(Count))
    return false;
  FPosition += Done;
  return true;
}

int64_t TSpFileStream::Size() const {
  LARGE_INTEGER Size;
  if (!GetFileSizeEx(H(FHandle), &Size))
    return -1;
  return Size.QuadPart;
}

// A folder counts as well, since it takes the name just as a file does.
bool SpFileExists(const std::string& FileName) {
  return GetFileAttributesW(Wide(FileName).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t SpFileSizeByName(const std::string& FileName) {
  WIN32_FILE_ATTRIBUTE_DATA Data;
  if (!GetFileAttributesExW(Wide(FileName).c_str(), GetFileExInfoStandard, &Data) ||
      (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296. The high half is
  // widened before the shift, which would otherwise lose it.
  return (static_cast<int64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
}

std::string SpExpandFileName(const std::string& FileName) {
  const std::wstring Name = Wide(FileName);
  // Without a buffer the call returns the size including the terminating null, with one the length
  // without it. For "C:\a" that is 5, then 4, and the resize drops the null.
  const DWORD N = GetFullPathNameW(Name.c_str(), 0, nullptr, nullptr);
  if (N == 0)
    return FileName;
  std::wstring Full(N, L'\0');
  const DWORD Got = GetFullPathNameW(Name.c_str(), N, Full.data(), nullptr);
  Full.resize(Got);
  return Narrow(Full);
}

std::string SpExtractFileName(const std::string& FileName) {
  // The colon makes "C:fw.bin" give "fw.bin"; a path ending in a separator gives an empty name.
  const auto Pos = FileName.find_last_of("\\/:");
  return Pos == std::string::npos ? FileName : FileName.substr(Pos + 1);
}

// The flags of 0 also leave out MOVEFILE_COPY_ALLOWED, so moving a file to another volume fails
// instead of turning into a copy.
bool SpRenameNoReplace(const std::string& From, const std::string& To, bool& Exists,
                       std::string* Reason) {
  Exists = false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when To exists.
  if (MoveFileExW(Wide(From).c_str(), Wide(To).c_str(), 0))
    return true;
  const DWORD Error = GetLastError();
  Exists = Error == ERROR_ALREADY_EXISTS || Error == ERROR_FILE_EXISTS;
  SetReason(Reason, Error);
  return false;
}

std::string SpIncludeTrailingSeparator(const std::string& Folder) {
  // Empty stays empty, as a lone '\' would name the root of the current drive instead of the
  // current folder.
  if (Folder.empty() || Folder.back() == '\\' || Folder.back() == '/')
    return Folder;
  return Folder + '\\';
}
