// File-name rules that do not depend on the operating system.
#include "SpFileStream.h"

std::string SpStripReceivedName(const std::string& Name) {
  // Every separator a sender might use: a received name never leads out of the folder.
  const auto Pos = Name.find_last_of("\\/:");
  return Pos == std::string::npos ? Name : Name.substr(Pos + 1);
}
