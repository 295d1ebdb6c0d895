// The download sequence: "D", the YModem upload, "X", the disconnect; and the
// ways it fails.
#include "AppTestSupport.h"

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes untouched. A path that cannot be opened reads as an empty vector,
// not as an error.
std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// True when the pairs of Wanted occur in Seq in that order, with other pairs allowed in between.
// One element of Seq can match only one wanted pair, so a pair listed twice must occur twice:
// {1,4}, {2,4}, {0,4} contains {1,4}, {0,4} but not {0,4}, {1,4}.
bool Contains(const std::vector<std::pair<int, int>>& Seq,
              const std::vector<std::pair<int, int>>& Wanted) {
  size_t k = 0;
  for (const auto& P : Seq)
    if (k < Wanted.size() && P == Wanted[k])
      ++k;
  return k == Wanted.size();
}

TEST_F(AppTest, WholeDownloadSendsTheFileAndEndsDisconnected) {
  // A fatal assertion inside a helper returns from the helper only; the macro ends the test as
  // well, before it presses buttons on a form that is not ready.
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload({}, 3000));
  TTwR52UpdateMainForm& F = *Form;
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);

  // No wait comes before these checks: the caption, the bars and the disabled buttons must be in
  // place when Click returns.
  EXPECT_EQ(F.LabelDownloadState->Caption(), "Download Start");
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Blue());
  EXPECT_EQ(F.ProgressBarTransferReady->Position(), 1);
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 100);
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (QPushButton* B :
       {static_cast<QPushButton*>(F.ButtonConnect), static_cast<QPushButton*>(F.ButtonDisconnect),
        static_cast<QPushButton*>(F.ButtonDownload), static_cast<QPushButton*>(F.ButtonBinOpen)})
    EXPECT_FALSE(B->isEnabled());

  // The device's end comes first, when it reads the empty header that closes the batch; the
  // window's own end follows, so the second wait can be short. The 9 seconds cover the 4 that pass
  // before the transfer starts.
  ASSERT_TRUE(WaitFor([&] { return Device->Report().BatchEnded; }, 9000));
  ASSERT_TRUE(WaitForState("Download Completed", 2000));
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Blue());
  // The bar counts bytes of the file and not of the blocks: 3000 bytes fill three blocks of 1024,
  // which hold 3072, yet it stops at 3000.
  EXPECT_EQ(F.ProgressBarTransferMain->Position(), 3000);
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 3000);
  EXPECT_EQ(F.ProgressBarTransferFinal->Position(), 1);
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Lime());
  EXPECT_EQ(BinFileSize, 3000);

  ASSERT_TRUE(WaitForDisconnect());
  const auto Disconnected = TTestClock::now();

  // The device got the file whole, under its name.
  const TDeviceReport R = Device->Report();
  EXPECT_EQ(R.FileName, "firmware.bin");
  EXPECT_EQ(R.FileSize, 3000);
  EXPECT_EQ(R.FileData, ReadAll(FilePath));
  EXPECT_EQ(R.CanReceived, 0);

  // Times: "D" a second after the click, the transfer three seconds later, "X"
  // two seconds after the end and the disconnect two seconds after that.
  const std::vector<TTestClock::time_point> D = CommandTimes('D');
  const std::vector<TTestClock::time_point> X = CommandTimes('X');
  // Fatal, because the checks below read D[0] and X[0].
  ASSERT_EQ(D.size(), 1u);
  ASSERT_EQ(X.size(), 1u);
  EXPECT_NEAR(MsBetween(Pressed, D[0]), 1000, 250);
  // The ready bar reaching 3 marks the start of the transfer; the search begins at the click.
  const auto Started = ReadyPaints->FirstAt(3, Pressed);
  // A default time point means the value was not found, and a distance measured from it would be
  // meaningless.
  ASSERT_NE(Started, TTestClock::time_point{});
  EXPECT_NEAR(MsBetween(D[0], Started), 3000, 250);
  EXPECT_GT(R.HeaderAt, Started);
  const auto Ended = FinalPaints->FirstAt(1, Pressed);
  ASSERT_NE(Ended, TTestClock::time_point{});
  EXPECT_NEAR(MsBetween(Ended, X[0]), 2000, 250);
  // The lamps turn silver after Close, which waits 300 ms.
  EXPECT_NEAR(MsBetween(X[0], Disconnected), 2300, 300);
  EXPECT_EQ(Device->CommandText().find("D"), 4u); // after the four pings

  // Every position reached the screen at once, in order.
  EXPECT_TRUE(Contains(ReadyPaints->Distinct(), {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {0, 4}}));
  // The range goes from the idle 100 to the size the header announces, and the last step adds the
  // remaining 952 bytes: 2048 + 952 = 3000. The final pair is the reset to idle.
  EXPECT_TRUE(Contains(MainPaints->Distinct(),
                       {{0, 100}, {0, 3000}, {1024, 3000}, {2048, 3000}, {3000, 3000}, {0, 100}}))
      << MainPaints->Distinct().size();
  EXPECT_TRUE(Contains(FinalPaints->Distinct(), {{1, 2}, {2, 2}, {0, 2}}));

  // Back to idle.
  EXPECT_EQ(F.LabelDownloadState->Caption(), "Wait");
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Black());
  // 2000 ms until "X", 2000 until the disconnect and 300 in Close make 4300. "Wait" is searched
  // from the click on, since the idle window showed it before.
  EXPECT_NEAR(MsBetween(StateAt("Download Completed", SpColors::Blue()),
                        StateAt("Wait", SpColors::Black(), Pressed)),
              4300, 400);
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_TRUE(F.ButtonConnect->isEnabled());
  EXPECT_TRUE(F.ButtonBinOpen->isEnabled());
  EXPECT_FALSE(F.ButtonDownload->isEnabled());
  EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 100);
  EXPECT_EQ(F.TimerDownload->Tag, 0);
  EXPECT_FALSE(F.TimerAbnormalLoad->Enabled());
  EXPECT_FALSE(F.SpYModemPort->IsActive());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  // The device's protocol replies blinked the receive lamp; the blocks the
  // engine sent did not blink the transmit lamp: "9" x4, "D", "X".
  EXPECT_EQ(TimesTaken(TxLamp, SpColors::Blue()), 6);
  EXPECT_NE(LampAt(RxLamp, SpColors::Blue(), Started), TTestClock::time_point{});
}

TEST_F(AppTest, SilentDeviceTimesOutCancelsAndDisconnects) {
  TDeviceScript Script;
  // The device then logs "D" but stays in its command state and sends no "C", so the sender has
  // nothing to answer.
  Script.AnswerDownload = false;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 3000));
  TTwR52UpdateMainForm& F = *Form;
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Error (-3)", 10000));
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Red());
  const auto Timeout = StateAt("Download Timeout", SpColors::Red(), Pressed);
  ASSERT_NE(Timeout, TTestClock::time_point{});
  // One second until "D", three until the transfer starts and four of timeout: 1000 + 3000 + 4000.
  EXPECT_NEAR(MsBetween(Pressed, Timeout), 8000, 400);
  // The timeout text is replaced soon after by the error text, so its time is looked up in the
  // recorded states instead of being waited for.
  EXPECT_LT(Timeout, StateAt("Download Error (-3)", SpColors::Red(), Pressed));
  EXPECT_TRUE(LampsAre(SpColors::Red()));
  EXPECT_EQ(F.ProgressBarTransferFinal->Position(), 1);

  ASSERT_TRUE(WaitForDisconnect());
  const auto Disconnected = TTestClock::now();
  const std::vector<TTestClock::time_point> X = CommandTimes('X');
  ASSERT_EQ(X.size(), 1u);
  // The pause before "X" is the same as after a success: 8000 + 2000. The disconnect adds 2000 and
  // the 300 of Close, which gives 12300.
  EXPECT_NEAR(MsBetween(Pressed, X[0]), 10000, 400);
  EXPECT_NEAR(MsBetween(Pressed, Disconnected), 12300, 500);
  // The cancel sequence reached the device; the transfer sent nothing else.
  const TDeviceReport R = Device->Report();
  EXPECT_EQ(R.CanReceived, 2);
  EXPECT_TRUE(R.Blocks.empty());
  EXPECT_EQ(F.LabelDownloadState->Caption(), "Wait");
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, NakOfOneBlockShowsCountedErrorAndTransferCompletes) {
  TDeviceScript Script;
  // The device refuses the second data block once and takes it when it is sent again.
  Script.NakBlock = 2;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 5000));
  TTwR52UpdateMainForm& F = *Form;
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Completed", 9000));
  // The second number in the text is the count of errors, 1 after a single NAK. Completion
  // overwrites the text, hence the lookup in the recorded states.
  const auto ErrorShown = StateAt("Download Error (-15,1)", SpColors::Red(), Pressed);
  ASSERT_NE(ErrorShown, TTestClock::time_point{});
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Blue());
  // Red from the error on; success does not restore the lamps.
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Red());
  EXPECT_NE(LampAt(ConnLamp, SpColors::Red(), Pressed), TTestClock::time_point{});
  // The bar kept moving after the error.
  bool MovedAfter = false;
  // Two blocks make 2048, so a position above that needs the third block, which comes after the
  // refused one. The maximum of 5000 leaves out paints of the idle range.
  for (const TBarPaint& P : MainPaints->Paints)
    MovedAfter |= P.At > ErrorShown && P.Position > 2048 && P.Max == 5000;
  EXPECT_TRUE(MovedAfter);
  // The device stores nothing of the block it refuses, so the repeated block must be in the data
  // exactly once.
  EXPECT_EQ(Device->Report().FileData, ReadAll(FilePath));
  ASSERT_TRUE(WaitForDisconnect());
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, CancelFromDeviceEndsWithPeerCancelled) {
  TDeviceScript Script;
  // The header is accepted, then the first data block is answered with two CAN bytes. The device
  // is back in its command state after that and logs the "X" as a command.
  Script.CancelAtBlock = 1;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 3000));
  TTwR52UpdateMainForm& F = *Form;
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Error (-4)", 9000));
  const auto Shown = TTestClock::now();
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Red());
  EXPECT_TRUE(LampsAre(SpColors::Red()));
  EXPECT_EQ(F.ProgressBarTransferFinal->Position(), 1);
  ASSERT_TRUE(WaitForDisconnect());
  // Counted from the error text: 2000 until "X", 2000 until the disconnect and 300 in Close.
  EXPECT_NEAR(MsBetween(Shown, TTestClock::now()), 4300, 400);
  EXPECT_EQ(CommandTimes('X').size(), 1u);
  EXPECT_GT(MsBetween(Pressed, TTestClock::now()), 4000);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, FileDeletedBeforeDownloadDisconnectsWithFileNotFound) {
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload({}, 3000));
  TTwR52UpdateMainForm& F = *Form;
  // The file was there when it was chosen and is gone only now, so the check has to happen at the
  // click.
  std::filesystem::remove(FilePath);
  Click(F.ButtonDownload);
  // Checked without a wait: the port must be closed by the time Click returns, with no "X" and
  // none of the usual pauses.
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_EQ(F.LabelDownloadState->Caption(), "File Not Found");
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Red());
  EXPECT_TRUE(LampsAre(SpColors::Silver()));
  EXPECT_TRUE(F.ButtonConnect->isEnabled());
  EXPECT_TRUE(F.ButtonBinOpen->isEnabled());
  EXPECT_FALSE(F.TimerDownload->Enabled());
  // "D" normally goes out 1000 ms after the click, so 1300 would show one that was still pending.
  QTest::qWait(1300); // an observation window: no "D" may follow
  EXPECT_EQ(Device->CommandText(), "9999");
  EXPECT_EQ(F.LabelDownloadState->Caption(), "File Not Found");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, EmptyFileAnnouncedGivesAnEmptyRangeWithoutBusyIndicator) {
  // File Open refuses empty images; the bar still takes an empty range from a
  // transfer that announces a size of 0, as an empty bar.
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  // The handler is called directly, so no device and no open port are needed.
  F.SpYModemPortFileInfo(F.SpYModemPort.get(), "empty.bin", 0);
  EXPECT_EQ(BinFileSize, 0);
  EXPECT_EQ(F.ProgressBarTransferMain->Min(), 0);
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 0);
  EXPECT_EQ(F.ProgressBarTransferMain->Position(), 0);
  // QProgressBar shows a busy indicator when minimum and maximum are both 0. The widget's own
  // maximum therefore stays at 1 while Max() reports the 0 that was set.
  EXPECT_EQ(F.ProgressBarTransferMain->maximum(), 1); // no busy indicator
  EXPECT_EQ(F.ProgressBarTransferMain->value(), 0);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, ClosingDuringTransferNeitherCrashesNorHangs) {
  TDeviceScript Script;
  // 40000 bytes make 40 blocks, so at 150 ms for each answer the transfer needs about 6 seconds
  // and is far from its end when two blocks are through.
  Script.AckDelayMs = 150;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 40000));
  TTwR52UpdateMainForm& F = *Form;
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitFor([&] { return F.ProgressBarTransferMain->Position() >= 2048; }, 9000));
  ASSERT_TRUE(F.SpYModemPort->IsActive());
  const auto Start = TTestClock::now();
  F.close();
  EXPECT_FALSE(F.SpCommPort->Connected());
  // Destroys the window while the event loop lives on; F must not be used from here on. The time
  // limit below covers both the close and the destruction.
  Form.reset();
  EXPECT_LT(MsBetween(Start, TTestClock::now()), 3000);
  // The loop goes on; nothing of the window fires any more.
  QTest::qWait(300);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

} // namespace

namespace {

TEST_F(AppTest, StallAfterHeaderTimesOutFourSecondsAfterTransferStart) {
  TDeviceScript Script;
  // The device accepts the header and then leaves the first data block, and each repeat of it,
  // without an answer.
  Script.StallAtBlock = 1;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 3000));
  TTwR52UpdateMainForm& F = *Form;
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Error (-3)", 10000));
  const auto Started = ReadyPaints->FirstAt(3, Pressed);
  const auto Timeout = StateAt("Download Timeout", SpColors::Red(), Pressed);
  ASSERT_NE(Started, TTestClock::time_point{});
  ASSERT_NE(Timeout, TTestClock::time_point{});
  // The header went through (the main bar took the file's size), yet the period
  // still counts from the transfer's start.
  EXPECT_TRUE(MainPaints->FirstAt(0, Started) != TTestClock::time_point{});
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 3000);
  EXPECT_EQ(Device->Report().FileName, "firmware.bin");
  // Measured from the start of the transfer: a period restarted by the header would end later than
  // 4000 ms by the time the header took.
  EXPECT_NEAR(MsBetween(Started, Timeout), 4000, 300);
  EXPECT_EQ(Device->Report().CanReceived, 2);
  ASSERT_TRUE(WaitForDisconnect());
  EXPECT_NEAR(MsBetween(Timeout, TTestClock::now()), 4300, 400);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, DownloadOnPortClosedDuringPingBurstEndsCancelled) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ASSERT_NO_FATAL_FAILURE(DisconnectDuringPingBurst(2000));
  ASSERT_TRUE(WaitFor([&] { return F.ButtonDownload->isEnabled(); }, 3000));
  const auto Pressed = TTestClock::now();
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Error (-3)", 10000));
  // The same 1000 + 3000 + 4000 as with a silent device: the closed port does not shorten the
  // sequence.
  EXPECT_NEAR(MsBetween(Pressed, StateAt("Download Timeout", SpColors::Red(), Pressed)), 8000, 400);
  ASSERT_TRUE(WaitForState("Wait", 6000));
  // "D" and "X" went nowhere.
  EXPECT_EQ(Device->CommandText().find_first_of("DX"), std::string::npos);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, SecondExecuteDuringTransferIsShownAndStopsTheStep) {
  TDeviceScript Script;
  // 20 blocks at 100 ms each keep the transfer busy for about 2 seconds, long enough to start the
  // step again after the first block.
  Script.AckDelayMs = 100;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 20000));
  TTwR52UpdateMainForm& F = *Form;
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitFor([&] { return F.ProgressBarTransferMain->Position() >= 1024; }, 9000));
  // Step 2 once more while the transfer runs (no button leads here).
  F.TimerDownload->Tag = 2;
  F.TimerDownload->SetInterval(10);
  F.TimerDownload->SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return !Errors.empty(); }, 2000));
  EXPECT_EQ(Errors[0], "Transfer already in progress...");
  // The tag still at 2 and the timer off show that the step ended at the error and did not go on
  // to the next one.
  EXPECT_EQ(F.TimerDownload->Tag, 2);
  EXPECT_FALSE(F.TimerDownload->Enabled());
  // The running transfer ends as usual and the sequence with it.
  ASSERT_TRUE(WaitForState("Download Completed", 9000));
  ASSERT_TRUE(WaitForState("Wait", 6000));
  EXPECT_EQ(Device->Report().FileData.size(), 20000u);
  // The error was raised once; the first transfer ran to its end without adding another.
  EXPECT_EQ(Errors.size(), 1u);
}

} // namespace
