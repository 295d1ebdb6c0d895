// The YModem batch component: its file list, protocol and target folder, and
// the worker it runs.
#include "SpProtocol_p.h"

TSpYModem::TSpYModem(TComponent* AOwner)
    : TSpXYModem(AOwner), FFiles(std::make_unique<TStringList>()) {}

// The worker reads Files, TargetFolder and Protocol: it must be gone before they are.
TSpYModem::~TSpYModem() {
  EndTransferForDestruction();
}

TSpProtocolThread* TSpYModem::CreateProtocolThread() {
  return new TSpYModemThread(this);
}
