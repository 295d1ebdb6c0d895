/*
 * Runs the real window against a scripted device and records what it shows. SetUp makes a
 * temporary folder and diverts error messages into Errors; StartDevice then sets Device and
 * PortNumber, which SelectDevicePort and CommandTimes rely on, and CreateForm builds the window
 * and hooks up the recorders. From there tests act through clicks, while signals and paint events
 * append timed entries as the window changes or repaints. The wait functions keep the event loop
 * running until a condition holds, and the look-up functions search the recorded entries
 * afterwards.
 */
#include "AppTestSupport.h"

#include <QApplication>

#include <unistd.h>

void AppTest::SetUp() {
  char Template[] = "/tmp/twr52app-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  Folder = Template;
  // The error box would stop the test; the tests read what it would have shown.
  SetApplicationExceptionHandler(
      [this](std::exception_ptr Error) { Errors.push_back(ErrorBoxText(Error)); });
}

void AppTest::TearDown() {
  // The window goes first, while the recorders and the vectors its handlers write to still exist.
  // The recorders may outlive their bars, since they use the bar pointer just in eventFilter and a
  // destroyed bar sends no events.
  if (Form) {
    Form->close();
    Form.reset();
  }
  ReadyPaints.reset();
  MainPaints.reset();
  FinalPaints.reset();
  // Zero means that no port is registered, or that a test has already dealt with its port and
  // cleared the number.
  if (PortNumber > 0)
    UnregisterComPortLink(PortNumber);
  for (int N : ExtraPorts)
    UnregisterComPortLink(N);
  Device.reset();
  // The handler captured this fixture, so it must be gone before the fixture is.
  SetApplicationExceptionHandler(nullptr);
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
}

void AppTest::StartDevice(const TDeviceScript& Script) {
  Device = std::make_unique<TScriptedDevice>(Script);
  PortNumber = RegisterComPortLink(Device->SlavePath());
}

void AppTest::CreateForm() {
  Form = std::make_unique<TTwR52UpdateMainForm>();
  // With the form as context object the connections end with it. Changes made in the form's
  // constructor come too early to be recorded.
  QObject::connect(Form->LabelDownloadState, &TSpLabel::Changed, Form.get(),
                   [this](const QString& Caption, const QColor& Color) {
                     States.push_back({Caption, Color, TTestClock::now()});
                   });
  auto Record = [this](TSpShape* Lamp, std::vector<TLampState>* History) {
    QObject::connect(Lamp, &TSpShape::BrushColorChanged, Form.get(),
                     [History](const QColor& Color) {
                       History->push_back({Color, TTestClock::now()});
                     });
  };
  Record(Form->ShapeConn, &ConnLamp);
  Record(Form->ShapeTx, &TxLamp);
  Record(Form->ShapeRx, &RxLamp);
  ReadyPaints = std::make_unique<TBarPaintRecorder>(Form->ProgressBarTransferReady);
  MainPaints = std::make_unique<TBarPaintRecorder>(Form->ProgressBarTransferMain);
  FinalPaints = std::make_unique<TBarPaintRecorder>(Form->ProgressBarTransferFinal);
  Form->show();
  // A fatal assertion leaves just this function; a caller that must stop as well wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 5000));
}

int AppTest::ChooserIndexOf(int Number) const {
  // The space ends the number: a search for COM1 must not match an entry starting with COM10.
  const std::string Prefix = "COM" + std::to_string(Number) + " ";
  for (int i = 0; i < Form->ComboBoxComPortSelBoot->ItemCount(); ++i)
    if (Form->ComboBoxComPortSelBoot->itemText(i).toStdString().rfind(Prefix, 0) == 0)
      return i;
  return -1;
}

void AppTest::SelectDevicePort() {
  const int Index = ChooserIndexOf(PortNumber);
  ASSERT_GE(Index, 0) << "COM" << PortNumber << " not in the chooser";
  Form->ComboBoxComPortSelBoot->SetItemIndex(Index);
}

std::string AppTest::MakeFile(const std::string& Name, size_t Size) {
  const std::filesystem::path P = Folder / Name;
  std::ofstream Out(P, std::ios::binary);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is (1792 + 1) & 0xFF = 1, so a swapped or repeated block would differ from the right one.
  for (size_t i = 0; i < Size; ++i)
    Out.put(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return P.string();
}

void AppTest::ChooseFile(const std::optional<std::string>& Path) {
  // Captures by value, because the function stays in the dialog after this call has returned.
  Form->OpenDialogBinFile->Chooser = [Path](const TSpOpenDialog&) { return Path; };
  Click(Form->ButtonBinOpen);
}

void AppTest::Click(QPushButton* Button) {
  QTest::mouseClick(Button, Qt::LeftButton);
}

void AppTest::ConnectReady(size_t FileSize) {
  FilePath = MakeFile("firmware.bin", FileSize);
  ChooseFile(FilePath);
  ASSERT_TRUE(Form->ButtonConnect->isEnabled());
  SelectDevicePort();
  Click(Form->ButtonConnect);
  // front() is evaluated just when the assertion fails, so there is an element to read.
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  ASSERT_TRUE(Form->SpCommPort->Connected());
  ASSERT_TRUE(WaitFor([&] { return Form->ButtonDownload->isEnabled(); }, 3000));
}

void AppTest::ReadyToDownload(const TDeviceScript& Script, size_t FileSize) {
  StartDevice(Script);
  ASSERT_NO_FATAL_FAILURE(CreateForm());
  ASSERT_NO_FATAL_FAILURE(ConnectReady(FileSize));
}

::testing::AssertionResult AppTest::WaitForState(const QString& Caption, int TimeoutMs) {
  if (WaitFor([&] { return Form->LabelDownloadState->Caption() == Caption; }, TimeoutMs))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the state still shows \"" << Form->LabelDownloadState->Caption().toStdString()
         << "\", not \"" << Caption.toStdString() << "\", after " << TimeoutMs << " ms";
}

::testing::AssertionResult AppTest::WaitForDisconnect(int TimeoutMs) {
  if (WaitFor([&] { return Form->ShapeConn->BrushColor() == SpColors::Silver(); }, TimeoutMs))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the connection lamp is still " << Form->ShapeConn->BrushColor().name().toStdString()
         << " after " << TimeoutMs << " ms";
}

void AppTest::DisconnectDuringPingBurst(size_t FileSize) {
  ChooseFile(MakeFile("fw.bin", FileSize));
  SelectDevicePort();
  Click(Form->ButtonConnect);
  ASSERT_TRUE(WaitFor([&] { return CommandTimes('9').size() >= 1; }, 2000));
  Click(Form->ButtonDisconnect);
}

::testing::AssertionResult AppTest::LampsAre(const QColor& Color) const {
  const std::pair<const char*, TSpShape*> Lamps[] = {
      {"connection", Form->ShapeConn}, {"transmit", Form->ShapeTx}, {"receive", Form->ShapeRx}};
  for (const auto& [Name, Lamp] : Lamps)
    if (Lamp->BrushColor() != Color)
      return ::testing::AssertionFailure()
             << "the " << Name << " lamp is " << Lamp->BrushColor().name().toStdString() << ", not "
             << Color.name().toStdString();
  return ::testing::AssertionSuccess();
}

int AppTest::TimesTaken(const std::vector<TLampState>& History, const QColor& Color) {
  int N = 0;
  for (const TLampState& S : History)
    N += S.Color == Color;
  return N;
}

TTestClock::time_point AppTest::LampAt(const std::vector<TLampState>& History, const QColor& Color,
                                       TTestClock::time_point From) const {
  for (const TLampState& S : History)
    if (S.Color == Color && S.At >= From)
      return S.At;
  // The epoch stands for not found; callers compare with a default time_point, as a difference
  // taken from it would be meaningless.
  return {};
}

TTestClock::time_point AppTest::StateAt(const QString& Caption, const QColor& Color,
                                        TTestClock::time_point From) const {
  for (const TLabelState& S : States)
    if (S.Caption == Caption && S.Color == Color && S.At >= From)
      return S.At;
  return {};
}

std::vector<TTestClock::time_point> AppTest::CommandTimes(char C) const {
  std::vector<TTestClock::time_point> R;
  for (const TDeviceByte& B : Device->Report().Commands)
    if (B.Byte == static_cast<uint8_t>(C))
      R.push_back(B.At);
  return R;
}
