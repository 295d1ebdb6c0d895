// A serial port on Win32: \\.\COMn opened for overlapped I/O, a DCB, reads that
// return at once (COMMTIMEOUTS), WaitCommEvent for the event thread.
#include "SpCommDevice.h"
#include "SpWinText.h"

#include <windows.h>

namespace {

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

// An overlapped operation ended by a purge or a cancel is no lost line.
bool Aborted(DWORD Error) {
  return Error == ERROR_OPERATION_ABORTED;
}

class TSpCommDeviceWin32 final : public TSpCommDevice {
public:
  ~TSpCommDeviceWin32() override { Close(); }

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override {
    Close();
    FHandle = CreateFileW(SpWide(Name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
      const DWORD Error = GetLastError();
      if (Error == ERROR_FILE_NOT_FOUND)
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
    FWaitOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FReadOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FWriteOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!FEventWake || !FTransmitWake || !FWaitOv.hEvent || !FReadOv.hEvent || !FWriteOv.hEvent)
      FailWith(" Error setting EventMask ", GetLastError());
  }

  void Close() override {
    if (FHandle != INVALID_HANDLE_VALUE) {
      SetCommMask(FHandle, 0); // ends a pending WaitCommEvent
      PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
      if (FWaitPending) {
        DWORD Ignored;
        CancelIoEx(FHandle, &FWaitOv);
        GetOverlappedResult(FHandle, &FWaitOv, &Ignored, TRUE);
        FWaitPending = false;
      }
      CloseHandle(FHandle);
      FHandle = INVALID_HANDLE_VALUE;
    }
    for (HANDLE* Event :
         {&FEventWake, &FTransmitWake, &FWaitOv.hEvent, &FReadOv.hEvent, &FWriteOv.hEvent}) {
      if (*Event)
        CloseHandle(*Event);
      *Event = nullptr;
    }
  }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      if (WatchInput && InputWaiting() > 0)
        return dwInput;
      if (!FWaitPending) {
        ResetEvent(FWaitOv.hEvent);
        FMask = 0;
        if (WaitCommEvent(FHandle, &FMask, &FWaitOv)) {
          if (const unsigned R = Handled(WatchInput))
            return R;
          continue;
        }
        const DWORD Error = GetLastError();
        if (Error != ERROR_IO_PENDING)
          return Aborted(Error) ? dwWoken : dwLineLost;
        FWaitPending = true;
      }
      HANDLE Waits[2] = {FWaitOv.hEvent, FEventWake};
      const DWORD W = WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
      if (W == WAIT_OBJECT_0 + 1)
        return dwWoken; // the WaitCommEvent stays pending for the next call
      if (W != WAIT_OBJECT_0)
        return dwLineLost;
      FWaitPending = false;
      DWORD Ignored;
      if (!GetOverlappedResult(FHandle, &FWaitOv, &Ignored, FALSE)) {
        if (Aborted(GetLastError()))
          continue;
        return dwLineLost;
      }
      if (const unsigned R = Handled(WatchInput))
        return R;
    }
  }

  void WakeEvents() override { SetEvent(FEventWake); }

  int Read(void* Buf, int Count) override {
    DWORD Got = 0;
    ResetEvent(FReadOv.hEvent);
    if (!ReadFile(FHandle, Buf, static_cast<DWORD>(Count), &Got, &FReadOv)) {
      if (GetLastError() != ERROR_IO_PENDING)
        return Aborted(GetLastError()) ? 0 : -1;
      // Completes at once: the time-outs make reads return with what is there.
      if (!GetOverlappedResult(FHandle, &FReadOv, &Got, TRUE))
        return Aborted(GetLastError()) ? 0 : -1;
    }
    return static_cast<int>(Got);
  }

  int Write(const void* Buf, int Count, int TimeoutMs) override {
    DWORD Done = 0;
    ResetEvent(FWriteOv.hEvent);
    if (WriteFile(FHandle, Buf, static_cast<DWORD>(Count), &Done, &FWriteOv))
      return static_cast<int>(Done);
    DWORD Error = GetLastError();
    if (Error != ERROR_IO_PENDING)
      return Aborted(Error) ? 0 : -1;
    HANDLE Waits[2] = {FWriteOv.hEvent, FTransmitWake};
    const DWORD W =
        WaitForMultipleObjects(2, Waits, FALSE, TimeoutMs < 0 ? INFINITE : DWORD(TimeoutMs));
    if (W != WAIT_OBJECT_0)
      CancelIoEx(FHandle, &FWriteOv); // woken or timed out: keep what went out
    if (!GetOverlappedResult(FHandle, &FWriteOv, &Done, TRUE)) {
      Error = GetLastError();
      if (!Aborted(Error))
        return -1;
    }
    return static_cast<int>(Done);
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
  int InputWaiting() {
    DWORD Errors = 0;
    COMSTAT Stat{};
    return ClearCommError(FHandle, &Errors, &Stat) ? static_cast<int>(Stat.cbInQue) : 0;
  }

  // The result for a completed WaitCommEvent; 0: nothing for the caller.
  unsigned Handled(bool WatchInput) {
    if (FMask & EV_ERR) {
      DWORD Errors = 0;
      ClearCommError(FHandle, &Errors, nullptr); // line errors are cleared, not reported
    }
    if (FMask == 0)
      return 0; // the mask was changed: Close is near
    return WatchInput && (FMask & EV_RXCHAR) ? static_cast<unsigned>(dwInput) : 0u;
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
  OVERLAPPED FWaitOv{};
  OVERLAPPED FReadOv{};
  OVERLAPPED FWriteOv{};
  DWORD FMask = 0;
  bool FWaitPending = false;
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
