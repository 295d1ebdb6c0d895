// Connecting and disconnecting, the ping burst, the port rescan.
#include "AppTestSupport.h"

namespace {

// Follows one connect from the click to the end of the ping burst: first the state the click
// leaves behind, then the pings as the device received them, then the lamps.
TEST_F(AppTest, ConnectOpensPortAndRunsPingBurst) {
  TDeviceScript Script;
  Script.PingReply = "k";
  StartDevice(Script);
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ChooseFile(MakeFile("fw.bin", 100));
  SelectDevicePort();
  Click(F.ButtonConnect);
  // The click handler has returned by now, so the times below leave out what opening the port
  // took.
  const auto Connected = TTestClock::now();
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  EXPECT_TRUE(F.SpCommPort->Connected());
  EXPECT_EQ(F.SpCommPort->PortNum(), PortNumber);
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Lime());
  EXPECT_EQ(F.ShapeTx->BrushColor(), SpColors::White());
  EXPECT_EQ(F.ShapeRx->BrushColor(), SpColors::White());
  EXPECT_FALSE(F.ButtonBinOpen->isEnabled());
  EXPECT_FALSE(F.ButtonConnect->isEnabled());
  EXPECT_TRUE(F.ButtonDisconnect->isEnabled());
  EXPECT_FALSE(F.ButtonDownload->isEnabled());
  EXPECT_FALSE(F.ComboBoxComPortSelBoot->isEnabled());
  EXPECT_FALSE(F.TimerComSearch->Enabled());
  EXPECT_EQ(F.LabelDownloadState->Caption(), "Open File"); // connecting leaves it

  ASSERT_TRUE(WaitFor([&] { return F.ButtonDownload->isEnabled(); }, 3000));
  const long long EnabledAfter = MsBetween(Connected, TTestClock::now());
  // Pings due at 200, 400, 600 and 800 ms put the button well after the last one: about 350 ms
  // later or more by this lower bound.
  EXPECT_GE(EnabledAfter, 1150);
  EXPECT_LE(EnabledAfter, 1900);

  // Exactly four pings, about 200 ms apart, the first about 200 ms in.
  const std::vector<TTestClock::time_point> Pings = CommandTimes('9');
  // The count has to be asserted before Pings[0] is read; an empty list would be indexed out of
  // range.
  ASSERT_EQ(Pings.size(), 4u) << Device->CommandText();
  EXPECT_EQ(Device->CommandText(), "9999");
  EXPECT_GE(MsBetween(Connected, Pings[0]), 150);
  EXPECT_LE(MsBetween(Connected, Pings[0]), 450);
  for (size_t i = 1; i < Pings.size(); ++i) {
    EXPECT_GE(MsBetween(Pings[i - 1], Pings[i]), 150) << i;
    EXPECT_LE(MsBetween(Pings[i - 1], Pings[i]), 350) << i;
  }
  // Each ping blinks the transmit lamp; each answer the receive lamp.
  EXPECT_EQ(TimesTaken(TxLamp, SpColors::Blue()), 4);
  // The last answer's blink can still be lit when the button comes on, so the lamp gets up to a
  // second to turn white. One blue entry is enough here, where the transmit lamp needs exactly
  // four.
  ASSERT_TRUE(WaitFor([&] { return F.ShapeRx->BrushColor() == SpColors::White(); }, 1000));
  EXPECT_NE(LampAt(RxLamp, SpColors::Blue()), TTestClock::time_point{});
  EXPECT_EQ(F.ShapeTx->BrushColor(), SpColors::White());
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Lime());
  EXPECT_EQ(F.TimerPing->Tag, 0);
  EXPECT_TRUE(Errors.empty());
}

// ReadyToDownload lets the burst finish first, so no ping is pending when the port closes and the
// lamps can be checked for silver at once.
TEST_F(AppTest, DisconnectClosesPortAndRestoresIdleState) {
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload());
  TTwR52UpdateMainForm& F = *Form;
  Click(F.ButtonDisconnect);
  const auto Disconnected = TTestClock::now();
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_TRUE(LampsAre(SpColors::Silver()));
  EXPECT_EQ(F.LabelDownloadState->Caption(), "Wait");
  EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Black());
  EXPECT_TRUE(F.ButtonBinOpen->isEnabled());
  EXPECT_TRUE(F.ButtonConnect->isEnabled());
  EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
  EXPECT_FALSE(F.ButtonDownload->isEnabled());
  EXPECT_TRUE(F.ComboBoxComPortSelBoot->isEnabled());
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 100);
  // The rescan resumes: first tick 500 ms after, then every 200 ms.
  EXPECT_TRUE(F.TimerComSearch->Enabled());
  EXPECT_EQ(F.TimerComSearch->Interval(), 500);
  // The interval changes to 200 in the first tick, so waiting for it measures when that tick ran.
  // The lower bound allows 50 ms for the time between the start of the timer and the stamp.
  ASSERT_TRUE(WaitFor([&] { return F.TimerComSearch->Interval() == 200; }, 1500));
  EXPECT_GE(MsBetween(Disconnected, TTestClock::now()), 450);

  // The port can be opened again.
  SelectDevicePort();
  Click(F.ButtonConnect);
  EXPECT_TRUE(F.SpCommPort->Connected());
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// Disconnecting does not cancel the burst: it runs on with the port closed, its remaining pings do
// not reach the device, and its end enables Download even so. The test pins this behaviour.
TEST_F(AppTest, DisconnectDuringPingBurstDropsTheRestAndStillEnablesDownload) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ASSERT_NO_FATAL_FAILURE(DisconnectDuringPingBurst());
  const size_t PingsAtDisconnect = CommandTimes('9').size();
  ASSERT_TRUE(WaitFor([&] { return F.ButtonDownload->isEnabled(); }, 3000));
  EXPECT_FALSE(F.SpCommPort->Connected());
  // A late ping would have shown by now, since the burst ended before Download was enabled.
  EXPECT_EQ(CommandTimes('9').size(), PingsAtDisconnect);
  // The blinks of the dropped pings end white, over the silver.
  ASSERT_TRUE(WaitFor([&] { return F.ShapeTx->BrushColor() == SpColors::White(); }, 1000));
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Silver());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, UnusablePortNamesAreRefusedWithoutAnyChange) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ChooseFile(MakeFile("fw.bin", 100));
  const char* const Texts[] = {"None", "CNCA0", "COM0", "COMx", "  ", ""};
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    // A fresh window has a white lamp; silver here makes a repaint by the refused click visible,
    // whether white or red.
    F.ShapeConn->SetBrushColor(SpColors::Silver());
    F.ComboBoxComPortSelBoot->addItem(Text);
    F.ComboBoxComPortSelBoot->SetItemIndex(F.ComboBoxComPortSelBoot->ItemCount() - 1);
    // For the empty text the selection is cleared, so this round tests index -1 rather than an
    // entry without a name.
    if (*Text == '\0')
      F.ComboBoxComPortSelBoot->SetItemIndex(-1); // nothing selected
    const size_t StatesBefore = States.size();
    Click(F.ButtonConnect);
    EXPECT_FALSE(F.SpCommPort->Connected());
    EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Silver());
    EXPECT_EQ(States.size(), StatesBefore);
    EXPECT_TRUE(F.ButtonConnect->isEnabled());
    EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
    EXPECT_TRUE(F.ComboBoxComPortSelBoot->isEnabled());
    EXPECT_TRUE(F.TimerComSearch->Enabled());
    EXPECT_EQ(F.TimerComSearch->Interval(), 500);
    F.ComboBoxComPortSelBoot->removeItem(F.ComboBoxComPortSelBoot->ItemCount() - 1);
  }
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Device->CommandText().empty());
}

TEST_F(AppTest, PortHeldByAnotherProgramShowsErrorAndRedLamp) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ChooseFile(MakeFile("fw.bin", 100));
  // A second port object in this process plays the other program: while it has the port open, the
  // window's own attempt must fail.
  TSpComm Holder;
  Holder.SetPortNum(PortNumber);
  Holder.Open();
  // A position other than 0 lets the check below show that the failed connect resets the bar.
  F.ProgressBarTransferReady->SetPosition(2);
  SelectDevicePort();
  Click(F.ButtonConnect);
  ASSERT_EQ(Errors.size(), 1u);
  const std::string Expected =
      "Can't open specified device \\\\.\\COM" + std::to_string(PortNumber) + " (Error ";
  // Just the start and the closing bracket are compared; the error number and whatever follows it
  // are left open.
  EXPECT_EQ(Errors[0].rfind(Expected, 0), 0u) << Errors[0];
  EXPECT_EQ(Errors[0].back(), ')'); // sorts before ".": no full stop
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Red());
  EXPECT_EQ(F.ShapeTx->BrushColor(), SpColors::White());
  EXPECT_TRUE(F.ButtonConnect->isEnabled());
  EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
  EXPECT_TRUE(F.ComboBoxComPortSelBoot->isEnabled());
  EXPECT_EQ(F.ProgressBarTransferReady->Position(), 0);
  EXPECT_EQ(F.TimerComSearch->Interval(), 500);
  EXPECT_TRUE(F.TimerComSearch->Enabled());

  // Once the other program lets go, Connect works.
  Holder.Close();
  SelectDevicePort();
  Click(F.ButtonConnect);
  EXPECT_TRUE(F.SpCommPort->Connected());
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Lime());
  // Still the one message from the first attempt: the second added none.
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(AppTest, VanishedPortFailsWithDeviceNotFound) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ChooseFile(MakeFile("fw.bin", 100));
  SelectDevicePort();
  F.TimerComSearch->SetEnabled(false); // keep the chooser as it is
  // The chooser still offers the name but the link behind it is gone, which must give another
  // message than a port in use.
  UnregisterComPortLink(PortNumber);
  Click(F.ButtonConnect);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0],
            "Specified device not found (\\\\.\\COM" + std::to_string(PortNumber) + ").");
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::Red());
  // The port is unregistered already; zero keeps TearDown from doing it again.
  PortNumber = 0;
}

TEST_F(AppTest, RescanPicksUpNewPortWhileDisconnectedOnly) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  // Wait for the 200 ms rhythm of the rescan.
  ASSERT_TRUE(WaitFor([&] { return F.TimerComSearch->Interval() == 200; }, 2500));
  TScriptedDevice Second;
  const int Before = F.ComboBoxComPortSelBoot->ItemCount();
  const auto Plugged = TTestClock::now();
  ExtraPorts.push_back(RegisterComPortLink(Second.SlavePath()));
  ASSERT_TRUE(WaitFor([&] { return F.ComboBoxComPortSelBoot->ItemCount() == Before + 1; }, 2000));
  EXPECT_LE(MsBetween(Plugged, TTestClock::now()), 700);
  EXPECT_EQ(ComPortCount, Before + 1);
  EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemIndex(), 0);
  EXPECT_GE(ChooserIndexOf(ExtraPorts.back()), 0);

  // Connected: the list is frozen.
  ChooseFile(MakeFile("fw.bin", 100));
  SelectDevicePort();
  Click(F.ButtonConnect);
  ASSERT_TRUE(F.SpCommPort->Connected());
  TScriptedDevice Third;
  ExtraPorts.push_back(RegisterComPortLink(Third.SlavePath()));
  // 1200 ms would span six ticks of the 200 ms rescan if it were still running.
  QTest::qWait(1200); // an observation window: nothing may change in it
  EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemCount(), Before + 1);
  EXPECT_EQ(ComPortCount, Before + 1);

  // After the disconnect the first rescan, 500 ms later, sees it.
  Click(F.ButtonDisconnect);
  const auto Disconnected = TTestClock::now();
  ASSERT_TRUE(WaitFor([&] { return F.ComboBoxComPortSelBoot->ItemCount() == Before + 2; }, 2000));
  const long long Ms = MsBetween(Disconnected, TTestClock::now());
  EXPECT_GE(Ms, 450);
  EXPECT_LE(Ms, 1000);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, RescanSeesAPortSwappedForAnotherAtTheSameCount) {
  // One adapter unplugged and another plugged in between two ticks: the count
  // stays, the names do not. The new one takes the number the old one left,
  // or, plugged in first, a number of its own.
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  ASSERT_TRUE(WaitFor([&] { return F.TimerComSearch->Interval() == 200; }, 2500));
  // Builds the chooser text, leaving out the five characters of /dev/: port 4 on /dev/pts/7 gives
  // COM4 (pts/7).
  auto EntryOf = [](int Number, const TScriptedDevice& Line) {
    return "COM" + std::to_string(Number) + " (" + Line.SlavePath().substr(5) + ")";
  };
  auto Listed = [&F](const std::string& Entry) {
    return F.ComboBoxComPortSelBoot->findText(QString::fromStdString(Entry)) >= 0;
  };
  ASSERT_TRUE(WaitFor([&] { return Listed(EntryOf(PortNumber, *Device)); }, 2000));
  const int Count = F.ComboBoxComPortSelBoot->ItemCount();

  struct {
    const char* Name;
    bool PluggedFirst;
    bool SameNumber;
  } const Cases[] = {{"the number the old one left", false, true},
                     {"a number of its own", true, false}};
  // From here the loop owns the devices; with PortNumber at 0, TearDown unregisters by ExtraPorts
  // alone.
  std::unique_ptr<TScriptedDevice> Old = std::move(Device);
  int OldNumber = PortNumber;
  PortNumber = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string OldEntry = EntryOf(OldNumber, *Old);
    F.TimerComSearch->SetEnabled(false); // both changes fall between two ticks
    auto New = std::make_unique<TScriptedDevice>();
    int NewNumber = 0;
    // The order decides the number: plugged in first, the new device finds the old number taken;
    // with the old one unplugged first, that number is free to be given again.
    if (C.PluggedFirst) {
      NewNumber = RegisterComPortLink(New->SlavePath());
      UnregisterComPortLink(OldNumber);
    } else {
      UnregisterComPortLink(OldNumber);
      NewNumber = RegisterComPortLink(New->SlavePath());
    }
    ExtraPorts.push_back(NewNumber);
    EXPECT_EQ(NewNumber == OldNumber, C.SameNumber);
    const std::string NewEntry = EntryOf(NewNumber, *New);
    F.TimerComSearch->SetInterval(200);
    F.TimerComSearch->SetEnabled(true);

    ASSERT_TRUE(WaitFor([&] { return Listed(NewEntry); }, 2000)) << NewEntry;
    // Holds even when the number is the same: Old is still open, so the new pseudo-terminal has
    // another path and the entries differ in the brackets.
    EXPECT_FALSE(Listed(OldEntry)) << OldEntry;
    EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemCount(), Count);
    EXPECT_EQ(ComPortCount, Count);
    EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemIndex(), 0);
    // Drops the old device once the checks are done and not earlier: with it gone, its path could
    // be handed out again.
    Old = std::move(New);
    OldNumber = NewNumber;
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, QuietRescanIsHeldAndAChangeBringsItBack) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  // Nothing changes: after its first look the rescan waits for the watch,
  // still enabled with its 200 ms.
  ASSERT_TRUE(WaitFor([&] { return F.TimerComSearch->Held(); }, 3000));
  EXPECT_TRUE(F.TimerComSearch->Enabled());
  EXPECT_EQ(F.TimerComSearch->Interval(), 200);
  const int Before = F.ComboBoxComPortSelBoot->ItemCount();

  // A port plugged in, and out again: each shows in the chooser at the next
  // tick, after which the rescan is held again.
  TScriptedDevice Second;
  struct {
    const char* Name;
    bool Plug;
    int Count;
  } const Cases[] = {{"plugged in", true, Before + 1}, {"unplugged", false, Before}};
  int Number = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Changed = TTestClock::now();
    if (C.Plug) {
      Number = RegisterComPortLink(Second.SlavePath());
      ExtraPorts.push_back(Number);
    } else {
      // Number keeps its value from the first round, so the order of the cases matters.
      UnregisterComPortLink(Number);
    }
    ASSERT_TRUE(WaitFor([&] { return F.ComboBoxComPortSelBoot->ItemCount() == C.Count; }, 2000));
    EXPECT_LE(MsBetween(Changed, TTestClock::now()), 700);
    EXPECT_EQ(ChooserIndexOf(Number) >= 0, C.Plug);
    EXPECT_EQ(ComPortCount, C.Count);
    // The next change must find the rescan held again; otherwise a tick still running could pick
    // it up and the wake-up would go untested.
    ASSERT_TRUE(WaitFor([&] { return F.TimerComSearch->Held(); }, 3000));
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, NoPortsMeansConnectDoesNothing) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  // Stand-in for a machine without ports: the count the connect path reads.
  F.TimerComSearch->SetEnabled(false);
  // The timer is off by now; a tick would look at the real ports and could overwrite both the list
  // and the count.
  F.ComboBoxComPortSelBoot->SetItems(TStringList());
  ComPortCount = 0;
  ChooseFile(MakeFile("fw.bin", 100));
  // The button has to be enabled, or the click would do nothing for the wrong reason.
  ASSERT_TRUE(F.ButtonConnect->isEnabled());
  Click(F.ButtonConnect);
  EXPECT_TRUE(F.ButtonConnect->isEnabled());
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_FALSE(F.TimerComSearch->Enabled());
  EXPECT_EQ(F.ShapeConn->BrushColor(), SpColors::White());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, TransmitBlinkEndsHundredMillisecondsAfterTheFirstOne) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  // On the closed port the pings are dropped; the lamp still blinks.
  const auto First = TTestClock::now();
  F.ButtonPingClick(&F);
  QTest::qWait(50); // the second blink comes 50 ms into the first
  F.ButtonPingClick(&F);
  ASSERT_TRUE(WaitFor([&] { return F.ShapeTx->BrushColor() == SpColors::White(); }, 1000));
  // The first white after First ends the first blink. Had the second click restarted the 100 ms,
  // white would come at about 150 ms, past the upper bound of 140.
  const long long Ms = MsBetween(First, LampAt(TxLamp, SpColors::White(), First));
  EXPECT_GE(Ms, 90);
  EXPECT_LE(Ms, 140);
  // A blink ending after the lamp went red still turns it white.
  F.ButtonResetClick(&F);
  // The reset click has started a blink; the red set on top of it must be gone when that blink
  // ends.
  F.ShapeTx->SetBrushColor(SpColors::Red());
  ASSERT_TRUE(WaitFor([&] { return F.ShapeTx->BrushColor() == SpColors::White(); }, 1000));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, ClosingWithOpenPortAddsThePortWait) {
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload());
  const auto Start = TTestClock::now();
  // The port is closed before close() returns, so the wait falls inside the measured time. The
  // upper bound shows that it is taken once: two waits of 490 ms would exceed 900.
  Form->close();
  const long long Ms = MsBetween(Start, TTestClock::now());
  EXPECT_FALSE(Form->SpCommPort->Connected());
  EXPECT_GE(Ms, 490);
  EXPECT_LT(Ms, 900);
}

} // namespace

namespace {

TEST_F(AppTest, ChooserSortsNamesAsTextAndConnectsToTheNumberChosen) {
  // Three pinned ports, COM3, COM1 and COM10, as links in the per-user folder.
  std::vector<std::unique_ptr<TScriptedDevice>> Devices;
  std::filesystem::create_directories(ComPortLinkFolder());
  // The order sets the indexes used below: Devices[0] is COM3, Devices[1] is COM1 and Devices[2]
  // is COM10.
  for (int N : {3, 1, 10}) {
    Devices.push_back(std::make_unique<TScriptedDevice>());
    // The link is made by hand because RegisterComPortLink picks the number itself.
    std::filesystem::create_symlink(Devices.back()->SlavePath(),
                                    ComPortLinkFolder() + "/com" + std::to_string(N));
    ExtraPorts.push_back(N);
  }
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  const int I1 = ChooserIndexOf(1), I10 = ChooserIndexOf(10), I3 = ChooserIndexOf(3);
  // One check for -1 is enough: with I1 at least 0, the two comparisons after it fail for a
  // missing COM10 or COM3.
  ASSERT_GE(I1, 0);
  EXPECT_LT(I1, I10);
  EXPECT_LT(I10, I3);
  EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemIndex(), 0);
  EXPECT_EQ(F.ComboBoxComPortSelBoot->Text().rfind("COM1 (", 0), 0u);

  ChooseFile(MakeFile("fw.bin", 100));
  // COM10 sits between COM1 and COM3, so its index is neither its number nor its numeric rank;
  // connecting has to take the number from the text.
  F.ComboBoxComPortSelBoot->SetItemIndex(I10);
  Click(F.ButtonConnect);
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(F.SpCommPort->PortNum(), 10);
  EXPECT_EQ(F.SpCommPort->FullDeviceName(), "\\\\.\\COM10");
  // The pings reach the device behind COM10 and no other.
  ASSERT_TRUE(WaitFor([&] { return Devices[2]->CommandText() == "9999"; }, 3000));
  EXPECT_TRUE(Devices[0]->CommandText().empty());
  EXPECT_TRUE(Devices[1]->CommandText().empty());
  Form.reset(); // before the devices go
}

} // namespace
