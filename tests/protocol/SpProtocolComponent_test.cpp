// The component around the protocol: start and end, cancel, overrun, handlers
// that fail, and destruction while a worker runs.
#include "EngineFixture.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace {
class ComponentTest : public TEngineTest {};
} // namespace

TEST_F(ComponentTest, DefaultsOfANewComponent) {
  TSpYModem Fresh;
  EXPECT_EQ(Fresh.Mode(), tmUpload);
  EXPECT_EQ(Fresh.Timeout(), 60000);
  EXPECT_EQ(Fresh.MaxErrors(), 10);
  EXPECT_EQ(Fresh.BufferSize(), 4096);
  EXPECT_TRUE(Fresh.Strict());
  EXPECT_EQ(Fresh.Protocol(), YModem);
  EXPECT_EQ(Fresh.Files().Count(), 0);
  EXPECT_FALSE(Fresh.IsActive());
  EXPECT_EQ(Fresh.ErrorCode(), 0);
  EXPECT_EQ(Fresh.ErrorCount(), 0);
  EXPECT_FALSE(Fresh.Dispatcher()->Active());
  Fresh.Cancel(); // nothing runs: nothing happens
}

TEST_F(ComponentTest, SecondExecuteWhileRunningRaisesAndLeavesTheFirstRunning) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetTimeout(60000);
  Modem->Execute();
  EXPECT_TRUE(Modem->IsActive());
  try {
    Modem->Execute();
    ADD_FAILURE() << "no error raised";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), "Transfer already in progress...");
  }
  EXPECT_TRUE(Modem->IsActive());
  StartPeer([](TSpTestPty& P) { ReceiveOneFile(P, 1); });
  ASSERT_TRUE(WaitForEnd());
  JoinPeer();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(StartCount(), 1);
  EXPECT_EQ(EndCount(), 1);
}

TEST_F(ComponentTest, CancelWhileWaitingEndsAtOnceWithMinusThree) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetTimeout(60000);
  Modem->Execute();
  TBytes Tail;
  StartPeer([&](TSpTestPty& P) { Tail = P.Drain(500, 5000); });
  // Give the worker time to settle into its wait; the result must not depend on it.
  Loop->RunUntil([] { return false; }, 100);
  const auto Before = std::chrono::steady_clock::now();
  Modem->Cancel();
  ASSERT_TRUE(WaitForEnd(5000));
  const auto Took = std::chrono::steady_clock::now() - Before;
  JoinPeer();
  EXPECT_EQ(ExitCode(), -3);
  EXPECT_LT(Took, std::chrono::milliseconds(1000));
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ComponentTest, CancelInOnTransferStartStillTakesEffect) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetTimeout(60000);
  Modem->OnTransferStart = [this](TObject*) { Modem->Cancel(); };
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) { Tail = P.Drain(300, 5000); }, 5000);
  EXPECT_EQ(ExitCode(), -3);
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN}));
}

TEST_F(ComponentTest, OverrunOfTheReceiveFifoEndsWithMinusFourteen) {
  AddFile("one.bin", PatternBytes(10));
  // While OnFileInfo runs the worker reads nothing. A block of 4097 bytes handed
  // over as by a port that ignores the component's room overruns the FIFO.
  Modem->OnFileInfo = [&](TObject*, const std::string&, int32_t) {
    const TBytes Burst(4097, 'C');
    Modem->Dispatcher()->CommDataReceived(Burst.data(), static_cast<int>(Burst.size()));
  };
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    ReadFrame(P, false);
    P.Write(kACK);
    Tail = P.Drain(400, 5000);
  });
  EXPECT_EQ(ExitCode(), -14);
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN}));
}

TEST_F(ComponentTest, ThePortHoldsBackWhatTheFifoCannotTake) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetStrict(false); // the stray bytes are skipped, uncounted
  int Delivered = 0;
  Comm->OnRxBuf = [&](TObject*, const uint8_t*, int Count) { Delivered += Count; };
  // While OnFileInfo runs the worker reads nothing: the port hands over what the
  // FIFO can take and keeps the rest.
  Modem->OnFileInfo = [&](TObject*, const std::string&, int32_t) {
    Delivered = 0;
    TBytes Burst(4097 + 1000, 'x');
    Burst[0] = 'C'; // the data's start character
    Peer->Write(Burst);
    EXPECT_TRUE(Loop->RunUntil([&] { return Delivered >= 4096; }, 5000));
    Loop->RunUntil([] { return false; }, 200);
    EXPECT_EQ(Delivered, 4096);
  };
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    ReadFrame(P, false);
    P.Write(kACK); // the data's start character comes with the burst
    ReadFrame(P, false);
    P.Write(kACK);
    AcceptEndOfBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_GE(Delivered, 4097 + 1000); // the rest came once there was room
}

TEST_F(ComponentTest, FifoOfExactly4096BytesIsNoOverrun) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetStrict(false); // the 4095 stray start characters are skipped, uncounted
  int Delivered = 0;
  Comm->OnRxBuf = [&](TObject*, const uint8_t*, int Count) { Delivered += Count; };
  Modem->OnFileInfo = [&](TObject*, const std::string&, int32_t) {
    Delivered = 0;
    // The data's start character and 4095 more bytes: exactly the FIFO's limit.
    TBytes Burst(4096, 'x');
    Burst[0] = 'C';
    Peer->Write(Burst);
    EXPECT_TRUE(Loop->RunUntil([&] { return Delivered >= 4096; }, 5000));
  };
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    ReadFrame(P, false);
    P.Write(kACK); // the data's start character comes with the burst
    ReadFrame(P, false);
    P.Write(kACK);
    AcceptEndOfBatch(P);
  });
  // Non-strict, the 'x' bytes left in the FIFO are skipped as replies to the block.
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ComponentTest, BytesBeforeExecuteNeverReachTheTransfer) {
  AddFile("one.bin", PatternBytes(10));
  int Delivered = 0;
  Comm->OnRxBuf = [&](TObject*, const uint8_t*, int Count) { Delivered += Count; };
  Peer->Write(TBytes{'x', 'y', 'z'});
  ASSERT_TRUE(Loop->RunUntil([&] { return Delivered >= 3; }, 5000));
  RunTransfer([](TSpTestPty& P) { ReceiveOneFile(P, 1); });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(Errors().empty()); // strict: a stray byte would have counted -16
}

TEST_F(ComponentTest, HandlerErrorsAreReportedAndTheTransferGoesOn) {
  AddFile("two.bin", PatternBytes(2000));
  std::vector<std::string> Reported;
  SetApplicationExceptionHandler([&](std::exception_ptr Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      Reported.push_back(E.what());
    }
  });
  Modem->OnPacketEvent = [](TObject*, int32_t Packet, int32_t) {
    throw std::runtime_error("packet " + std::to_string(Packet));
  };
  Modem->OnFileInfo = [](TObject*, const std::string&, int32_t) {
    throw std::runtime_error("file info");
  };
  // Start and end too: Execute itself must not raise what OnTransferStart raised.
  Modem->OnTransferStart = [Record = Modem->OnTransferStart](TObject* Sender) {
    Record(Sender);
    throw std::runtime_error("transfer start");
  };
  OnEnd = [] { throw std::runtime_error("transfer end"); };
  RunTransfer([](TSpTestPty& P) { ReceiveOneFile(P, 2); });
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Modem->IsActive());
  EXPECT_EQ(Reported, (std::vector<std::string>{"transfer start", "file info", "packet 1",
                                                "packet 2", "transfer end"}));
}

TEST_F(ComponentTest, ExecuteFromOnTransferEndStartsTheNextTransfer) {
  // The first run has nothing to send and ends at once.
  const std::string Path = Dir + "/next.bin";
  WriteFile(Path, PatternBytes(10));
  bool Restarted = false;
  OnEnd = [&] {
    if (Restarted)
      return;
    Restarted = true;
    Modem->Files().Add(Path);
    Modem->Execute();
    StartPeer([](TSpTestPty& P) { ReceiveOneFile(P, 1); });
  };
  Modem->Execute();
  ASSERT_TRUE(Loop->RunUntil([&] { return EndCount() == 2; }, 10000));
  JoinPeer();
  std::vector<int32_t> Codes;
  for (const auto& E : Events)
    if (E.Kind == TRecordedEvent::End)
      Codes.push_back(E.A);
  EXPECT_EQ(Codes, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(StartCount(), 2);
  EXPECT_EQ(Packets().size(), 1u);
}

TEST_F(ComponentTest, ErrorCodeAndCountAreReadableInOnError) {
  AddFile("one.bin", PatternBytes(10));
  Modem->SetTimeout(30);
  Modem->SetMaxErrors(3);
  std::vector<std::pair<int32_t, int32_t>> Seen;
  Modem->OnError = [&](TObject*, int32_t, int32_t) {
    Seen.emplace_back(Modem->ErrorCode(), Modem->ErrorCount());
  };
  RunTransfer([](TSpTestPty& P) { P.Drain(300); });
  EXPECT_EQ(ExitCode(), -9);
  EXPECT_EQ(Seen, (std::vector<std::pair<int32_t, int32_t>>{{-1, 1}, {-1, 2}}));
  EXPECT_EQ(Modem->ErrorCode(), 0);
  EXPECT_EQ(Modem->ErrorCount(), 0);
}

TEST_F(ComponentTest, DestroyingWhileTheWorkerWaitsForAReply) {
  AddFile("big.bin", PatternBytes(100 * 1024));
  Modem->SetTimeout(60000);
  std::atomic<bool> FrameRead{false};
  Modem->Execute();
  StartPeer([&](TSpTestPty& P) {
    AcceptHeader(P);
    ReadFrame(P, false);
    FrameRead = true; // the worker now waits for this block's ACK
  });
  ASSERT_TRUE(Loop->RunUntil([&] { return FrameRead.load(); }, 5000));
  JoinPeer();
  const auto Before = std::chrono::steady_clock::now();
  Modem.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(2));
  Loop->RunUntil([] { return false; }, 50); // anything still queued runs now
  EXPECT_EQ(EndCount(), 0);
  // Terminated: the worker sent nothing more, not even a cancel sequence.
  EXPECT_TRUE(Peer->Drain(200).empty());
}

TEST_F(ComponentTest, DestroyingWhileTheWorkerWaitsForTheUserInterface) {
  AddFile("big.bin", PatternBytes(100 * 1024));
  Modem->SetTimeout(60000);
  std::atomic<int> Acked{0};
  Modem->Execute();
  StartPeer([&](TSpTestPty& P) {
    AcceptHeader(P);
    for (int K = 0; K < 3; ++K) {
      if (ReadFrame(P, false).size() != 1029)
        return;
      P.Write(kACK);
      ++Acked;
    }
  });
  // Not serviced: the worker's OnPacketEvent call for block 3 stays pending.
  ASSERT_TRUE(Loop->RunUntil([&] { return Acked.load() >= 3; }, 5000));
  Modem.reset();
  JoinPeer();
  Loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(EndCount(), 0);
}

TEST_F(ComponentTest, DestroyingAfterTheLoopHasEndedDoesNotHang) {
  AddFile("big.bin", PatternBytes(10 * 1024));
  Modem->SetTimeout(200);
  Modem->SetMaxErrors(2);
  Modem->Execute();
  Loop.reset(); // no UI thread any more: the worker's calls fail at once
  const auto Before = std::chrono::steady_clock::now();
  Modem.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(3));
  EXPECT_EQ(EndCount(), 0);
}

TEST_F(ComponentTest, PortDeliveringOnItsOwnThread) {
  // twr52ymodem's setting: received blocks reach the component on the port's
  // thread, racing with the end of the transfer on the UI thread.
  Comm->Close();
  Comm->SyncThreads = false;
  Comm->Open();
  const TBytes Content = PatternBytes(5000, 31);
  AddFile("t.bin", Content);
  RunTransfer([](TSpTestPty& P) { ReceiveOneFile(P, 5); });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Packets().size(), 5u);

  // The peer keeps talking after the end: nothing reaches a worker any more.
  Events.clear();
  Modem->Files().Clear();
  Modem->Files().Add(Dir + "/t.bin");
  Modem->SetTimeout(60000);
  std::atomic<bool> FrameRead{false};
  Modem->Execute();
  StartPeer([&](TSpTestPty& P) {
    AcceptHeader(P);
    ReadFrame(P, false);
    FrameRead = true;
    P.Write(TBytes(64, kACK)); // racing with the destruction below
  });
  ASSERT_TRUE(Loop->RunUntil([&] { return FrameRead.load(); }, 5000));
  Comm->Close(); // as the tool does: the port's thread stops before the component goes
  Modem.reset();
  JoinPeer();
  EXPECT_EQ(EndCount(), 0);
}
