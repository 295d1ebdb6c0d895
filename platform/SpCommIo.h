// Windows: the reads and writes of a serial port on a handle opened for overlapped
// I/O, apart from the port's settings and its event wait (SpCommDevice_win32.cpp),
// so that they run on any overlapped handle: the tests put a named pipe in place
// of the COM port, whose reads and writes do pend under Wine.
//
// Rules the code keeps, whatever the driver:
// * Read never waits: the caller says how many bytes the driver holds
//   (InputWaiting) and at most that many are read.
// * Every operation's outcome (its count, its error) belongs to the call that
//   started it: the event thread's reads and the transmit thread's (or a direct
//   writer's) writes run at the same time.
// * Every wait for an overlapped operation is bounded once the operation has been
//   cancelled. A driver that does not finish even a cancelled operation has lost
//   its device; the operation's buffer and OVERLAPPED belong to the driver until
//   it completes, so they live on the heap and are given up, not freed, then.
// * Only an error that means the device is gone reports a lost line; every other
//   failure is retried or reported as nothing done, and the caller's own time-outs
//   decide.
//
// Threads: Read from one reader at a time (the port's receive lock), Write from
// one writer at a time, the rest from any thread.
#pragma once

#include "SpCommDevice.h"

#include <windows.h>

#include <atomic>
#include <functional>

// Errors that mean the device has gone.
bool SpCommDeviceGone(DWORD Error);

// The line parameters of Settings into Dcb (which GetCommState filled).
void SpFillDcb(DCB& Dcb, const TSpCommDeviceSettings& Settings);

class TSpCommIo {
public:
  // ClearCommError's answer: its error flags and the queues' fill.
  using TStatus = std::function<BOOL(HANDLE, DWORD* Errors, COMSTAT* Stat)>;

  // Handle stays the caller's; Status is ClearCommError unless given.
  explicit TSpCommIo(HANDLE Handle, TStatus Status = {});
  // Cancels what is pending; an operation that does not end is given up.
  ~TSpCommIo();
  TSpCommIo(const TSpCommIo&) = delete;
  TSpCommIo& operator=(const TSpCommIo&) = delete;

  // False when the events could not be made (GetLastError tells why).
  bool Valid() const;

  // Bytes the driver holds; -1 when the device is gone. Line errors it reports
  // are kept for TakeLineErrors.
  int InputWaiting();
  // Takes up to Count of the Waiting bytes. The number taken; -1 when the line is
  // lost. A read that fails otherwise takes nothing and makes ReadBackoffMs grow.
  int Read(void* Buf, int Count, int Waiting);
  // How long the reader should wait before it reads again: 0 unless the last
  // reads failed with bytes queued (a driver in trouble answers every read at
  // once with a failure; retried at once, that would spin).
  DWORD ReadBackoffMs() const { return FReadBackoffMs.load(); }

  // As TSpCommDevice::Write.
  int Write(const void* Buf, int Count, int TimeoutMs);
  void WakeTransmit();

  // Bytes not on the line yet; 0 when the driver cannot tell.
  int OutputWaiting();
  // The CE_ line error flags (framing, parity, overrun, break) seen since the
  // last call; 0 when none.
  DWORD TakeLineErrors() { return FLineErrors.exchange(0); }

  // Cancels every pending operation, bounded (before the handle is closed).
  void CancelAll();

private:
  struct TOperation;
  enum TFinish { fiDone, fiFailed, fiStuck };
  struct TOutcome {
    TFinish Finish;
    DWORD Done;  // bytes moved, also by a failed or cancelled operation
    DWORD Error; // fiFailed: why
  };

  BOOL QueryStatus(COMSTAT& Stat);
  TOutcome Finish(TOperation& Op, DWORD TimeoutMs);
  TOutcome Cancel(TOperation& Op);

  HANDLE FHandle;
  TStatus FStatus;
  HANDLE FTransmitWake = nullptr;
  TOperation* FRead = nullptr;
  TOperation* FWrite = nullptr;
  std::atomic<DWORD> FLineErrors{0};
  std::atomic<DWORD> FReadBackoffMs{0}; // the reader's, read by the event thread
};
