// The machine's serial ports from the registry's device map, each with the
// friendly name of its device where the system's device information has one.
#include "SpComPortNames.h"
#include "SpComPorts.h"
#include "SpWinText.h"

#include <cctype>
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

} // namespace

void EnumComPorts(TStringList& Strings) {
  HKEY Handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Handle) !=
      ERROR_SUCCESS)
    return; // no serial ports on this machine: the list keeps what it had
  TRegKey Key(Handle);

  // A port of the map without a device of the Ports class (a virtual port, a
  // driver that registers none) keeps its bare name.
  const std::map<std::string, std::string> Friendly = ComPortFriendlyNames();
  TStringList Names;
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
  Names.Sort();
  Strings.Assign(Names);
}

std::string ResolveComPort(int Number) {
  // The list names the port as the drivers registered it ("COM3"); the letter
  // case is not guaranteed.
  const std::string Wanted = "COM" + std::to_string(Number);
  TStringList Ports;
  EnumComPorts(Ports);
  for (const std::string& Entry : Ports.Items()) {
    std::string Name;
    GetToken(Entry, 0, Name, ' ');
    if (Name.size() != Wanted.size())
      continue;
    bool Same = true;
    for (size_t I = 0; I < Name.size() && Same; ++I)
      Same = std::toupper(static_cast<unsigned char>(Name[I])) == Wanted[I];
    if (Same)
      return "\\\\.\\" + Wanted;
  }
  return {};
}

bool SpIsDevicePath(const std::string& Name) {
  // \\.\COM12, \\?\..., a share; C:\... or C:/...
  if (Name.size() >= 2 && (Name[0] == '\\' || Name[0] == '/') &&
      (Name[1] == '\\' || Name[1] == '/'))
    return true;
  return Name.size() >= 3 && std::isalpha(static_cast<unsigned char>(Name[0])) && Name[1] == ':' &&
         (Name[2] == '\\' || Name[2] == '/');
}
