/*
 * Moves bytes both ways between two descriptors on one thread, which sleeps in poll until a side
 * has data or the stop pipe becomes readable. Run does the reading and hands each piece to
 * WriteAll, which finishes it before anything else is read, so a slow side holds up both
 * directions. The destructor signals through the pipe, joins the thread and only then restores the
 * descriptors.
 */
#include "YModemBenchRelay.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

TYModemBenchRelay::TYModemBenchRelay(int LineFd, int ReceiverFd, TWatch ToReceiver)
    : FLine(LineFd), FReceiver(ReceiverFd), FLineFlags(::fcntl(LineFd, F_GETFL)),
      FReceiverFlags(::fcntl(ReceiverFd, F_GETFL)), FToReceiver(std::move(ToReceiver)) {
  if (::pipe2(FStop, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Writes wait in poll, where the stop request reaches them.
  ::fcntl(FLine, F_SETFL, FLineFlags | O_NONBLOCK);
  ::fcntl(FReceiver, F_SETFL, FReceiverFlags | O_NONBLOCK);
  // Started last, because Run uses the pipe, the callback and the non-blocking mode at once.
  FThread = std::thread([this] { Run(); });
}

TYModemBenchRelay::~TYModemBenchRelay() {
  // Nothing reads this byte, so the pipe stays readable: a stop noticed in WriteAll is seen again
  // by the poll in Run.
  const char Stop = 1;
  (void)!::write(FStop[1], &Stop, 1);
  FThread.join();
  ::fcntl(FLine, F_SETFL, FLineFlags);
  ::fcntl(FReceiver, F_SETFL, FReceiverFlags);
  ::close(FStop[0]);
  ::close(FStop[1]);
}

// False once the stop request came: a side nobody reads any more must not keep
// the relay from stopping.
bool TYModemBenchRelay::WriteAll(int Fd, const char* Buf, size_t Count) {
  while (Count > 0) {
    const ssize_t N = ::write(Fd, Buf, Count);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN)
        return false;
      struct pollfd P[2] = {{Fd, POLLOUT, 0}, {FStop[0], POLLIN, 0}};
      ::poll(P, 2, -1);
      if (P[1].revents)
        return false;
      continue;
    }
    // A write may take only part: if 4096 of 16384 bytes go out, the loop continues with the
    // remaining 12288.
    Buf += N;
    Count -= static_cast<size_t>(N);
  }
  return true;
}

void TYModemBenchRelay::Run() {
  char Buf[16384];
  bool LineOpen = true, ReceiverOpen = true;
  for (;;) {
    struct pollfd P[3] = {{FLine, static_cast<short>(LineOpen ? POLLIN : 0), 0},
                          {FReceiver, static_cast<short>(ReceiverOpen ? POLLIN : 0), 0},
                          {FStop[0], POLLIN, 0}};
    if (::poll(P, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (P[2].revents)
      return;
    if (P[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t N = ::read(FLine, Buf, sizeof Buf);
      if (N > 0) {
        // The callback runs on the relay's thread, before the bytes are written on, and also after
        // the receiver has closed.
        if (FToReceiver)
          FToReceiver(Buf, static_cast<size_t>(N));
        if (ReceiverOpen)
          WriteAll(FReceiver, Buf, static_cast<size_t>(N));
      } else if (N == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file or a lasting error closes just this direction's source; EAGAIN and EINTR
        // leave it open for the next poll.
        LineOpen = false;
      }
    }
    if (P[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t N = ::read(FReceiver, Buf, sizeof Buf);
      if (N > 0) {
        if (LineOpen)
          WriteAll(FLine, Buf, static_cast<size_t>(N));
      } else if (N == 0 || (errno != EAGAIN && errno != EINTR)) {
        ReceiverOpen = false; // the receiver has gone; keep draining the line
      }
    }
  }
}
