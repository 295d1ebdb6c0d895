// The YModem transfer engine: the transfer component and its worker thread, the
// XModem block layer and the YModem batch.
//
// PUBLIC SURFACE (used by app/ and tools/): TSpYModem with Comm/SetComm, Files(),
// SetFiles, Mode/SetMode, Protocol/SetProtocol, TargetFolder/SetTargetFolder,
// Timeout/SetTimeout, MaxErrors/SetMaxErrors, BufferSize/SetBufferSize,
// Strict/SetStrict, ErrorCode(), ErrorCount(), IsActive(), Execute(), Cancel(),
// and the event fields OnTransferStart, OnTransferEnd, OnError, OnFileInfo,
// OnPacketEvent with the types below.
#pragma once

#include "SpClasses.h"
#include "SpComm.h"

#include <cstdint>
#include <functional>
#include <string>

enum TSpTransferMode { tmUpload = 0, tmDownload = 1 };
enum TSpYProtocol { YModem = 0, YModemG = 1 };

using TSpTransferEndEvent = std::function<void(TObject* Sender, int32_t ExitCode)>;
using TSpTransferErrorEvent =
    std::function<void(TObject* Sender, int32_t ErrorCode, int32_t ErrorCount)>;
using TSpFileInfoEvent =
    std::function<void(TObject* Sender, const std::string& Name, int32_t Size)>;
using TSpPacketEvent = std::function<void(TObject* Sender, int32_t Packet, int32_t ByteCount)>;

using TSpPacket = uint8_t[1024];

class TSpProtocolThread;

class TSpProtocol : public TSpCommComponent {
public:
  explicit TSpProtocol(TComponent* AOwner = nullptr);
  ~TSpProtocol() override;

  TSpTransferMode Mode() const { return FMode; }
  void SetMode(TSpTransferMode Value) { FMode = Value; }
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  int32_t MaxErrors() const { return FMaxErrors; }
  void SetMaxErrors(int32_t Value) { FMaxErrors = Value; }
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t Value) { FBufferSize = Value; }
  bool Strict() const { return FStrict; }
  void SetStrict(bool Value) { FStrict = Value; }

  int32_t ErrorCode() const;
  int32_t ErrorCount() const;
  bool IsActive() const { return FThread != nullptr; }

  // Raises "Transfer already in progress..." while a transfer runs.
  virtual void Execute();
  virtual void Cancel();

  TNotifyEvent OnTransferStart;
  TSpTransferEndEvent OnTransferEnd;
  TSpTransferErrorEvent OnError;

  // ... the engine adds the rest (fields, virtual slots, friends) below.
};
