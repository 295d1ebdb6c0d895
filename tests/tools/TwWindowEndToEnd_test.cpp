// The update window TTwR52UpdateMainForm, driven by clicks on the offscreen
// platform, against twr52-devsim as a child process: the port in the chooser, the
// whole sequence, the window's texts and colours, the image byte for byte.
#include "SpErrorBox.h"
#include "SpQtControls.h"
#include "ToolTestSupport.h"
#include "TwR52UpdateMain.h"
#include "TwSha256.h"

#include <QTest>

#include <cstdlib>

namespace {

// One change reported by the status label. The table of expected texts uses the same type, so both
// sides can be turned into "caption #rrggbb" strings and compared as lists.
struct TState {
  std::string Caption;
  QColor Color;
};

struct TWindowCase {
  const char* Name;
  std::vector<std::string> SimOptions;
  // The status line's texts from "Download Start" on, in order, with colours.
  std::vector<TState> States;
  // Also settles the exit status wanted of the simulator: 0 when true, 1 when false.
  bool ImageArrives;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's
// bytes.
void PrintTo(const TWindowCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwWindowEndToEnd : public TwToolTest, public ::testing::WithParamInterface<TWindowCase> {
protected:
  void SetUp() override {
    TwToolTest::SetUp();
    // The window reads the port map of this process.
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    // Exceptions that reach the application's handler are kept as text, so the test can assert
    // that none came and print the first one if it did.
    SetApplicationExceptionHandler(
        [this](std::exception_ptr Error) { Errors.push_back(ErrorBoxText(Error)); });
  }
  void TearDown() override {
    // Null when the test stopped at an assertion before making the window. Form is declared ahead
    // of Errors and States and would be destroyed after them, so it is reset here, while the
    // vectors its handlers write to still exist.
    if (Form) {
      Form->close();
      Form.reset();
    }
    TwToolTest::TearDown();
  }
  std::unique_ptr<TTwR52UpdateMainForm> Form;
  std::vector<std::string> Errors;
  std::vector<TState> States;
};

TEST_P(TwWindowEndToEnd, UpdatesTheSimulator) {
  const TWindowCase& C = GetParam();
  std::vector<std::string> Options = C.SimOptions;
  // The simulator has to end by itself for the WaitExit further down to succeed.
  Options.push_back("--once");
  TSim& Sim = StartSim(Options);
  ASSERT_FALSE(Sim.Port.empty());
  std::string Image = MakeImage("firmware.bin", 20000);

  Form = std::make_unique<TTwR52UpdateMainForm>();
  // Connected before the window is shown. With the form as context, the connection ends with the
  // form.
  QObject::connect(Form->LabelDownloadState, &TSpLabel::Changed, Form.get(),
                   [this](const QString& Caption, const QColor& Color) {
                     States.push_back({Caption.toStdString(), Color});
                   });
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 5000));

  // The simulated port is in the chooser as "COMn (pts/N)".
  std::string Entry = Sim.Port + " (" + Sim.Device.substr(5) + ")";
  // Stays -1 until the entry turns up. With Port "COM7" and Device "/dev/pts/4", substr(5) drops
  // "/dev/" and the entry looked for is "COM7 (pts/4)".
  int Index = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int i = 0; i < Form->ComboBoxComPortSelBoot->ItemCount(); ++i) {
          if (Form->ComboBoxComPortSelBoot->itemText(i).toStdString() == Entry) {
            Index = i;
          }
        }
        return Index >= 0;
      },
      3000))
      << Entry;
  Form->ComboBoxComPortSelBoot->SetItemIndex(Index);

  // Stands in for the file dialog. Image is captured by value because the form outlives this
  // function: TearDown closes it.
  Form->OpenDialogBinFile->Chooser = [Image](const TSpOpenDialog&) { return Image; };
  QTest::mouseClick(Form->ButtonBinOpen, Qt::LeftButton);
  ASSERT_TRUE(Form->ButtonConnect->isEnabled());
  QTest::mouseClick(Form->ButtonConnect, Qt::LeftButton);
  // mouseClick delivers its events before it returns, so an error from connecting is already in
  // Errors. front() is evaluated only if the assertion fails, when there is an element to read.
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->ButtonDownload->isEnabled(); }, 3000));
  // Cleared before the click, not after, because the click itself may already report "Download
  // Start". This also keeps an earlier "Wait" from ending the wait below at once.
  States.clear();
  // The longest case is the silent device: 1 s to "D", 3 s to the transfer's start, 4 s to the
  // watchdog and 4 s to the close make 12 s, well inside the 25 s allowed.
  QTest::mouseClick(Form->ButtonDownload, Qt::LeftButton);

  // The sequence ends with the disconnect: "Wait" in black, Connect enabled.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !States.empty() && States.back().Caption == "Wait"; }, 25000))
      << Transcript(*Sim.Process);
  EXPECT_TRUE(Form->ButtonConnect->isEnabled());
  EXPECT_FALSE(Form->SpCommPort->Connected());
  EXPECT_TRUE(Errors.empty());

  // Every case ends in the same "Wait", so the table leaves it out and it is added here.
  std::vector<TState> Expected = C.States;
  Expected.push_back({"Wait", SpColors::Black()});
  // The label reports its caption and its colour as two changes; a state is a
  // caption with the last colour it got.
  std::vector<std::string> Shown;
  for (size_t i = 0; i < States.size(); ++i) {
    // Keeps the last entry of each run of equal captions. Error in blue, Error in red, Completed
    // in red, Completed in blue becomes Error red, Completed blue. The size test comes first so
    // that States[i + 1] is not read past the end.
    if (i + 1 == States.size() || States[i + 1].Caption != States[i].Caption) {
      Shown.push_back(States[i].Caption + " " + States[i].Color.name().toStdString());
    }
  }
  std::vector<std::string> Wanted;
  for (const TState& S : Expected) {
    Wanted.push_back(S.Caption + " " + S.Color.name().toStdString());
  }
  EXPECT_EQ(Shown, Wanted) << Transcript(*Sim.Process);

  auto SimStatus = Sim.Process->WaitExit(5000);
  ASSERT_TRUE(SimStatus.has_value()) << Transcript(*Sim.Process);
  EXPECT_EQ(*SimStatus, C.ImageArrives ? 0 : 1);
  // The process has ended, so there is nothing left to wait for.
  auto Got = Received(*Sim.Process, 0);
  EXPECT_EQ(Got.has_value(), C.ImageArrives) << Transcript(*Sim.Process);
  if (Got) {
    std::string Sent = ReadFileBytes(Image);
    EXPECT_EQ(Got->Sha256, TTwSha256::HexOf(Sent.data(), Sent.size()));
    // Checks the saved file itself, where the line above checks the hash the simulator reported.
    // EXPECT_TRUE keeps a failure from printing both 20000-byte strings.
    EXPECT_TRUE(ReadFileBytes(Got->Path) == Sent);
  }
}

// A refused block shows its error in red, yet the transfer goes on to completion. Silence shows
// two texts, the watchdog's timeout and then the engine's own error.
INSTANTIATE_TEST_SUITE_P(Cases, TwWindowEndToEnd,
                         ::testing::Values(TWindowCase{"Success",
                                                       {},
                                                       {{"Download Start", SpColors::Blue()},
                                                        {"Download Completed", SpColors::Blue()}},
                                                       true},
                                           TWindowCase{"NakBlock3",
                                                       {"--nak-block", "3"},
                                                       {{"Download Start", SpColors::Blue()},
                                                        {"Download Error (-15,1)", SpColors::Red()},
                                                        {"Download Completed", SpColors::Blue()}},
                                                       true},
                                           TWindowCase{"CancelAfter2",
                                                       {"--cancel-after", "2"},
                                                       {{"Download Start", SpColors::Blue()},
                                                        {"Download Error (-4)", SpColors::Red()}},
                                                       false},
                                           TWindowCase{"Silent",
                                                       {"--silent"},
                                                       {{"Download Start", SpColors::Blue()},
                                                        {"Download Timeout", SpColors::Red()},
                                                        {"Download Error (-3)", SpColors::Red()}},
                                                       false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
