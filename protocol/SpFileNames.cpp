// File-name rules that do not depend on the operating system.
#include "SpFileStream.h"

namespace {
bool IsDotsOnly(const std::string& Name) {
  return Name.find_first_not_of('.') == std::string::npos;
}

// The last part of Name that has something to store under, "" when none has.
std::string LastUsablePart(const std::string& Name) {
  size_t End = Name.size();
  while (End > 0) {
    const auto Sep = Name.find_last_of("\\/:", End - 1);
    const size_t Start = Sep == std::string::npos ? 0 : Sep + 1;
    std::string Part = Name.substr(Start, End - Start);
    // "." and ".." name folders, not files: "sub/." is the folder "sub".
    if (!Part.empty() && !IsDotsOnly(Part))
      return Part;
    if (Sep == std::string::npos)
      break;
    End = Sep;
  }
  return "";
}
} // namespace

std::string SpStripReceivedName(const std::string& Name) {
  // Every separator a sender might use: a received name never leads out of the
  // folder, and never names the folder itself or the one above it.
  std::string Part = LastUsablePart(Name);
  return Part.empty() ? "unnamed" : Part;
}
