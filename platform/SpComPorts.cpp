// Fields of a port name, the same on every system.
#include "SpComPorts.h"

#include "SpNetPortName.h"
#include "SpParse.h"

namespace {

// Text with one Delimiter at its end.
std::string Terminated(const std::string& Text, char Delimiter) {
  if (!Text.empty() && Text.back() == Delimiter)
    return Text;
  return Text + Delimiter;
}

} // namespace

int CountTokens(const std::string& Text, char Delimiter) {
  if (Text.empty())
    return 0;
  int Count = 0;
  for (char C : Terminated(Text, Delimiter))
    if (C == Delimiter)
      ++Count;
  return Count;
}

bool GetToken(const std::string& Text, unsigned Index, std::string& Token, char Delimiter) {
  Token.clear();
  if (static_cast<unsigned>(CountTokens(Text, Delimiter)) <= Index)
    return false;
  const std::string Copy = Terminated(Text, Delimiter);
  size_t Start = 0;
  for (unsigned Field = 0;; ++Field) {
    const size_t End = Copy.find(Delimiter, Start);
    if (Field == Index) {
      Token = Copy.substr(Start, End - Start);
      return true;
    }
    Start = End + 1;
  }
}

std::string SpRemotePortName(const std::string& FullName) {
  if (SpIsNetPortName(FullName))
    return FullName;
  const int Number = SpComDeviceNumber(FullName);
  if (Number <= 0)
    return {};
  std::string Device = ResolveComPort(Number);
  return SpIsNetPortName(Device) ? Device : std::string();
}
