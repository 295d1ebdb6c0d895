// The machine's serial ports from the registry's device map, each with the
// friendly name of its device where the system's device information has one,
// and the user's ports on other machines from %APPDATA%\TwR52Update\ports.txt.
#include "SpComPortNames.h"
#include "SpComPorts.h"
#include "SpNetPortName.h"
#include "SpParse.h"
#include "SpWinText.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <windows.h>

namespace {

// Closes the key on every way out.
class TRegKey {
public:
  explicit TRegKey(HKEY AKey) : FKey(AKey) {}
  ~TRegKey() { RegCloseKey(FKey); }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  HKEY Handle() const { return FKey; }

private:
  HKEY FKey;
};

// "COMn ADDRESS" a line, '#' beginning a comment line; lines that are neither
// are skipped, as a COMn that the registry already has.
std::map<int, std::string> RemotePorts() {
  std::map<int, std::string> Ports;
  const wchar_t* AppData = _wgetenv(L"APPDATA");
  if (!AppData || !*AppData)
    return Ports;
  std::ifstream In(std::filesystem::path(AppData) / L"TwR52Update" / L"ports.txt");
  std::string Line;
  while (std::getline(In, Line)) {
    const size_t First = Line.find_first_not_of(" \t\r");
    if (First == std::string::npos || Line[First] == '#')
      continue;
    const size_t Gap = Line.find_first_of(" \t", First);
    const size_t Address = Gap == std::string::npos ? Gap : Line.find_first_not_of(" \t", Gap);
    if (Address == std::string::npos)
      continue;
    const size_t End = Line.find_last_not_of(" \t\r");
    const std::string Name = "\\\\.\\" + Line.substr(First, Gap - First);
    const std::string Target = Line.substr(Address, End - Address + 1);
    const int Number = SpComDeviceNumber(Name);
    if (Number > 0 && SpIsNetPortName(Target) && !Ports.count(Number))
      Ports[Number] = Target;
  }
  return Ports;
}

// The registry's names; false when the key cannot be read.
bool RegistryComPorts(TStringList& Names) {
  HKEY Handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Handle) !=
      ERROR_SUCCESS)
    return false;
  TRegKey Key(Handle);

  // A port of the map without a device of the Ports class (a virtual port, a
  // driver that registers none) keeps its bare name.
  const std::map<std::string, std::string> Friendly = ComPortFriendlyNames();
  for (DWORD Index = 0;; ++Index) {
    wchar_t ValueName[256];
    DWORD NameLength = 256; // characters, terminator included
    wchar_t Data[128];      // 256 bytes
    DWORD DataSize = sizeof Data;
    const LONG Result = RegEnumValueW(Key.Handle(), Index, ValueName, &NameLength, nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(Data), &DataSize);
    // ERROR_NO_MORE_ITEMS ends the list; any other error ends it early, with
    // the names read so far.
    if (Result != ERROR_SUCCESS)
      break;
    int Length = static_cast<int>(DataSize / sizeof(wchar_t));
    if (Length > 0 && Data[Length - 1] == L'\0')
      --Length;
    const std::string Port = SpUtf8(Data, Length);
    std::string Upper = Port;
    for (char& C : Upper)
      C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    const auto Found = Friendly.find(Upper);
    Names.Add(Found == Friendly.end() ? Port : ComPortEntry(Port, Found->second));
  }
  return true;
}

bool RegistryHas(const TStringList& Ports, int Number) {
  // The list names the port as the drivers registered it ("COM3"); the letter
  // case is not guaranteed.
  const std::string Wanted = "COM" + std::to_string(Number);
  for (const std::string& Entry : Ports.Items()) {
    std::string Name;
    GetToken(Entry, 0, Name, ' ');
    if (Name.size() != Wanted.size())
      continue;
    bool Same = true;
    for (size_t I = 0; I < Name.size() && Same; ++I)
      Same = std::toupper(static_cast<unsigned char>(Name[I])) == Wanted[I];
    if (Same)
      return true;
  }
  return false;
}

} // namespace

void EnumComPorts(TStringList& Strings) {
  TStringList Names;
  const bool Readable = RegistryComPorts(Names);
  const std::map<int, std::string> Remote = RemotePorts();
  if (!Readable && Remote.empty())
    return; // no serial ports on this machine: the list keeps what it had
  // A remote port shows its address, as a local one does its device on Linux.
  for (const auto& [Number, Address] : Remote)
    if (!RegistryHas(Names, Number))
      Names.Add("COM" + std::to_string(Number) + " (" + Address + ")");
  Names.Sort();
  Strings.Assign(Names);
}

std::string ResolveComPort(int Number) {
  TStringList Ports;
  RegistryComPorts(Ports);
  if (RegistryHas(Ports, Number))
    return "\\\\.\\COM" + std::to_string(Number);
  const std::map<int, std::string> Remote = RemotePorts();
  const auto It = Remote.find(Number);
  return It == Remote.end() ? std::string() : It->second;
}

bool SpIsDevicePath(const std::string& Name) {
  // \\.\COM12, \\?\..., a share; C:\... or C:/...
  if (Name.size() >= 2 && (Name[0] == '\\' || Name[0] == '/') &&
      (Name[1] == '\\' || Name[1] == '/'))
    return true;
  return Name.size() >= 3 && std::isalpha(static_cast<unsigned char>(Name[0])) && Name[1] == ':' &&
         (Name[2] == '\\' || Name[2] == '/');
}
