// Where the component's events run: on the UI thread by default, on the worker
// with EventsOnWorker, in the same order either way, and a block's reply (or the
// next frame) on the wire only after its packet event has returned.
#include "EngineFixture.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
struct TEventThreadCase {
  const char* Name;
  TSpTransferMode Mode;
  bool EventsOnWorker;
};

struct TSeen {
  std::string What;
  std::thread::id Thread;
};

class EventThreadTest : public TEngineTest, public ::testing::WithParamInterface<TEventThreadCase> {
protected:
  // Packet events whose handler has returned.
  std::atomic<int> FHandled{0};
  std::mutex FLock;
  std::vector<TSeen> FSeen;

  void Record(const std::string& What) {
    std::lock_guard<std::mutex> Guard(FLock);
    FSeen.push_back({What, std::this_thread::get_id()});
  }
  void WatchEvents() {
    Modem->OnFileInfo = [this](TObject*, const std::string&, int32_t Size) {
      Record("file " + std::to_string(Size));
    };
    Modem->OnPacketEvent = [this](TObject*, int32_t Packet, int32_t) {
      Record("packet " + std::to_string(Packet));
      FHandled = Packet;
    };
    Modem->OnError = [this](TObject*, int32_t Code, int32_t) {
      Record("error " + std::to_string(Code));
    };
  }
};

constexpr int KBlocks = 3;
constexpr size_t KSize = KBlocks * 1024;

TEST_P(EventThreadTest, EventsRunOnTheChosenThreadInTheirOrderAndBeforeTheirReply) {
  const TEventThreadCase& Case = GetParam();
  const TBytes Content = PatternBytes(KSize, 7);
  Modem->SetMode(Case.Mode);
  Modem->SetEventsOnWorker(Case.EventsOnWorker);
  Modem->SetTargetFolder(Dir);
  if (Case.Mode == tmUpload)
    AddFile("up.bin", Content);
  WatchEvents();
  // What the peer saw of the packet events when the reply to each block (the ACK
  // of a download, the next frame or EOT of an upload) reached it.
  std::vector<int> HandledAtReply;
  RunTransfer([&](TSpTestPty& P) {
    if (Case.Mode == tmUpload) {
      AcceptHeader(P);
      for (int K = 1; K <= KBlocks; ++K) {
        ReadFrame(P, false);
        if (K > 1)
          HandledAtReply.push_back(FHandled.load());
        P.Write(kACK);
      }
      // The EOT follows the last block's event.
      ASSERT_EQ(P.ReadByte(), kEOT);
      HandledAtReply.push_back(FHandled.load());
      P.Write(kACK);
      P.Write('C');
      ReadFrame(P, false);
      P.Write(kACK);
    } else {
      if (!SendHeader(P, HeaderData("down.bin", std::to_string(KSize))))
        return;
      for (int K = 1; K <= KBlocks; ++K) {
        SendFrame(P, K, TBytes(Content.begin() + (K - 1) * 1024, Content.begin() + K * 1024), 1024);
        if (!Expect(P, kACK, "block ACK"))
          return;
        HandledAtReply.push_back(FHandled.load());
      }
      P.Write(kEOT);
      Expect(P, kACK, "EOT ACK");
      EndBatch(P);
    }
  });
  ASSERT_EQ(ExitCode(), 0);
  EXPECT_EQ(HandledAtReply, (std::vector<int>{1, 2, 3}));

  std::vector<std::string> Order;
  for (const auto& S : FSeen)
    Order.push_back(S.What);
  const std::string File = "file " + std::to_string(KSize);
  std::vector<std::string> Expected = {File, "packet 1", "packet 2", "packet 3"};
  EXPECT_EQ(Order, Expected);
  const auto Ui = std::this_thread::get_id();
  for (const auto& S : FSeen) {
    if (Case.EventsOnWorker) {
      EXPECT_NE(S.Thread, Ui) << S.What;
      EXPECT_EQ(S.Thread, FSeen.front().Thread) << S.What << ": not the worker of the others";
    } else {
      EXPECT_EQ(S.Thread, Ui) << S.What;
    }
  }
  if (Case.Mode == tmDownload) {
    EXPECT_EQ(ReadFile(Dir + "/down.bin"), Content);
  }
}

// A sender whose receiver never answers: its time-outs counted, each an OnError.
class ErrorEventThreadTest : public EventThreadTest {};

TEST_P(ErrorEventThreadTest, ErrorEventsRunOnTheChosenThread) {
  const TEventThreadCase& Case = GetParam();
  Modem->SetMode(Case.Mode);
  Modem->SetEventsOnWorker(Case.EventsOnWorker);
  Modem->SetTargetFolder(Dir);
  if (Case.Mode == tmUpload)
    AddFile("one.bin", PatternBytes(10));
  Modem->SetTimeout(30);
  Modem->SetMaxErrors(3);
  WatchEvents();
  RunTransfer([](TSpTestPty& P) { P.Drain(300); });
  EXPECT_EQ(ExitCode(), -9);
  std::vector<std::string> Order;
  for (const auto& S : FSeen) {
    Order.push_back(S.What);
    EXPECT_EQ(S.Thread == std::this_thread::get_id(), !Case.EventsOnWorker) << S.What;
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"error -1", "error -1"}));
}

const TEventThreadCase KEventThreadCases[] = {
    {"UploadOnTheUiThread", tmUpload, false},
    {"UploadOnTheWorker", tmUpload, true},
    {"DownloadOnTheUiThread", tmDownload, false},
    {"DownloadOnTheWorker", tmDownload, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventThreadTest, ::testing::ValuesIn(KEventThreadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
INSTANTIATE_TEST_SUITE_P(Cases, ErrorEventThreadTest,
                         ::testing::Values(KEventThreadCases[0], KEventThreadCases[1]),
                         [](const auto& Info) { return std::string(Info.param.Name); });
} // namespace

TEST(EventThreadDefault, EventsRunOnTheUiThreadUnlessAsked) {
  TSpYModem Fresh;
  EXPECT_FALSE(Fresh.EventsOnWorker());
}
