// The component level of the XModem family: its two progress events, raised on
// the UI thread with what the worker stored for them.
#include "SpProtocol_p.h"

void TSpXYModem::FireFileInfo() {
  auto* Worker = static_cast<TSpXYModemThread*>(Thread());
  if (OnFileInfo && Worker != nullptr)
    CallEventHandler([&] { OnFileInfo(this, Worker->FileName(), Worker->FileSize()); });
}

void TSpXYModem::FirePacketEvent() {
  auto* Worker = static_cast<TSpXYModemThread*>(Thread());
  if (OnPacketEvent && Worker != nullptr)
    CallEventHandler([&] { OnPacketEvent(this, Worker->PacketNum(), Worker->ByteCount()); });
}

int64_t TSpXYModem::FullFileSize() const {
  auto* Worker = static_cast<TSpXYModemThread*>(Thread());
  return Worker != nullptr ? Worker->FullFileSize() : 0;
}
