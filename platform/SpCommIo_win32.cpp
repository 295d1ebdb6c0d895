#include "SpCommIo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// How long a cancelled operation may take to complete.
constexpr DWORD CancelWaitMs = 1000;
// A read of queued bytes ends at once; a driver that still holds it after this
// has it cancelled.
constexpr DWORD ReadCompleteMs = 50;
// Waits between tries: a write the driver refused, reads that failed.
constexpr DWORD RetryMaxMs = 16;
// What ClearCommError reports about the received bytes themselves.
constexpr DWORD LineErrorFlags = CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_BREAK;
// ERROR_NO_SUCH_DEVICE, which mingw-w64's headers lack.
constexpr DWORD ErrorNoSuchDevice = 433;

} // namespace

// A USB adapter pulled out: its driver fails every call with one of the first
// six (which one depends on the driver: FTDI's, Prolific's, usbser.sys); the
// handle no longer valid; or (Wine) the pseudo-terminal behind the port hung
// up, which arrives as an I/O error on the line.
bool SpCommDeviceGone(DWORD Error) {
  switch (Error) {
  case ERROR_ACCESS_DENIED:
  case ERROR_BAD_COMMAND:
  case ERROR_DEV_NOT_EXIST:
  case ERROR_DEVICE_REMOVED:
  case ERROR_DEVICE_NOT_CONNECTED:
  case ErrorNoSuchDevice:
  case ERROR_GEN_FAILURE:
  case ERROR_INVALID_HANDLE:
  case ERROR_NOT_READY:
  case ERROR_BROKEN_PIPE:
  case ERROR_IO_DEVICE:
    return true;
  default:
    return false;
  }
}

void SpFillDcb(DCB& Dcb, const TSpCommDeviceSettings& S) {
  static const BYTE Sizes[] = {5, 6, 7, 8};
  static const BYTE Parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  static const BYTE Stops[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  static const DWORD Dtr[] = {DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE, DTR_CONTROL_HANDSHAKE};
  static const DWORD Rts[] = {RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE,
                              RTS_CONTROL_TOGGLE};
  Dcb.DCBlength = sizeof Dcb;
  Dcb.BaudRate = static_cast<DWORD>(SpBaudrateValue(S.Baudrate));
  Dcb.fBinary = TRUE;
  Dcb.fParity = S.Parity != paNone;
  Dcb.fOutxCtsFlow = S.FlowControl.OutCtsFlow;
  Dcb.fOutxDsrFlow = S.FlowControl.OutDsrFlow;
  Dcb.fDtrControl = Dtr[S.FlowControl.ControlDtr];
  Dcb.fDsrSensitivity = S.FlowControl.DsrSensitivity;
  Dcb.fTXContinueOnXoff = S.FlowControl.TxContinueOnXoff;
  Dcb.fOutX = S.FlowControl.XonXoffOut;
  Dcb.fInX = S.FlowControl.XonXoffIn;
  Dcb.fErrorChar = FALSE;
  Dcb.fNull = FALSE;
  Dcb.fRtsControl = Rts[S.FlowControl.ControlRts];
  Dcb.fAbortOnError = FALSE;
  Dcb.ByteSize = Sizes[S.Databits];
  Dcb.Parity = Parities[S.Parity];
  Dcb.StopBits = Stops[S.Stopbits];
  Dcb.XonChar = 0x11;
  Dcb.XoffChar = 0x13;
  // A quarter of the input queue each, as far as the 16-bit fields reach: from
  // 256 KiB on, the quarter itself would wrap to a small or zero limit.
  const WORD Limit = static_cast<WORD>(std::min(std::max(S.Buffers.ReadSize, 0) / 4, 0xFFFF));
  Dcb.XonLim = Limit;
  Dcb.XoffLim = Limit;
}

// One overlapped operation with its own buffer; see the rules in SpCommIo.h for
// why it is on the heap.
struct TSpCommIo::TOperation {
  OVERLAPPED Ov{};
  std::vector<char> Buffer;
  bool Pending = false;

  TOperation() { Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~TOperation() {
    if (Ov.hEvent)
      CloseHandle(Ov.hEvent);
  }
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;

  // Ready for a new operation (the previous one has completed).
  void Reset() {
    const HANDLE Event = Ov.hEvent;
    Ov = OVERLAPPED{};
    Ov.hEvent = Event;
    ResetEvent(Event);
  }
};

TSpCommIo::TSpCommIo(HANDLE Handle, TStatus Status) : FHandle(Handle), FStatus(std::move(Status)) {
  if (!FStatus)
    FStatus = [](HANDLE H, DWORD* Errors, COMSTAT* Stat) {
      return ClearCommError(H, Errors, Stat);
    };
  FTransmitWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  FRead = new TOperation;
  FWrite = new TOperation;
}

TSpCommIo::~TSpCommIo() {
  for (TOperation* Op : {FRead, FWrite}) {
    // An operation the driver never completed may still write into its
    // OVERLAPPED and buffer: those are left to it.
    if (!Op->Pending)
      delete Op;
  }
  if (FTransmitWake)
    CloseHandle(FTransmitWake);
}

bool TSpCommIo::Valid() const {
  return FTransmitWake && FRead->Ov.hEvent && FWrite->Ov.hEvent;
}

BOOL TSpCommIo::QueryStatus(COMSTAT& Stat) {
  DWORD Errors = 0;
  const BOOL Ok = FStatus(FHandle, &Errors, &Stat);
  // ClearCommError clears what it reports: whoever asks keeps it for the event
  // thread.
  if (Ok && (Errors & LineErrorFlags))
    FLineErrors.fetch_or(Errors & LineErrorFlags);
  return Ok;
}

int TSpCommIo::InputWaiting() {
  COMSTAT Stat{};
  if (QueryStatus(Stat))
    return static_cast<int>(std::min<DWORD>(Stat.cbInQue, 0x7fffffff));
  return SpCommDeviceGone(GetLastError()) ? -1 : 0;
}

int TSpCommIo::OutputWaiting() {
  COMSTAT Stat{};
  return QueryStatus(Stat) ? static_cast<int>(std::min<DWORD>(Stat.cbOutQue, 0x7fffffff)) : 0;
}

int TSpCommIo::Read(void* Buf, int Count, int Waiting) {
  if (FRead->Pending)
    return -1; // an earlier read the driver never finished, even cancelled
  if (Waiting <= 0 || Count <= 0)
    return 0;
  const DWORD Want = static_cast<DWORD>(std::min(Count, Waiting));
  FRead->Buffer.resize(Want);
  FRead->Reset();
  DWORD Got = 0;
  if (ReadFile(FHandle, FRead->Buffer.data(), Want, &Got, &FRead->Ov)) {
    FReadBackoffMs = 0;
    std::memcpy(Buf, FRead->Buffer.data(), Got);
    return static_cast<int>(Got);
  }
  const DWORD Error = GetLastError();
  if (Error != ERROR_IO_PENDING) {
    if (SpCommDeviceGone(Error))
      return -1;
    // The bytes stay queued, so the reader would come back at once.
    const DWORD Last = FReadBackoffMs.load();
    FReadBackoffMs = Last == 0 ? 1 : std::min<DWORD>(Last * 2, RetryMaxMs);
    return 0;
  }
  FRead->Pending = true;
  TOutcome R = Finish(*FRead, ReadCompleteMs);
  if (R.Finish == fiStuck)
    R = Cancel(*FRead);
  if (R.Finish == fiStuck || (R.Finish == fiFailed && SpCommDeviceGone(R.Error)))
    return -1;
  FReadBackoffMs = 0;
  const DWORD Taken = std::min(R.Done, Want);
  std::memcpy(Buf, FRead->Buffer.data(), Taken); // cancelled: what came before the cancel
  return static_cast<int>(Taken);
}

int TSpCommIo::Write(const void* Buf, int Count, int TimeoutMs) {
  if (FWrite->Pending) {
    // An earlier write the driver never finished, even cancelled.
    if (Finish(*FWrite, 0).Finish == fiStuck)
      return -1;
  }
  FWrite->Buffer.assign(static_cast<const char*>(Buf), static_cast<const char*>(Buf) + Count);
  FWrite->Reset();
  DWORD Done = 0;
  if (WriteFile(FHandle, FWrite->Buffer.data(), static_cast<DWORD>(Count), &Done, &FWrite->Ov))
    return static_cast<int>(Done);
  const DWORD Error = GetLastError();
  if (Error != ERROR_IO_PENDING) {
    if (SpCommDeviceGone(Error))
      return -1;
    // Nothing written this time; the caller tries again, within its time-out.
    WaitForSingleObject(FTransmitWake,
                        TimeoutMs < 0 ? RetryMaxMs : std::min<DWORD>(DWORD(TimeoutMs), RetryMaxMs));
    return 0;
  }
  FWrite->Pending = true;
  HANDLE Waits[2] = {FWrite->Ov.hEvent, FTransmitWake};
  const DWORD W =
      WaitForMultipleObjects(2, Waits, FALSE, TimeoutMs < 0 ? INFINITE : DWORD(TimeoutMs));
  // Woken or timed out: cancel, and keep what went out before the cancel.
  const TOutcome R = W == WAIT_OBJECT_0 ? Finish(*FWrite, CancelWaitMs) : Cancel(*FWrite);
  switch (R.Finish) {
  case fiDone:
    return static_cast<int>(std::min<DWORD>(R.Done, DWORD(Count)));
  case fiFailed:
    if (SpCommDeviceGone(R.Error))
      return -1;
    return static_cast<int>(std::min<DWORD>(R.Done, DWORD(Count))); // cancelled: what went out
  case fiStuck:
    break;
  }
  return -1; // a hang-up: not even a cancelled write ends
}

void TSpCommIo::WakeTransmit() {
  SetEvent(FTransmitWake);
}

void TSpCommIo::CancelAll() {
  for (TOperation* Op : {FRead, FWrite})
    if (Op->Pending)
      Cancel(*Op); // bounded; a stuck operation stays pending
}

TSpCommIo::TOutcome TSpCommIo::Cancel(TOperation& Op) {
  CancelIoEx(FHandle, &Op.Ov);
  return Finish(Op, CancelWaitMs);
}

// Waits up to TimeoutMs for a pending operation's end.
TSpCommIo::TOutcome TSpCommIo::Finish(TOperation& Op, DWORD TimeoutMs) {
  DWORD Done = 0;
  if (GetOverlappedResultEx(FHandle, &Op.Ov, &Done, TimeoutMs, FALSE)) {
    Op.Pending = false;
    return {fiDone, Done, 0};
  }
  const DWORD Error = GetLastError();
  if (Error == WAIT_TIMEOUT || Error == ERROR_IO_INCOMPLETE)
    return {fiStuck, 0, Error};
  Op.Pending = false;
  // The bytes moved before the end (a cancel, an error).
  return {fiFailed, static_cast<DWORD>(Op.Ov.InternalHigh), Error};
}
