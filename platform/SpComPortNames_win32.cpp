#include "SpComPortNames.h"
#include "SpWinText.h"

#include <cctype>
#include <cwchar>
#include <windows.h>

#include <setupapi.h>

namespace {

// The Ports (COM & LPT) device setup class; spelled out so that no GUID
// library needs linking.
const GUID KPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Frees the device information set on every way out.
class TDeviceInfoSet {
public:
  TDeviceInfoSet() : FSet(SetupDiGetClassDevsW(&KPortsClass, nullptr, nullptr, DIGCF_PRESENT)) {}
  ~TDeviceInfoSet() {
    if (Valid())
      SetupDiDestroyDeviceInfoList(FSet);
  }
  TDeviceInfoSet(const TDeviceInfoSet&) = delete;
  TDeviceInfoSet& operator=(const TDeviceInfoSet&) = delete;
  bool Valid() const { return FSet != INVALID_HANDLE_VALUE; }
  HDEVINFO Handle() const { return FSet; }

private:
  HDEVINFO FSet;
};

// The device's "PortName" (COM5; LPT1 for a printer port, also of this class).
std::string PortNameOf(HDEVINFO Set, SP_DEVINFO_DATA& Info) {
  const HKEY Key = SetupDiOpenDevRegKey(Set, &Info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (Key == INVALID_HANDLE_VALUE)
    return {};
  wchar_t Name[64] = {};
  DWORD Size = sizeof Name - sizeof(wchar_t); // room for a terminator the value may lack
  DWORD Type = 0;
  const LONG Result =
      RegQueryValueExW(Key, L"PortName", nullptr, &Type, reinterpret_cast<BYTE*>(Name), &Size);
  RegCloseKey(Key);
  if (Result != ERROR_SUCCESS || Type != REG_SZ)
    return {};
  std::string Port = SpUtf8(Name, static_cast<int>(std::wcslen(Name)));
  for (char& C : Port)
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Port;
}

std::string FriendlyNameOf(HDEVINFO Set, SP_DEVINFO_DATA& Info) {
  wchar_t Name[256] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(Set, &Info, SPDRP_FRIENDLYNAME, nullptr,
                                         reinterpret_cast<BYTE*>(Name),
                                         sizeof Name - sizeof(wchar_t), nullptr))
    return {};
  return SpUtf8(Name, static_cast<int>(std::wcslen(Name)));
}

} // namespace

std::map<std::string, std::string> ComPortFriendlyNames() {
  std::map<std::string, std::string> Names;
  TDeviceInfoSet Set;
  if (!Set.Valid())
    return Names;
  for (DWORD Index = 0;; ++Index) {
    SP_DEVINFO_DATA Info = {};
    Info.cbSize = sizeof Info;
    if (!SetupDiEnumDeviceInfo(Set.Handle(), Index, &Info))
      break; // ERROR_NO_MORE_ITEMS
    const std::string Port = PortNameOf(Set.Handle(), Info);
    if (Port.rfind("COM", 0) != 0)
      continue;
    const std::string Name = FriendlyNameOf(Set.Handle(), Info);
    if (!Name.empty())
      Names[Port] = Name;
  }
  return Names;
}
