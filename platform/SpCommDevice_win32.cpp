// A serial port on Win32: \\.\COMn opened for overlapped I/O, a DCB, and
// WaitCommEvent for the event thread. The reads and writes, and the rules they
// keep, are TSpCommIo's (SpCommIo.h): reads take only what ClearCommError says
// the driver holds (the caller holds the receive lock meanwhile); a lost line
// (after which the port drops writes) only for an error that means the device
// has gone.
#include "SpCommDevice.h"
#include "SpCommIo.h"
#include "SpWinText.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>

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

// The WaitCommEvent of the event thread. On the heap, as TSpCommIo's
// operations: a driver that never completes it keeps it.
struct TEventWait {
  OVERLAPPED Ov{};
  bool Pending = false;

  TEventWait() { Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~TEventWait() {
    if (Ov.hEvent)
      CloseHandle(Ov.hEvent);
  }
  TEventWait(const TEventWait&) = delete;
  TEventWait& operator=(const TEventWait&) = delete;

  void Reset() {
    const HANDLE Event = Ov.hEvent;
    Ov = OVERLAPPED{};
    Ov.hEvent = Event;
    ResetEvent(Event);
  }
};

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
      FailWith("Error reading dcb ", GetLastError());
    SpFillDcb(Dcb, S);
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
    FWait = new TEventWait;
    FIo = std::make_unique<TSpCommIo>(FHandle);
    if (!FEventWake || !FWait->Ov.hEvent || !FIo->Valid())
      FailWith(" Error setting EventMask ", GetLastError());
    FReportLineErrors = (S.MonitorEvents & ceError) != 0;
    FPolling = false;
    FQuickAborts = 0;
  }

  void Close() override {
    if (FHandle != INVALID_HANDLE_VALUE) {
      // Ends a pending WaitCommEvent and the driver's pending transfers. Output
      // the driver already took is not cleared: it still goes out.
      SetCommMask(FHandle, 0);
      PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_RXCLEAR);
      if (FWait && FWait->Pending) {
        // Bounded; a wait that does not end stays pending.
        CancelIoEx(FHandle, &FWait->Ov);
        DWORD Ignored = 0;
        const BOOL Ended =
            GetOverlappedResultEx(FHandle, &FWait->Ov, &Ignored, CancelWaitMs, FALSE);
        const DWORD Error = Ended ? 0 : GetLastError();
        if (Ended || (Error != WAIT_TIMEOUT && Error != ERROR_IO_INCOMPLETE))
          FWait->Pending = false;
      }
      if (FIo)
        FIo->CancelAll();
      CloseHandle(FHandle);
      FHandle = INVALID_HANDLE_VALUE;
    }
    FIo.reset();
    // A wait the driver never completed may still write into its OVERLAPPED.
    if (FWait && !FWait->Pending)
      delete FWait;
    FWait = nullptr;
    if (FEventWake)
      CloseHandle(FEventWake);
    FEventWake = nullptr;
  }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      // A wake comes first: a wait event that stays signalled must not hide it.
      if (WaitForSingleObject(FEventWake, 0) == WAIT_OBJECT_0)
        return dwWoken;
      if (WatchInput) {
        const int Waiting = FIo->InputWaiting();
        if (Waiting < 0)
          return dwLineLost;
        if (Waiting > 0) {
          FPollMs = PollFirstMs;
          // Reads that failed with these bytes queued: the next try a moment later.
          if (const DWORD Backoff = FIo->ReadBackoffMs())
            if (WaitForSingleObject(FEventWake, Backoff) == WAIT_OBJECT_0)
              return dwWoken;
          return dwInput | LineErrors();
        }
      }
      if (const unsigned Errors = LineErrors())
        return Errors;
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
        if (WatchInput && FIo->InputWaiting() > 0)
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
        if (FMask & EV_ERR)
          FIo->InputWaiting(); // takes the line errors, which the next turn reports
        continue;              // the checks above decide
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
      if (SpCommDeviceGone(Error))
        return dwLineLost;
      NoteAbort(); // aborted by a purge, or a failure worth another try
    }
  }

  void WakeEvents() override { SetEvent(FEventWake); }

  int Read(void* Buf, int Count) override {
    const int Waiting = FIo->InputWaiting();
    return Waiting < 0 ? -1 : FIo->Read(Buf, Count, Waiting);
  }

  int Write(const void* Buf, int Count, int TimeoutMs) override {
    return FIo->Write(Buf, Count, TimeoutMs);
  }

  void WakeTransmit() override { FIo->WakeTransmit(); }

  void PurgeInput() override { PurgeComm(FHandle, PURGE_RXCLEAR); }
  void PurgeOutput() override { PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR); }
  int OutputWaiting() override { return FIo->OutputWaiting(); }

private:
  // dwLineError when the driver reported framing, parity or overrun errors, or a
  // break, since the last look and the port watches them; otherwise 0. The
  // bytes themselves are delivered as the driver hands them on.
  unsigned LineErrors() {
    const DWORD Errors = FIo->TakeLineErrors();
    return Errors && FReportLineErrors ? static_cast<unsigned>(dwLineError) : 0u;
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
    if (SpCommDeviceGone(Error))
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

  [[noreturn]] void FailWith(const char* What, DWORD Error) {
    Close();
    throw ESpCommError(std::string(What) + "(" + std::to_string(Error) + "), " +
                           SpSystemErrorText(static_cast<int>(Error)),
                       static_cast<int>(Error));
  }

  HANDLE FHandle = INVALID_HANDLE_VALUE;
  HANDLE FEventWake = nullptr;
  TEventWait* FWait = nullptr;
  std::unique_ptr<TSpCommIo> FIo;
  bool FReportLineErrors = false;
  DWORD FMask = 0;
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
