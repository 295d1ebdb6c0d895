#include "TwDevSimRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

struct TPty {
  int Master = -1;
  int Slave = -1;
  TPty() {
    termios Raw{};
    cfmakeraw(&Raw);
    if (openpty(&Master, &Slave, nullptr, &Raw, nullptr) != 0) {
      Master = Slave = -1;
    }
  }
  ~TPty() {
    if (Master >= 0) {
      close(Master);
    }
    if (Slave >= 0) {
      close(Slave);
    }
  }
};

// Writes what the descriptor takes now.
size_t WriteWhatFits(int Fd, size_t Limit) {
  std::string Chunk(std::min<size_t>(Limit, 1024), 'U'); // not a command
  size_t Total = 0;
  while (Total < Limit) {
    ssize_t Done = write(Fd, Chunk.data(), std::min(Chunk.size(), Limit - Total));
    if (Done <= 0) {
      break;
    }
    Total += static_cast<size_t>(Done);
  }
  return Total;
}

// The pseudo-terminal takes far more than the transmit buffer's high mark while
// the relay is late to read (here: before it runs). The sender is then held
// like a UART's, for the wire time between the marks, not until the line has
// carried the whole lead: its longest wait stays under a port's write time-out
// (1000 ms), where the lead's line time at 115200 is well over a second.
TEST(TwDevSimRelay, PacedHoldEndsWithinAWriteTimeoutAfterALateRead) {
  TPty Line;
  TPty Engine;
  ASSERT_GE(Line.Master, 0);
  ASSERT_GE(Engine.Master, 0);
  int Sender = Line.Slave;
  ASSERT_EQ(fcntl(Sender, F_SETFL, fcntl(Sender, F_GETFL) | O_NONBLOCK), 0);
  const size_t Lead = WriteWhatFits(Sender, 64 * 1024);
  // Some 20 KB: 1.7 s of line at 11520 bytes a second.
  ASSERT_GE(Lead, 16u * 1024) << "the pseudo-terminal took less than the test needs";

  TTwDevSimRelay Relay(Line.Master, Line.Slave, Engine.Master, {.Baud = 115200});
  Relay.Start();
  const auto Start = steady_clock::now();
  auto LastWrite = Start;
  steady_clock::duration LongestWait{};
  size_t More = 0;
  // Until the sender has written the lead again on top: several holds.
  while (More < Lead && steady_clock::now() - Start < seconds(30)) {
    pollfd P{Sender, POLLOUT, 0};
    ASSERT_GE(poll(&P, 1, 5000), 0);
    const size_t Done = WriteWhatFits(Sender, 1029);
    const auto Now = steady_clock::now();
    if (Done > 0) {
      LongestWait = std::max(LongestWait, Now - LastWrite);
      LastWrite = Now;
      More += Done;
    }
  }
  Relay.Stop();
  EXPECT_GE(More, Lead);
  EXPECT_LT(duration_cast<milliseconds>(LongestWait).count(), 1000);
}

} // namespace
