#include "TwDevSimRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Paced, the line holds the sender back the way its UART would: the bytes that
// wait for the wire are a transmit buffer; above the high mark the sender's
// output is stopped (tcflow on the slave), below the low mark it runs again. Not
// reading would do that too, but a pseudo-terminal then takes some 20 KB and
// wakes its writer only when nearly empty: seconds at 115200, not a UART's
// fraction of one.
//
// The pseudo-terminal takes those 20 KB whenever this thread is a few
// milliseconds late to read and hold (the sender writes at memory speed; the
// master hands over at most 4095 bytes a read). A hold until the low mark would
// then last until the line has carried all of it: at 115200 more than a second,
// which a sender's write time-out does not survive, while a UART holds its
// sender only as long as the wire takes for the bytes between the marks. So a
// hold lasts at most that long; what the terminal took beyond the high mark is
// the sender's lead, held again as soon as the sender writes more.
constexpr size_t TransmitHigh = 4096;
constexpr size_t TransmitLow = 1024;

void SetNonBlocking(int Fd) {
  int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) < 0) {
    throw std::runtime_error("cannot make the line non-blocking");
  }
}

// Writes what the descriptor takes now; drops it from Pending.
void WriteSome(int Fd, std::string& Pending) {
  while (!Pending.empty()) {
    ssize_t Done = write(Fd, Pending.data(), Pending.size());
    if (Done > 0) {
      Pending.erase(0, static_cast<size_t>(Done));
    } else if (Done < 0 && errno == EINTR) {
      continue;
    } else {
      return; // EAGAIN: wait for POLLOUT; EIO: nobody listens, keep it for later
    }
  }
}

std::string ReadSome(int Fd, size_t Limit) {
  std::string Data(Limit, '\0');
  ssize_t Got;
  do {
    Got = read(Fd, Data.data(), Data.size());
  } while (Got < 0 && errno == EINTR);
  Data.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
  return Data;
}

} // namespace

TTwDevSimRelay::TTwDevSimRelay(int LineFd, int LineSlaveFd, int EngineFd, const TSettings& Settings)
    : FLineFd(LineFd), FLineSlaveFd(LineSlaveFd), FEngineFd(EngineFd), FSettings(Settings),
      FFromLine(Settings.Baud, 0), FToLine(Settings.Baud, Settings.LatencyMs) {}

TTwDevSimRelay::~TTwDevSimRelay() {
  Stop();
}

void TTwDevSimRelay::Start() {
  SetNonBlocking(FLineFd);
  SetNonBlocking(FEngineFd);
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) {
    throw std::runtime_error("cannot create the relay's wake-up event");
  }
  FThread = std::thread([this] { Run(); });
}

void TTwDevSimRelay::Stop() {
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FStopRequested = true;
    }
    Wake();
    FThread.join();
  }
  if (FWakeFd >= 0) {
    close(FWakeFd);
    FWakeFd = -1;
  }
}

void TTwDevSimRelay::Wake() {
  uint64_t One = 1;
  ssize_t Ignored = write(FWakeFd, &One, sizeof One);
  (void)Ignored;
}

void TTwDevSimRelay::BeginSession(const TTwSessionOptions& Options) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FBeginRequest = Options;
  }
  Wake();
}

void TTwDevSimRelay::FrameTaken() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    ++FFramesTakenRequest;
  }
  Wake();
}

void TTwDevSimRelay::EndSession(bool Clean) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FEndRequest = true;
    FEndClean = Clean;
  }
  Wake();
}

void TTwDevSimRelay::ApplyRequests(TClock::time_point Now) {
  std::optional<TTwSessionOptions> Begin;
  bool End;
  bool Clean;
  int FramesTaken;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Begin.swap(FBeginRequest);
    End = FEndRequest;
    Clean = FEndClean;
    FEndRequest = false;
    FramesTaken = FFramesTakenRequest;
    FFramesTakenRequest = 0;
  }
  if (Begin && FState == stHolding) {
    FState = stSession;
    FFilter = std::make_unique<TTwSessionFilter>(*Begin);
    std::string Held;
    Held.swap(FHeld);
    HandleLine(Held, Now);
  }
  if (FState == stSession) {
    TTwSessionFilter::TOutput Out;
    for (int i = 0; i < FramesTaken; ++i) {
      FFilter->FrameTaken(Out);
    }
    FEngineOut += Out.ToEngine;
  }
  if (End && (FState == stHolding || FState == stSession)) {
    FHeld.clear();
    // The sender finished its batch: nothing of a broken block is left to drain,
    // and what came after the batch (the reset) is read as commands now.
    const bool BatchOver = FState == stSession && FFilter->BatchOver();
    if (Clean || BatchOver) {
      FState = stIdle;
      if (OnIdle) {
        OnIdle();
      }
      if (BatchOver) {
        HandleLine(FFilter->TakeAfterBatch(), Now);
      }
    } else {
      FState = stDraining;
      FDrainUntil = Now + DrainQuiet;
    }
  }
}

void TTwDevSimRelay::HandleLine(const std::string& Data, TClock::time_point Now) {
  for (size_t i = 0; i < Data.size(); ++i) {
    switch (FState) {
    case stIdle: {
      uint8_t Command = static_cast<uint8_t>(Data[i]);
      if (Command == 'D') {
        FState = stHolding;
      }
      if (OnCommand) {
        OnCommand(Command);
      }
      break;
    }
    case stHolding:
      FHeld.append(Data, i, std::string::npos);
      return;
    case stSession: {
      TTwSessionFilter::TOutput Out;
      FFilter->FromLine(Data.substr(i), Now, Out);
      FEngineOut += Out.ToEngine;
      SendToLine(Out.ToLine, Now);
      if (auto Break = FFilter->TakeBreak(); Break != TTwSessionFilter::bkNone && OnBreak) {
        OnBreak(Break);
      }
      return;
    }
    case stDraining:
      FDrainUntil = Now + DrainQuiet;
      return;
    }
  }
}

void TTwDevSimRelay::HandleEngine(const std::string& Data, TClock::time_point Now) {
  if (!FFilter) {
    SendToLine(Data, Now);
    return;
  }
  // Also after the session: the engine's last words (an ACK, a cancel) may still
  // be on their way, and a dead device stays dead until the next update.
  TTwSessionFilter::TOutput Out;
  FFilter->FromEngine(Data, Now, Out);
  SendToLine(Out.ToLine, Now);
}

void TTwDevSimRelay::SendToLine(const std::string& Data, TClock::time_point Now) {
  if (!Data.empty()) {
    // Not before the device has heard all that came before: an ACK follows the
    // last byte of its frame, whenever the engine had the frame.
    FToLine.Push(Data, std::max(Now, FFromLine.LineFree()));
  }
}

TTwDevSimRelay::TClock::time_point TTwDevSimRelay::NextDeadline() const {
  // Towards the device the line's time matters only to a held sender.
  TClock::time_point Next = FToLine.NextDue();
  if (FSenderHeld) {
    Next = std::min({Next, FFromLine.DueWithin(TransmitLow), FHeldUntil});
  }
  if (FState == stSession) {
    Next = std::min(Next, FFilter->NextDue());
  }
  if (FState == stDraining) {
    Next = std::min(Next, FDrainUntil);
  }
  return Next;
}

void TTwDevSimRelay::HoldSender(bool Hold) {
  if (FLineSlaveFd >= 0 && Hold != FSenderHeld) {
    FSenderHeld = Hold;
    tcflow(FLineSlaveFd, Hold ? TCOOFF : TCOON);
  }
}

void TTwDevSimRelay::UpdateSenderHold(bool BytesCame, TClock::time_point Now) {
  if (FSettings.Baud <= 0) {
    return;
  }
  if (FSenderHeld) {
    if (FFromLine.Pending() <= TransmitLow || Now >= FHeldUntil) {
      HoldSender(false);
    }
  } else if (BytesCame && FFromLine.Pending() >= TransmitHigh) {
    // Only for new bytes: after the longest hold the sender runs again, with
    // the line still above the mark, until it writes.
    HoldSender(true);
    FHeldUntil = Now + FFromLine.ByteTime() * static_cast<int>(TransmitHigh - TransmitLow);
  }
}

void TTwDevSimRelay::Run() {
  // The kernel may otherwise let a timed wait run 50 us long, half a byte time
  // at 115200: this thread's waits end when they are due.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  TClock::time_point LineRetry{}; // while nobody has the line open
  for (;;) {
    TClock::time_point Now = TClock::now();
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FStopRequested) {
        break;
      }
    }
    ApplyRequests(Now);

    // Time-driven work: what the line has carried, the filter's repeats, what
    // is due on the line, the end of a drain.
    FFromLine.TakeDue(Now);
    if (FState == stSession) {
      TTwSessionFilter::TOutput Out;
      FFilter->Tick(Now, Out);
      SendToLine(Out.ToLine, Now);
      // A reset command is recognised by time (an "X" that stayed alone).
      if (auto Break = FFilter->TakeBreak(); Break != TTwSessionFilter::bkNone && OnBreak) {
        OnBreak(Break);
      }
    }
    FLineOut += FToLine.TakeDue(Now);
    UpdateSenderHold(false, Now);
    if (FState == stDraining && FDrainUntil <= Now) {
      FState = stIdle;
      if (OnIdle) {
        OnIdle();
      }
    }
    WriteSome(FEngineFd, FEngineOut);
    if (Now >= LineRetry) {
      WriteToLine(Now);
    }

    bool LineUsable = Now >= LineRetry;
    pollfd Fds[3] = {{FWakeFd, POLLIN, 0}, {FEngineFd, POLLIN, 0}, {-1, 0, 0}};
    if (!FEngineOut.empty()) {
      Fds[1].events |= POLLOUT;
    }
    if (LineUsable) {
      Fds[2].fd = FLineFd;
      Fds[2].events |= POLLIN;
      if (!FLineOut.empty()) {
        Fds[2].events |= POLLOUT;
      }
    }
    TClock::time_point Deadline = NextDeadline();
    if (!LineUsable) {
      Deadline = std::min(Deadline, LineRetry);
    }
    timespec Wait{};
    timespec* WaitPtr = nullptr;
    if (Deadline != TClock::time_point::max()) {
      // The exact remainder, from the clock after this round's work: a byte due
      // in 87 us leaves then, not a millisecond later; and the wake-up ahead of
      // it by what waking up costs (TTwWakeAhead), the rest waited for again.
      Wait = TTwLinePacer::WaitTime(FWakeAhead.WakeAt(Deadline), TClock::now());
      WaitPtr = &Wait;
    }
    int Ready = ppoll(Fds, 3, WaitPtr, nullptr);
    if (Ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("twr52-devsim: poll");
      return;
    }
    Now = TClock::now();
    if (Ready == 0 && WaitPtr) {
      FWakeAhead.Woke(Now);
    }
    if (Fds[0].revents & POLLIN) {
      uint64_t Count;
      ssize_t Ignored = read(FWakeFd, &Count, sizeof Count);
      (void)Ignored;
    }
    // Before the bytes: a session begun before the engine spoke sees its first words.
    ApplyRequests(Now);
    if (Fds[1].revents & POLLIN) {
      HandleEngine(ReadSome(FEngineFd, 4096), Now);
    }
    if (Fds[2].revents & POLLIN) {
      std::string Data = ReadSome(FLineFd, 4096);
      if (Data.empty()) {
        LineRetry = Now + std::chrono::milliseconds(50);
      }
      FFromLine.TakeDue(Now);
      FFromLine.Push(reinterpret_cast<const uint8_t*>(Data.data()), Data.size(), Now);
      UpdateSenderHold(!Data.empty(),
                       Now); // at once: what the sender writes meanwhile overshoots the mark
      // The device takes the bytes in now, as a real one takes each byte as it
      // comes, and its replies wait for the line to have carried them (SendToLine):
      // what the engine behind it spends on a frame is hidden in the frame's own
      // line time, as a device's work is, instead of adding to every turnaround.
      HandleLine(Data, FFromLine.LineFree());
    } else if (Fds[2].revents & (POLLHUP | POLLERR)) {
      // Nobody has the line open: look again shortly instead of spinning.
      LineRetry = Now + std::chrono::milliseconds(50);
    }
  }
  FlushToLine();
  HoldSender(false);
}

void TTwDevSimRelay::WriteToLine(TClock::time_point Now) {
  const size_t Before = FLineOut.size();
  WriteSome(FLineFd, FLineOut);
  if (FLineOut.size() != Before) {
    FLastLineWrite = Now;
  }
}

void TTwDevSimRelay::FlushToLine() {
  const TClock::time_point GiveUp = TClock::now() + StopFlushLimit;
  bool SawUnread = false;
  int LastUnread = 0;
  TClock::time_point UnreadSince{};
  for (;;) {
    const TClock::time_point Now = TClock::now();
    for (std::string Data; !(Data = ReadSome(FEngineFd, 4096)).empty();) {
      HandleEngine(Data, Now);
    }
    FLineOut += FToLine.TakeDue(Now);
    WriteToLine(Now);
    if (Now >= GiveUp) {
      return;
    }
    if (FToLine.Pending() == 0 && FLineOut.empty()) {
      // Written is not yet heard: a pseudo-terminal drops what its slave has not
      // read when the master closes, and it hands a write on to the slave a
      // moment later (a kernel work queue), so an empty slave right after a write
      // proves nothing. Nothing tells this side of the slave's reads: look every
      // few byte times at 115200 until the bytes came and were read, or none came
      // for HandOnGrace, or they stay unread (the program under test let go).
      int Unread = 0;
      if (FLineSlaveFd < 0 || ioctl(FLineSlaveFd, FIONREAD, &Unread) < 0) {
        return;
      }
      if (Unread == 0 && (SawUnread || Now - FLastLineWrite >= HandOnGrace)) {
        return;
      }
      if (Unread > 0 && Unread != LastUnread) {
        UnreadSince = Now;
      } else if (Unread > 0 && Now - UnreadSince >= UnreadPatience) {
        return;
      }
      SawUnread = SawUnread || Unread > 0;
      LastUnread = Unread;
      const timespec Step{0, 500'000};
      nanosleep(&Step, nullptr);
      continue;
    }
    pollfd Fd{FLineFd, static_cast<short>(FLineOut.empty() ? 0 : POLLOUT), 0};
    const timespec Wait = TTwLinePacer::WaitTime(std::min(FToLine.NextDue(), GiveUp), Now);
    if (ppoll(&Fd, 1, &Wait, nullptr) > 0 && (Fd.revents & (POLLHUP | POLLERR))) {
      return; // nobody listens on the line any more
    }
  }
}
