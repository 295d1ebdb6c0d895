// Windows: ports on other machines are not served by this build yet; a network
// name is refused at open with a message that says so, never opened as a file.
#include "SpCommDevice.h"

#include <windows.h>

namespace {

class TSpNetCommDeviceWin32 final : public TSpCommDevice {
public:
  void Open(const std::string& Name, const TSpCommDeviceSettings&) override {
    throw ESpCommError("Can't open specified device " + Name + " (Error " +
                           std::to_string(ERROR_NOT_SUPPORTED) +
                           ", network serial ports are not supported by the Windows build; "
                           "use the Linux tools for rfc2217:// and socket://)",
                       ERROR_NOT_SUPPORTED);
  }
  void Close() override {}
  unsigned WaitEvent(bool) override { return dwLineLost; }
  void WakeEvents() override {}
  int Read(void*, int) override { return -1; }
  int Write(const void*, int, int) override { return -1; }
  void WakeTransmit() override {}
  void PurgeInput() override {}
  void PurgeOutput() override {}
  int OutputWaiting() override { return 0; }
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice() {
  return std::make_unique<TSpNetCommDeviceWin32>();
}
