/*
 * Converts text between UTF-16 and UTF-8 in two calls each way: the first, given no buffer,
 * returns the size needed, the second fills a string of that size.
 */
#include "SpWinText.h"

#include <windows.h>

std::string SpUtf8(const wchar_t* Text, int Length) {
  if (Length <= 0)
    return {};
  // With an explicit length the call adds no terminating null to Size.
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, Length, nullptr, 0, nullptr, nullptr);
  if (Size <= 0)
    return {};
  std::string Result(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text, Length, Result.data(), Size, nullptr, nullptr);
  return Result;
}

std::wstring SpWide(const std::string& Text) {
  if (Text.empty())
    return {};
  const int Size =
      MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring Result(static_cast<size_t>(Size > 0 ? Size : 0), L'\0');
  if (Size > 0)
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(),
                        Size);
  return Result;
}
