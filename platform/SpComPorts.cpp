// Fields of a port name, the same on every system.
#include "SpComPorts.h"
#include <cctype>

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

// Counts delimiters once the last field has its own: "a;b" and "a;b;" both give 2, "a;;b" gives 3,
// since an empty field between two delimiters counts.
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
  // Token must not be the same string as Text, which this would empty before it is read.
  Token.clear();
  // This check also bounds the loop below: with Index under the count, find meets a delimiter for
  // each field up to it.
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

std::string ComPortEntry(const std::string& Port, const std::string& DeviceName) {
  auto Trimmed = [](std::string Text) {
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back())))
      Text.pop_back();
    size_t Start = 0;
    while (Start < Text.size() && std::isspace(static_cast<unsigned char>(Text[Start])))
      ++Start;
    return Text.substr(Start);
  };
  // Windows' friendly names end with the port they were given: "USB Serial
  // Port (COM5)". The entry starts with the port, so that ending goes.
  std::string Name = Trimmed(DeviceName);
  const std::string Suffix = "(" + Port + ")";
  // The length is tested first, since the subtraction in the loop would wrap round for a name
  // shorter than the suffix.
  bool EndsWithPort = Name.size() >= Suffix.size();
  for (size_t I = 0; EndsWithPort && I < Suffix.size(); ++I)
    EndsWithPort = std::toupper(static_cast<unsigned char>(Name[Name.size() - Suffix.size() + I])) ==
                   std::toupper(static_cast<unsigned char>(Suffix[I]));
  // Trimmed again for the space before the bracket; a name that was only "(COM5)" becomes empty
  // and yields the bare port.
  if (EndsWithPort)
    Name = Trimmed(Name.substr(0, Name.size() - Suffix.size()));
  return Name.empty() ? Port : Port + " (" + Name + ")";
}

std::string SpRemotePortName(const std::string& FullName) {
  // A network name is answered without reading the port list.
  if (SpIsNetPortName(FullName))
    return FullName;
  const int Number = SpComDeviceNumber(FullName);
  if (Number <= 0)
    return {};
  std::string Device = ResolveComPort(Number);
  // A COMn that leads to a local device, or is not in the list, gives an empty string.
  return SpIsNetPortName(Device) ? Device : std::string();
}
