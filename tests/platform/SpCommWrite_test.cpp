// Writing through the transmit queue and straight to the device, purging, and
// draining the output before a close.
#include "SpCommPtyFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

TEST_F(SpCommPty, WrittenBytesArriveInOrder) {
  OpenPort();
  const auto Bytes = PatternBytes(10000);
  std::vector<uint8_t> Expected = {'9', 'D'};
  ASSERT_TRUE(Port.WriteText("9"));
  ASSERT_TRUE(Port.WriteText("D"));
  // More than the queue holds: queued in parts as room frees up.
  ASSERT_TRUE(Port.WriteBuf(Bytes.data(), static_cast<int>(Bytes.size())));
  Expected.insert(Expected.end(), Bytes.begin(), Bytes.end());
  EXPECT_EQ(ReadMaster(Expected.size()), Expected);
}

TEST_F(SpCommPty, WritesFromSeveralThreadsAllArrive) {
  OpenPort();
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  constexpr int Blocks = 40, BlockSize = 300;
  std::vector<uint8_t> Got;
  std::thread Reader([&] { Got = ReadMaster(2 * Blocks * BlockSize); });
  std::thread Worker([&] {
    std::vector<uint8_t> Block(BlockSize, 'w');
    for (int I = 0; I < Blocks; ++I)
      Client.Dispatcher()->WriteBuf(Block.data(), BlockSize);
  });
  for (int I = 0; I < Blocks; ++I)
    Port.WriteText(std::string(BlockSize, 'u'));
  Worker.join();
  Reader.join();
  ASSERT_EQ(Got.size(), static_cast<size_t>(2 * Blocks * BlockSize));
  // A write that fits the queue is queued whole: blocks never interleave.
  for (size_t I = 0; I < Got.size(); I += BlockSize)
    for (size_t J = 1; J < BlockSize; ++J)
      ASSERT_EQ(Got[I + J], Got[I]) << "at " << I + J;
}

// Through the transmit queue, and straight to the device; after a purge, as a
// transfer starts with one.
class SpCommPtyWrites : public SpCommPty, public ::testing::WithParamInterface<bool> {};

TEST_P(SpCommPtyWrites, FullOutputQueueRaisesAfterTheWriteTimeout) {
  Port.DirectWrite = GetParam();
  OpenPort();
  Port.PurgeReadWrite();
  // The master reads nothing: the kernel's buffer fills, then the port's queue.
  std::vector<uint8_t> Chunk(1024, 'q');
  const auto Start = TClock::now();
  double FailedCallMs = -1;
  std::string Message;
  for (int I = 0; I < 4096 && MsSince(Start) < 10000; ++I) {
    const auto Call = TClock::now();
    try {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
    } catch (const ESpCommError& E) {
      FailedCallMs = MsSince(Call);
      Message = E.what();
      break;
    }
  }
  EXPECT_EQ(Message, "Output buffer is full. Please check comm status.");
  EXPECT_GT(FailedCallMs, 900.0);
  EXPECT_LT(FailedCallMs, 3000.0);
  // Close neither waits for the stuck line nor sends the rest.
  const auto CloseStart = TClock::now();
  Port.Close();
  EXPECT_LT(MsSince(CloseStart), 2000.0);
  EXPECT_FALSE(Port.Connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, SpCommPtyWrites, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Direct" : "Queued"; });

TEST_F(SpCommPty, PurgeDiscardsBothDirections) {
  Port.Buffers.WriteTimeout = 200; // the queue is filled on purpose here
  std::vector<int> Counts;
  Port.OnRxChar = [&](TObject*, int Count) { Counts.push_back(Count); };
  OpenPort();
  WriteMaster({'a', 'b', 'c'});
  ASSERT_TRUE(Loop.RunUntil([&] { return !Counts.empty() && Counts.back() == 3; }, 3000));

  // Fill the line and the output queue: the master is not reading.
  std::vector<uint8_t> Chunk(1024, 'q');
  size_t Queued = 0;
  bool Full = false;
  for (int I = 0; I < 4096 && !Full; ++I) {
    try {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
      Queued += Chunk.size();
    } catch (const ESpCommError&) {
      Full = true;
    }
  }
  ASSERT_TRUE(Full);
  Port.PurgeReadWrite();

  char Buf[8];
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 0);
  WriteMaster({'z'});
  ASSERT_TRUE(Loop.RunUntil([&] { return Counts.back() == 1; }, 3000));
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 1);
  EXPECT_EQ(Buf[0], 'z');

  // The queue is empty again: a queue-sized write goes in at once.
  const auto Call = TClock::now();
  const std::vector<uint8_t> Mark(2048, 'M');
  EXPECT_TRUE(Port.WriteBuf(Mark.data(), static_cast<int>(Mark.size())));
  EXPECT_LT(MsSince(Call), 500.0);
  // Everything up to the mark: less than was queued before the purge.
  size_t Before = 0, Marks = 0;
  const auto Start = TClock::now();
  while (Marks < Mark.size() && MsSince(Start) < 5000) {
    const auto Got = ReadMaster(4096, 100);
    for (uint8_t B : Got)
      B == 'M' ? ++Marks : (Marks == 0 ? ++Before : 0u);
  }
  EXPECT_EQ(Marks, Mark.size());
  EXPECT_LT(Before, Queued);
}

TEST_F(SpCommPty, DrainOutputWaitsUntilTheQueueHasLeft) {
  Port.Buffers.WriteTimeout = 200; // the queue is filled on purpose here
  OpenPort();
  // The master reads nothing: the kernel's buffer fills, then the port's queue.
  std::vector<uint8_t> Chunk(512, 'q');
  size_t Queued = 0;
  try {
    for (int I = 0; I < 4096; ++I) {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
      Queued += Chunk.size();
    }
  } catch (const ESpCommError&) {
  }
  const uint8_t Last = 'L';
  // The queue holds bytes nobody takes: the wait ends with false at its limit.
  const auto Start = TClock::now();
  EXPECT_FALSE(Port.DrainOutput(100));
  EXPECT_GE(MsSince(Start), 90.0);

  // A reader takes the line; the drained port closes without losing a byte.
  std::vector<uint8_t> Got;
  std::thread Reader([&] { Got = ReadMaster(Queued + 1, 10000); });
  try {
    Port.WriteBuf(&Last, 1);
  } catch (const ESpCommError&) {
    ADD_FAILURE() << "the reader should make room within the write time-out";
  }
  EXPECT_TRUE(Port.DrainOutput(5000));
  Port.Close();
  Reader.join();
  ASSERT_EQ(Got.size(), Queued + 1);
  EXPECT_EQ(Got.back(), Last);
  EXPECT_TRUE(Port.DrainOutput(0)); // closed: nothing to send
}

// A direct write waits for room on the line holding only the device's lifetime:
// bytes arriving meanwhile are read and handed to the clients, and ReadBuf works.
TEST_F(SpCommPty, DirectWriteBlockedOnAFullLineLetsReceivingGoOn) {
  Port.DirectWrite = true;
  Port.Buffers.WriteTimeout = 60000; // longer than any wait below
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  OpenPort();
  // The master reads nothing: far more than the kernel's buffer holds.
  const std::vector<uint8_t> Big = PatternBytes(1 << 20);
  std::atomic<bool> WriteReturned{false};
  std::thread Writer([&] {
    try {
      Port.WriteBuf(Big.data(), static_cast<int>(Big.size()));
    } catch (const ESpCommError&) {
    }
    WriteReturned.store(true);
  });
  // The first bytes on the master's side: the writer is in its write, and stays
  // there until the master reads or the port closes. Waited for on the master
  // itself: nothing wakes the loop when they arrive, so a loop that looked before
  // the writer wrote slept until its deadline.
  pollfd Readable{.fd = Master, .events = POLLIN, .revents = 0};
  ASSERT_EQ(poll(&Readable, 1, 20000), 1) << "the writer wrote nothing";
  const std::vector<uint8_t> Incoming = PatternBytes(300, 3);
  WriteMaster(Incoming);
  EXPECT_TRUE(Loop.RunUntil([&] { return Client.Data.size() >= Incoming.size(); }, 20000));
  EXPECT_EQ(Client.Data, Incoming);
  EXPECT_FALSE(WriteReturned.load()) << "the line was never full";
  // Close wakes the write; a closed port drops the rest.
  Port.Close();
  Writer.join();
  EXPECT_TRUE(WriteReturned.load());
}
