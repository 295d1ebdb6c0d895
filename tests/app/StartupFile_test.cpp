// The window after start-up, the port list, and the choice of the firmware file.
#include "AppTestSupport.h"
#include "SpApplication.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace {

TEST_F(AppTest, StartUpState) {
  StartDevice();
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;

  EXPECT_EQ(F.pos(), QPoint(32, 32));
  EXPECT_EQ(F.size(), QSize(664, 134));
  EXPECT_EQ(F.minimumSize(), F.maximumSize()); // fixed border
  EXPECT_FALSE(F.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(F.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(F.windowTitle(), "Tarnwell R-52 Update Program V1.1");
  // The taskbar entry shows the application title, the caption keeps the version.
  ShowApplicationOnTaskBar(&F);
  EXPECT_EQ(F.windowIconText(), "Tarnwell R-52 Update Program");
  EXPECT_EQ(F.windowTitle(), "Tarnwell R-52 Update Program V1.1");
  EXPECT_EQ(QFontInfo(F.font()).pixelSize(), 11);

  EXPECT_TRUE(BinFilePath.empty());
  EXPECT_EQ(BinFileSize, 0);

  struct {
    TSpProgressBar* Bar;
    int Max;
  } const Bars[] = {{F.ProgressBarTransferReady, 4},
                    {F.ProgressBarTransferMain, 100},
                    {F.ProgressBarTransferFinal, 2}};
  for (const auto& B : Bars) {
    EXPECT_EQ(B.Bar->Min(), 0);
    EXPECT_EQ(B.Bar->Max(), B.Max);
    EXPECT_EQ(B.Bar->Position(), 0);
  }
  for (TSpShape* Lamp : {F.ShapeConn, F.ShapeTx, F.ShapeRx})
    EXPECT_EQ(Lamp->BrushColor(), SpColors::White());

  EXPECT_TRUE(F.ButtonBinOpen->isEnabled());
  EXPECT_FALSE(F.ButtonConnect->isEnabled());
  EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
  EXPECT_FALSE(F.ButtonDownload->isEnabled());
  EXPECT_TRUE(F.ComboBoxComPortSelBoot->isEnabled());

  EXPECT_EQ(F.LabelDownloadState->Caption(), "Wait");
  EXPECT_EQ(F.LabelDownloadState->FontColor(),
            F.LabelDownloadState->palette().color(QPalette::WindowText));
  EXPECT_EQ(F.LabelFileName->Caption(), "file.bin");
  EXPECT_EQ(F.LabelFileName->FontColor(), SpColors::Blue());
  EXPECT_FALSE(F.ImageBetaVersion->isVisible());
  EXPECT_FALSE(F.PanelHidden->isVisible());
  EXPECT_FALSE(F.LabelDesigner->toolTip().isEmpty());

  // The chooser holds the machine's ports, sorted, the first one selected.
  TStringList Ports;
  EnumComPorts(Ports);
  EXPECT_EQ(ComPortCount, Ports.Count());
  ASSERT_EQ(F.ComboBoxComPortSelBoot->ItemCount(), Ports.Count());
  for (int i = 0; i < Ports.Count(); ++i)
    EXPECT_EQ(F.ComboBoxComPortSelBoot->itemText(i).toStdString(), Ports[i]);
  EXPECT_EQ(F.ComboBoxComPortSelBoot->ItemIndex(), 0);
  EXPECT_GE(ChooserIndexOf(PortNumber), 0);

  // The port settings of the layout; the engine is attached to the port.
  EXPECT_EQ(F.SpCommPort->Baudrate, br115200);
  EXPECT_EQ(F.SpCommPort->PortNum(), 49);
  EXPECT_EQ(F.SpCommPort->DeviceName, "COM%d");
  EXPECT_EQ(F.SpCommPort->FlowControl.ControlDtr, dtrDisabled);
  EXPECT_EQ(F.SpCommPort->FlowControl.ControlRts, rtsDisabled);
  EXPECT_FALSE(F.SpCommPort->Connected());
  EXPECT_EQ(F.SpYModemPort->Comm(), F.SpCommPort.get());
  EXPECT_EQ(F.SpYModemPort->Mode(), tmUpload);
  EXPECT_EQ(F.OpenDialogBinFile->Title, "BIN File Open (.bin)");
  EXPECT_EQ(F.OpenDialogBinFile->Filter, "BIN Files (*.bin)|*.bin|All Files (*.*)|*.*");
  EXPECT_EQ(F.OpenDialogBinFile->DefaultExt, "*.bin");

  // The rescan runs: first tick a second after start, then every 200 ms.
  EXPECT_TRUE(F.TimerComSearch->Enabled());
  EXPECT_EQ(F.TimerComSearch->Interval(), 1000);
  EXPECT_TRUE(WaitFor([&] { return F.TimerComSearch->Interval() == 200; }, 2500));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, FileChoiceAcceptsBinInAnyCaseAndRefusesOthers) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  struct {
    const char* Name;
    bool Accepted;
    size_t Size = 10;
  } const Cases[] = {{"FIRMWARE.BIN", true}, {"fw.bin", true},   {"Fw.BiN", true},
                     {"fw.bin.bak", false},  {"fw", false},      {"fw.bi", false},
                     {".bin", true},         {"fw.bin~", false}, {"empty.bin", false, 0},
                     {"one.bin", true, 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case starts from a fresh accepted file, so a refusal can be seen to
    // keep it.
    const std::string Earlier = MakeFile("earlier.bin", 10);
    ChooseFile(Earlier);
    ASSERT_EQ(BinFilePath, Earlier);
    const std::string Path = MakeFile(C.Name, C.Size);
    ChooseFile(Path);
    if (C.Accepted) {
      EXPECT_EQ(F.LabelDownloadState->Caption(), "Open File");
      EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Black());
      EXPECT_EQ(BinFilePath, Path);
      EXPECT_EQ(F.LabelFileName->Caption().toStdString(), C.Name);
      EXPECT_EQ(F.LabelFileName->toolTip().toStdString(), Path);
    } else {
      EXPECT_EQ(F.LabelDownloadState->Caption(), "Error Open File. (.bin)");
      EXPECT_EQ(F.LabelDownloadState->FontColor(), SpColors::Red());
      EXPECT_EQ(BinFilePath, Earlier);
      EXPECT_EQ(F.LabelFileName->Caption(), "earlier.bin");
      EXPECT_EQ(F.LabelFileName->toolTip().toStdString(), Earlier);
    }
    // Connect is enabled by the earlier acceptance in both cases; nothing else.
    EXPECT_TRUE(F.ButtonConnect->isEnabled());
    EXPECT_FALSE(F.ButtonDisconnect->isEnabled());
    EXPECT_FALSE(F.ButtonDownload->isEnabled());
    EXPECT_TRUE(F.ButtonBinOpen->isEnabled());
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, RefusedFileBeforeAnyAcceptanceLeavesConnectDisabled) {
  CreateForm();
  // A wrong extension, and an empty image, which would be reported as loaded
  // with nothing sent.
  struct {
    const char* Name;
    size_t Size;
  } const Cases[] = {{"fw.hex", 10}, {"empty.bin", 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChooseFile(MakeFile(C.Name, C.Size));
    EXPECT_EQ(Form->LabelDownloadState->Caption(), "Error Open File. (.bin)");
    EXPECT_EQ(Form->LabelDownloadState->FontColor(), SpColors::Red());
    EXPECT_TRUE(BinFilePath.empty());
    EXPECT_EQ(Form->LabelFileName->Caption(), "file.bin");
    EXPECT_FALSE(Form->ButtonConnect->isEnabled());
    EXPECT_FALSE(Form->ButtonDownload->isEnabled());
  }
}

TEST_F(AppTest, CancelledDialogChangesNothing) {
  CreateForm();
  const std::string Path = MakeFile("fw.bin", 10);
  ChooseFile(Path);
  const size_t StatesBefore = States.size();
  ChooseFile(std::nullopt);
  EXPECT_EQ(States.size(), StatesBefore);
  EXPECT_EQ(BinFilePath, Path);
  EXPECT_EQ(Form->LabelDownloadState->Caption(), "Open File");
}

TEST_F(AppTest, ErrorBoxShowsMessageWithFullStopUnderApplicationTitle) {
  InstallErrorBox();
  CreateForm();
  QString Caption, Text;
  bool Seen = false;
  // The box is modal: read and dismiss it from inside its own loop.
  QTimer Poll;
  Poll.setInterval(20);
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Caption = Box->windowTitle();
      Text = Box->text();
      Seen = true;
      Box->accept();
    }
  });
  Poll.start();
  const auto Start = TTestClock::now();
  HandleApplicationException(std::make_exception_ptr(
      ESpCommError("Can't open specified device \\\\.\\COM3 (Error 16, Device or resource busy)")));
  Poll.stop();
  ASSERT_TRUE(Seen);
  EXPECT_EQ(Caption, "Tarnwell R-52 Update Program");
  // ")" sorts before ".": no full stop is added.
  EXPECT_EQ(Text, "Can't open specified device \\\\.\\COM3 (Error 16, Device or resource busy)");
  EXPECT_LT(MsBetween(Start, TTestClock::now()), 3000);
  // A full stop after a last character that sorts after ".", none otherwise.
  EXPECT_EQ(ErrorBoxText(std::make_exception_ptr(std::runtime_error("Port lost"))), "Port lost.");
  EXPECT_EQ(
      ErrorBoxText(std::make_exception_ptr(std::runtime_error("Transfer already in progress..."))),
      "Transfer already in progress...");
  // The window is still usable afterwards.
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Form->ButtonBinOpen->isEnabled());
}

TEST_F(AppTest, PortNumberRule) {
  struct {
    const char* Text;
    int Number;
  } const Cases[] = {{"COM3", 3},
                     {"COM12 (ttyUSB0)", 12},
                     {"COM3 (pts/4)", 3},
                     {"CNCA0", -1},
                     {"COM0", 0},
                     {"COM", -1},
                     {"", -1},
                     {"COMx", -1},
                     {"COM-2", -2},
                     {"COM99999999999", -1}};
  for (const auto& C : Cases)
    EXPECT_EQ(PortNumberFromChooserText(C.Text), C.Number) << C.Text;
}

TEST_F(AppTest, ProgressbarClearWithFalseClearsAsWithTrue) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  F.ProgressBarTransferMain->SetMax(5000);
  F.ProgressBarTransferMain->SetPosition(1234);
  F.ProgressBarTransferReady->SetPosition(3);
  F.ProgressBarTransferFinal->SetPosition(2);
  F.ProgressbarClearProcess(&F, false);
  EXPECT_EQ(F.ProgressBarTransferReady->Max(), 4);
  EXPECT_EQ(F.ProgressBarTransferMain->Max(), 100);
  EXPECT_EQ(F.ProgressBarTransferFinal->Max(), 2);
  for (TSpProgressBar* B :
       {F.ProgressBarTransferReady, F.ProgressBarTransferMain, F.ProgressBarTransferFinal}) {
    EXPECT_EQ(B->Min(), 0);
    EXPECT_EQ(B->Position(), 0);
  }
}

TEST_F(AppTest, ClosingWithoutPortCostsTheTwoShortSleeps) {
  CreateForm();
  const auto Start = TTestClock::now();
  Form->close();
  const long long Ms = MsBetween(Start, TTestClock::now());
  EXPECT_GE(Ms, 195);
  EXPECT_LT(Ms, 450);
  EXPECT_FALSE(Form->TimerComSearch->Enabled());
}

} // namespace

namespace {

TEST_F(AppTest, FileOpenShowsTheDesignedDialogAndTakesItsChoice) {
  CreateForm();
  const std::string Path = MakeFile("Image.BIN", 64);
  QString Title;
  QStringList Filters;
  QString Selected, Suffix;
  QFileDialog::FileMode Mode = QFileDialog::AnyFile;
  bool Seen = false;
  QTimer Poll;
  Poll.setInterval(20);
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    // Not activeModalWidget(): on the offscreen platform a busy machine may not have
    // activated the dialog yet.
    QFileDialog* Dialog = nullptr;
    for (QWidget* Widget : QApplication::topLevelWidgets())
      if (auto* Candidate = qobject_cast<QFileDialog*>(Widget); Candidate && Candidate->isVisible())
        Dialog = Candidate;
    if (!Dialog)
      return;
    if (!Seen) {
      Seen = true;
      Title = Dialog->windowTitle();
      Filters = Dialog->nameFilters();
      Selected = Dialog->selectedNameFilter();
      Suffix = Dialog->defaultSuffix();
      Mode = Dialog->fileMode();
    }
    // Queued, so that the accept runs inside the dialog's own loop: a direct one
    // that comes while exec() is still showing the dialog hides it before the
    // loop starts, and exec() then never returns. Again on every tick until closed.
    // selectFile alone races the dialog's file model, which loads the folder on a
    // thread of its own: type the path into the name field, as a user would.
    Dialog->selectFile(QString::fromStdString(Path));
    if (auto* NameEdit = Dialog->findChild<QLineEdit*>("fileNameEdit"))
      NameEdit->setText(QString::fromStdString(Path));
    QMetaObject::invokeMethod(Dialog, "accept", Qt::QueuedConnection);
  });
  Poll.start();
  Click(Form->ButtonBinOpen); // the real dialog, answered by the timer above
  Poll.stop();
  ASSERT_TRUE(Seen);
  EXPECT_EQ(Title, "BIN File Open (.bin)");
  EXPECT_EQ(Filters, (QStringList{"BIN Files (*.bin)", "All Files (*.*)"}));
  EXPECT_EQ(Selected, "BIN Files (*.bin)");
  EXPECT_EQ(Suffix, "bin");
  EXPECT_EQ(Mode, QFileDialog::ExistingFile);
  EXPECT_EQ(BinFilePath, Path);
  EXPECT_EQ(Form->LabelFileName->Caption(), "Image.BIN");
  EXPECT_EQ(Form->LabelDownloadState->Caption(), "Open File");
}

} // namespace
