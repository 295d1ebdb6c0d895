// The wake-up beside poll: a signal ends a wait without a deadline, is taken
// back once, and leaves the descriptors' own events as they are.
#include "SpWakePoll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets an open wake-up and a fresh pipe. The write end stays open too, since a pipe
// without a writer reports a hang-up and would end the waits that expect silence.
class SpWakePollTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Wake.Open());
    ASSERT_EQ(pipe(Pipe), 0);
  }
  void TearDown() override {
    close(Pipe[0]);
    close(Pipe[1]);
  }
  TSpWakeUp Wake;
  int Pipe[2] = {-1, -1};
};

TEST_F(SpWakePollTest, ASignalFromAnotherThreadEndsAWaitWithoutDeadline) {
  // The signal may come before or during the wait; either way it has to end it, as there is no
  // deadline to fall back on.
  std::thread Signaller([this] { Wake.Signal(); });
  pollfd Fds[1] = {{Pipe[0], POLLIN, 0}};
  const TSpPollResult R = SpPollOrWake(Fds, Wake, -1);
  Signaller.join();
  EXPECT_TRUE(R.Woken);
  EXPECT_FALSE(R.Failed);
  EXPECT_EQ(R.Ready, 0);
  EXPECT_EQ(Fds[0].revents, 0);
}

TEST_F(SpWakePollTest, TwoSignalsAreOneWakeUpAndItIsTakenBack) {
  Wake.Signal();
  Wake.Signal();
  pollfd Fds[1] = {{Pipe[0], POLLIN, 0}};
  EXPECT_TRUE(SpPollOrWake(Fds, Wake, 0).Woken);
  // The first call took both signals back, so a second one finds nothing.
  EXPECT_TRUE(SpPollOrWake(Fds, Wake, 0).TimedOut());
}

TEST_F(SpWakePollTest, ADescriptorsEventIsReportedWithItsRevents) {
  ASSERT_EQ(write(Pipe[1], "x", 1), 1);
  // poll skips an entry with a negative descriptor and sets its revents to 0, so only the pipe
  // counts in Ready.
  pollfd Fds[2] = {{-1, POLLIN, 0}, {Pipe[0], POLLIN, 0}};
  const TSpPollResult R = SpPollOrWake(Fds, Wake, -1);
  EXPECT_FALSE(R.Woken);
  EXPECT_EQ(R.Ready, 1);
  EXPECT_EQ(Fds[0].revents, 0);
  EXPECT_TRUE(Fds[1].revents & POLLIN);
}

TEST_F(SpWakePollTest, AClosedPeerIsAHangUp) {
  close(Pipe[1]);
  // Keeps TearDown from closing a number that may belong to another descriptor by then.
  Pipe[1] = -1;
  pollfd Fds[1] = {{Pipe[0], POLLIN, 0}};
  const TSpPollResult R = SpPollOrWake(Fds, Wake, -1);
  EXPECT_EQ(R.Ready, 1);
  EXPECT_TRUE(Fds[0].revents & POLLHUP);
}

TEST_F(SpWakePollTest, NothingHappeningEndsAtTheDeadline) {
  pollfd Fds[1] = {{Pipe[0], POLLIN, 0}};
  const auto Start = std::chrono::steady_clock::now();
  const TSpPollResult R = SpPollOrWake(Fds, Wake, 50);
  EXPECT_TRUE(R.TimedOut());
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(50));
}

} // namespace
