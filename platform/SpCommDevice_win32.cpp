// A serial port on Win32: \\.\COMn opened for overlapped I/O, a DCB, reads that
// take only what the driver holds, WaitCommEvent for the event thread.
//
// Rules the code keeps, whatever the driver:
// * Read never waits: it asks ClearCommError how many bytes are queued and reads
//   at most that many (the caller holds the receive lock meanwhile).
// * Every wait for an overlapped operation is bounded once the operation has been
//   cancelled. A driver that does not finish even a cancelled operation has lost
//   its device; the operation's buffer and OVERLAPPED belong to the driver until it
//   completes, so they live on the heap and are given up, not freed, in that case.
// * Only an error that means the device is gone reports a lost line (after which
//   the port drops writes); every other failure is retried or reported as nothing
//   done, and the caller's own time-outs decide.
#include "SpCommDevice.h"
#include "SpWinText.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// How long a cancelled operation may take to complete.
constexpr DWORD CancelWaitMs = 1000;
// A wait that ends by itself (aborted) sooner than this after it began did not
// really wait; this many in a row and the event thread polls instead.
constexpr auto QuickAbort = std::chrono::milliseconds(20);
constexpr int QuickAbortsBeforePolling = 3;
// Polling: the interval grows while nothing happens, and the real wait is tried
// again now and then.
constexpr DWORD PollFirstMs = 1;
constexpr DWORD PollMaxMs = 16;
constexpr auto RetryEventWaitAfter = std::chrono::seconds(2);

DWORD EventMask(TSpCommEvents Events) {
  // Received bytes are always watched: the port reads on them.
  DWORD Mask = EV_RXCHAR;
  if (Events & ceBreak)
    Mask |= EV_BREAK;
  if (Events & ceCts)
    Mask |= EV_CTS;
  if (Events & ceDsr)
    Mask |= EV_DSR;
  if (Events & ceError)
    Mask |= EV_ERR;
  if (Events & ceRing)
    Mask |= EV_RING;
  if (Events & ceRlsd)
    Mask |= EV_RLSD;
  if (Events & ceRxFlag)
    Mask |= EV_RXFLAG;
  return Mask; // the transmit queue's end is the component's own event
}

void FillDcb(DCB& Dcb, const TSpCommDeviceSettings& S) {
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
  Dcb.XonLim = static_cast<WORD>(S.Buffers.ReadSize / 4);
  Dcb.XoffLim = static_cast<WORD>(S.Buffers.ReadSize / 4);
}

// Errors that mean the device has gone: a USB adapter pulled out (the driver
// fails every call with one of the first four), the handle no longer valid, or
// (Wine) the pseudo-terminal behind the port hung up, which arrives as an I/O
// error on the line.
bool DeviceGone(DWORD Error) {
  switch (Error) {
  case ERROR_ACCESS_DENIED:
  case ERROR_BAD_COMMAND:
  case ERROR_DEVICE_REMOVED:
  case ERROR_DEVICE_NOT_CONNECTED:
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

// One overlapped operation with its own buffer; see the rules above for why it
// is on the heap.
struct TOverlappedIo {
  OVERLAPPED Ov{};
  std::vector<char> Buffer;
  bool Pending = false;

  TOverlappedIo() { Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~TOverlappedIo() {
    if (Ov.hEvent)
      CloseHandle(Ov.hEvent);
  }
  TOverlappedIo(const TOverlappedIo&) = delete;
  TOverlappedIo& operator=(const TOverlappedIo&) = delete;

  // Ready for a new operation (the previous one has completed).
  void Reset() {
    const HANDLE Event = Ov.hEvent;
    Ov = OVERLAPPED{};
    Ov.hEvent = Event;
    ResetEvent(Event);
  }
};

// The outcome of waiting for an operation's end.
enum TFinish { fiDone, fiFailed, fiStuck };

class TSpCommDeviceWin32 final : public TSpCommDevice {
public:
  ~TSpCommDeviceWin32() override { Close(); }

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override {
    Close();
    FHandle = CreateFileW(SpWide(Name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
      const DWORD Error = GetLastError();
      if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)
        throw ESpCommError("Specified device not found (" + Name + ").", static_cast<int>(Error));
      throw ESpCommError("Can't open specified device " + Name + " (Error " +
                             std::to_string(Error) + ", " +
                             SpSystemErrorText(static_cast<int>(Error)) + ")",
                         static_cast<int>(Error));
    }

    if (S.Buffers.ReadSize < 1 || S.Buffers.WriteSize < 1)
      FailWith("Error initializing buffers ", ERROR_INVALID_PARAMETER);
    if (!SetupComm(FHandle, static_cast<DWORD>(S.Buffers.ReadSize),
                   static_cast<DWORD>(S.Buffers.WriteSize)))
      FailWith("Error initializing buffers ", GetLastError());

    DCB Dcb{};
    Dcb.DCBlength = sizeof Dcb;
    if (!GetCommState(FHandle, &Dcb))
      FailWith("Error writing dcb ", GetLastError());
    FillDcb(Dcb, S);
    if (!SetCommState(FHandle, &Dcb))
      FailWith("Error writing dcb ", GetLastError());

    // Reads return at once with what has arrived; writes wait as long as it takes
    // (the transmit thread's wait can be woken).
    COMMTIMEOUTS Timeouts{};
    Timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(FHandle, &Timeouts))
      FailWith("Error setting timeouts ", GetLastError());

    if (!SetCommMask(FHandle, EventMask(S.MonitorEvents)))
      FailWith(" Error setting EventMask ", GetLastError());

    FEventWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FTransmitWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FWait = new TOverlappedIo;
    FRead = new TOverlappedIo;
    FWrite = new TOverlappedIo;
    if (!FEventWake || !FTransmitWake || !FWait->Ov.hEvent || !FRead->Ov.hEvent ||
        !FWrite->Ov.hEvent)
      FailWith(" Error setting EventMask ", GetLastError());
    FPolling = false;
    FQuickAborts = 0;
  }

  void Close() override {
    if (FHandle != INVALID_HANDLE_VALUE) {
      // Ends a pending WaitCommEvent and the driver's pending transfers. Output
      // the driver already took is not cleared: it still goes out.
      SetCommMask(FHandle, 0);
      PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_RXCLEAR);
      for (TOverlappedIo* Io : {FWait, FRead, FWrite})
        if (Io && Io->Pending)
          Cancel(*Io); // bounded; a stuck operation stays Pending
      CloseHandle(FHandle);
      FHandle = INVALID_HANDLE_VALUE;
    }
    for (TOverlappedIo** Io : {&FWait, &FRead, &FWrite}) {
      // An operation the driver never completed may still write into its
      // OVERLAPPED and buffer: those are left to it.
      if (*Io && !(*Io)->Pending)
        delete *Io;
      *Io = nullptr;
    }
    for (HANDLE* Event : {&FEventWake, &FTransmitWake}) {
      if (*Event)
        CloseHandle(*Event);
      *Event = nullptr;
    }
  }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      // A wake comes first: a wait event that stays signalled must not hide it.
      if (WaitForSingleObject(FEventWake, 0) == WAIT_OBJECT_0)
        return dwWoken;
      if (WatchInput) {
        const int Waiting = InputWaiting();
        if (Waiting < 0)
          return dwLineLost;
        if (Waiting > 0) {
          FPollMs = PollFirstMs;
          return dwInput;
        }
      }
      if (FPolling && TClock::now() - FPollingSince < RetryEventWaitAfter) {
        if (const unsigned R = Poll())
          return R;
        continue;
      }
      FPolling = false;
      if (!FWait->Pending) {
        if (const unsigned R = StartWait())
          return R;
        if (!FWait->Pending)
          continue; // completed or aborted at once
        // Bytes that came between the look above and the start of the wait may
        // not signal it (Wine keeps no history of events between waits).
        if (WatchInput && InputWaiting() > 0)
          return dwInput; // the wait stays pending for the next call
      }
      HANDLE Waits[2] = {FEventWake, FWait->Ov.hEvent};
      const DWORD W = WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
      if (W == WAIT_OBJECT_0)
        return dwWoken; // the WaitCommEvent stays pending for the next call
      if (W != WAIT_OBJECT_0 + 1)
        return dwLineLost; // the handles themselves are broken
      DWORD Ignored = 0;
      if (GetOverlappedResult(FHandle, &FWait->Ov, &Ignored, FALSE)) {
        FWait->Pending = false;
        FQuickAborts = 0;
        if (FMask & EV_ERR) {
          DWORD Errors = 0;
          ClearCommError(FHandle, &Errors, nullptr); // line errors are cleared, not reported
        }
        continue; // the input check above decides
      }
      const DWORD Error = GetLastError();
      if (Error == ERROR_IO_INCOMPLETE) {
        // Signalled, yet still pending (seen under Wine): the wait goes on; look
        // again a moment later.
        if (WaitForSingleObject(FEventWake, PollFirstMs) == WAIT_OBJECT_0)
          return dwWoken;
        continue;
      }
      FWait->Pending = false;
      if (DeviceGone(Error))
        return dwLineLost;
      NoteAbort(); // aborted by a purge, or a failure worth another try
    }
  }

  void WakeEvents() override { SetEvent(FEventWake); }

  int Read(void* Buf, int Count) override {
    if (FRead->Pending)
      return -1; // an earlier read the driver never finished, even cancelled
    const int Waiting = InputWaiting();
    if (Waiting <= 0)
      return Waiting; // nothing queued (0) or the device gone (-1)
    const DWORD Want = static_cast<DWORD>(std::min(Count, Waiting));
    FRead->Buffer.resize(Want);
    FRead->Reset();
    DWORD Got = 0;
    if (ReadFile(FHandle, FRead->Buffer.data(), Want, &Got, &FRead->Ov)) {
      std::memcpy(Buf, FRead->Buffer.data(), Got);
      return static_cast<int>(Got);
    }
    const DWORD Error = GetLastError();
    if (Error != ERROR_IO_PENDING)
      return DeviceGone(Error) ? -1 : 0;
    // The bytes are queued, so the read ends at once; a driver that still holds
    // it is given a moment, then the read is cancelled.
    FRead->Pending = true;
    TFinish F = Finish(*FRead, 50);
    if (F == fiStuck)
      F = Cancel(*FRead);
    if (F == fiStuck || (F == fiFailed && DeviceGone(FLastError)))
      return -1;
    std::memcpy(Buf, FRead->Buffer.data(), FDone); // aborted: what came before the cancel
    return static_cast<int>(FDone);
  }

  int Write(const void* Buf, int Count, int TimeoutMs) override {
    if (FWrite->Pending) {
      // An earlier write the driver never finished, even cancelled.
      if (Finish(*FWrite, 0) == fiStuck)
        return -1;
    }
    FWrite->Buffer.assign(static_cast<const char*>(Buf), static_cast<const char*>(Buf) + Count);
    FWrite->Reset();
    DWORD Done = 0;
    if (WriteFile(FHandle, FWrite->Buffer.data(), static_cast<DWORD>(Count), &Done, &FWrite->Ov))
      return static_cast<int>(Done);
    const DWORD Error = GetLastError();
    if (Error != ERROR_IO_PENDING) {
      if (DeviceGone(Error))
        return -1;
      // Nothing written this time; the caller tries again, within its time-out.
      WaitForSingleObject(FTransmitWake,
                          TimeoutMs < 0 ? PollMaxMs : std::min<DWORD>(DWORD(TimeoutMs), PollMaxMs));
      return 0;
    }
    FWrite->Pending = true;
    HANDLE Waits[2] = {FWrite->Ov.hEvent, FTransmitWake};
    const DWORD W =
        WaitForMultipleObjects(2, Waits, FALSE, TimeoutMs < 0 ? INFINITE : DWORD(TimeoutMs));
    // Woken or timed out: cancel, and keep what went out before the cancel.
    const TFinish F = W == WAIT_OBJECT_0 ? Finish(*FWrite, CancelWaitMs) : Cancel(*FWrite);
    switch (F) {
    case fiDone:
      return static_cast<int>(FDone);
    case fiFailed:
      if (DeviceGone(FLastError))
        return -1;
      return static_cast<int>(FDone); // aborted: what went out before the cancel
    case fiStuck:
      break;
    }
    return -1; // a hang-up: not even a cancelled write ends
  }

  void WakeTransmit() override { SetEvent(FTransmitWake); }

  void PurgeInput() override { PurgeComm(FHandle, PURGE_RXCLEAR); }
  void PurgeOutput() override { PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR); }
  int OutputWaiting() override {
    DWORD Errors = 0;
    COMSTAT Stat{};
    return ClearCommError(FHandle, &Errors, &Stat) ? static_cast<int>(Stat.cbOutQue) : 0;
  }

private:
  // Bytes the driver holds; -1 when the device is gone.
  int InputWaiting() {
    DWORD Errors = 0;
    COMSTAT Stat{};
    if (ClearCommError(FHandle, &Errors, &Stat))
      return static_cast<int>(std::min<DWORD>(Stat.cbInQue, 0x7fffffff));
    return DeviceGone(GetLastError()) ? -1 : 0;
  }

  // Starts a WaitCommEvent. Returns a result for the caller when it failed for
  // good; otherwise 0, with FWait->Pending telling whether it waits.
  unsigned StartWait() {
    FWait->Reset();
    FMask = 0;
    FWaitStarted = TClock::now();
    if (WaitCommEvent(FHandle, &FMask, &FWait->Ov)) {
      FQuickAborts = 0;
      return 0; // an event at once: the caller looks again
    }
    const DWORD Error = GetLastError();
    if (Error == ERROR_IO_PENDING) {
      FWait->Pending = true;
      return 0;
    }
    if (DeviceGone(Error))
      return dwLineLost;
    NoteAbort();
    return 0;
  }

  // A wait that ended without an event. Wine on a pseudo-terminal cannot watch
  // the modem lines (TIOCMGET fails there) and aborts every WaitCommEvent within
  // milliseconds; rather than spin on it, the event thread then polls the input
  // queue at a short, growing interval. Real drivers abort a wait only for a
  // purge or a mask change and never get here.
  void NoteAbort() {
    if (TClock::now() - FWaitStarted >= QuickAbort) {
      FQuickAborts = 0;
      return;
    }
    if (++FQuickAborts >= QuickAbortsBeforePolling) {
      FPolling = true;
      FPollingSince = TClock::now();
      FPollMs = PollFirstMs;
      FQuickAborts = 0;
    }
  }

  // One polling step: waits for a wake for the interval. dwWoken or 0.
  unsigned Poll() {
    if (WaitForSingleObject(FEventWake, FPollMs) == WAIT_OBJECT_0)
      return dwWoken;
    FPollMs = std::min<DWORD>(FPollMs * 2, PollMaxMs);
    return 0;
  }

  // Cancels a pending operation and waits, bounded, for its end.
  TFinish Cancel(TOverlappedIo& Io) {
    CancelIoEx(FHandle, &Io.Ov);
    return Finish(Io, CancelWaitMs);
  }

  // Waits up to TimeoutMs for a pending operation's end. fiDone with FDone set;
  // fiFailed with FLastError (and FDone, what was transferred) when it ended in
  // an error; fiStuck when it has not ended.
  TFinish Finish(TOverlappedIo& Io, DWORD TimeoutMs) {
    FDone = 0;
    FLastError = 0;
    if (GetOverlappedResultEx(FHandle, &Io.Ov, &FDone, TimeoutMs, FALSE)) {
      Io.Pending = false;
      return fiDone;
    }
    FLastError = GetLastError();
    if (FLastError == WAIT_TIMEOUT || FLastError == ERROR_IO_INCOMPLETE)
      return fiStuck;
    Io.Pending = false;
    FDone = static_cast<DWORD>(Io.Ov.InternalHigh); // the bytes moved before the end
    return fiFailed;
  }

  [[noreturn]] void FailWith(const char* What, DWORD Error) {
    Close();
    throw ESpCommError(std::string(What) + "(" + std::to_string(Error) + "), " +
                           SpSystemErrorText(static_cast<int>(Error)),
                       static_cast<int>(Error));
  }

  HANDLE FHandle = INVALID_HANDLE_VALUE;
  HANDLE FEventWake = nullptr;
  HANDLE FTransmitWake = nullptr;
  TOverlappedIo* FWait = nullptr;
  TOverlappedIo* FRead = nullptr;
  TOverlappedIo* FWrite = nullptr;
  DWORD FMask = 0;
  DWORD FDone = 0;
  DWORD FLastError = 0;
  // Aborted-at-once waits and the polling that replaces them.
  TClock::time_point FWaitStarted;
  int FQuickAborts = 0;
  bool FPolling = false;
  TClock::time_point FPollingSince;
  DWORD FPollMs = PollFirstMs;
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpCommDevice() {
  return std::make_unique<TSpCommDeviceWin32>();
}

std::string SpSystemErrorText(int Error) {
  wchar_t Buffer[512];
  const DWORD Length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(Error), 0, Buffer, 512, nullptr);
  std::string Text = SpUtf8(Buffer, static_cast<int>(Length));
  while (!Text.empty() &&
         (Text.back() == ' ' || Text.back() == '.' || Text.back() == '\r' || Text.back() == '\n'))
    Text.pop_back();
  return Text;
}
