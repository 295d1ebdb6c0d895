/*
 * Builds the update window and joins its controls to the serial port, the transfer component and
 * the update sequence. Clicks, timer ticks and port events enter through handlers, many of which
 * pass straight to FSequence; the sequence answers through callbacks that set the status text,
 * lamps, bars and buttons. The usual path is File Open, which stores the image's path and enables
 * Connect; Connect, which opens the chosen port and starts the ping burst; Download, once the
 * sequence reports it ready; then Disconnect, which the sequence can also ask for. A timer keeps
 * the port chooser current until Connect stops it.
 */
#include "TwR52UpdateMain.h"

#include "SpAppFont.h"
#include "SpArtwork.h"
#include "SpComPorts.h"
#include "SpFileStream.h"
#include "SpMainThread.h"
#include "SpParse.h"
#include "TwVersion.h"

#include <QCloseEvent>
#include <QShowEvent>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <thread>

// The last image File Open accepted; a refused choice leaves it as it was.
std::string BinFilePath;
// Set when the transfer component announces the file, not when File Open takes it.
int32_t BinFileSize = 0;
// Entries in the visible chooser after its last refill. The rescan compares against it, and
// Connect does nothing while it is below 1.
int32_t ComPortCount = 0;

TTwR52UpdateMainForm* TwR52UpdateMainForm = nullptr;

namespace {

const char* const ContactLine =
    "Tarnwell Instruments, R-52 service desk: service@tarnwell.example, +44 20 7946 0521";

void Sleep(int Ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Other handlers may run inside this call, so a caller must first disable whatever must not be
// pressed or ticked meanwhile. Without a main-thread object it does nothing.
void ProcessMessages() {
  if (TSpMainThread* Loop = MainThread())
    Loop->ProcessMessages();
}

// Leading and trailing blanks and control characters off.
std::string Trim(const std::string& S) {
  // B stops at E, so a string of blanks gives an empty result. The casts matter where char is
  // signed: a byte above 127, as in UTF-8 text, would otherwise compare as negative and be cut
  // off.
  size_t B = 0;
  size_t E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ')
    ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ')
    --E;
  return S.substr(B, E - B);
}

// A signed decimal integer that fits in 32 bits, or Default.
int StrToIntDef(const std::string& S, int Default) {
  int64_t Value = 0;
  return SpParseInteger(S, TSpSign::spAnySign, INT_MIN, INT_MAX, Value) == TSpParseStatus::spOk
             ? static_cast<int>(Value)
             : Default;
}

QFont WindowFont(int PixelSize, bool Bold = false) {
  QFont F(WindowFontFamily());
  F.setPixelSize(PixelSize);
  F.setBold(Bold);
  return F;
}

// Returns the control with its own type, so that creating, placing and storing it fit in one
// statement.
template <typename Control> Control* Place(Control* C, int X, int Y, int W, int H) {
  C->setGeometry(X, Y, W, H);
  return C;
}

} // namespace

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// name.
std::string ExtractFileName(const std::string& Path) {
#ifdef _WIN32
  // The colon counts too, so a drive-relative "C:fw.bin" gives "fw.bin".
  const size_t Sep = Path.find_last_of("\\/:");
#else
  const size_t Sep = Path.find_last_of('/');
#endif
  return Sep == std::string::npos ? Path : Path.substr(Sep + 1);
}

// Looks for the last dot in the file name alone, so a dot in a folder's name does not count:
// "v1.2/image" has no extension. "FW.BIN" passes, "fw.bin.txt" does not.
bool HasBinExtension(const std::string& Path) {
  const std::string Name = ExtractFileName(Path);
  const size_t Dot = Name.find_last_of('.');
  std::string Ext = Dot == std::string::npos ? std::string() : Name.substr(Dot);
  // Lowers ASCII letters by hand, which keeps the result independent of the locale.
  for (char& Ch : Ext)
    if (Ch >= 'A' && Ch <= 'Z')
      Ch = static_cast<char>(Ch - 'A' + 'a');
  return Ext == ".bin";
}

// Takes the text up to the first blank and drops three characters from it: "COM5 (pts/3)" gives
// "COM5", then "5", then 5. Fewer than four characters, or a rest that is no integer, gives -1;
// "None" leaves "e" and so gives -1 as well.
int PortNumberFromChooserText(const std::string& ChooserText) {
  std::string Field;
  GetToken(ChooserText, 0, Field, ' '); // the result is not needed: Field is empty then
  const std::string Digits = Field.size() >= 4 ? Field.substr(3) : std::string();
  return StrToIntDef(Digits, -1);
}

// ---------------------------------------------------------------------------
// Construction

TTwR52UpdateMainForm::TTwR52UpdateMainForm(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      TComponent(nullptr) {
  Name = "TwR52UpdateMainForm";
  TwR52UpdateMainForm = this;
  // "V1.1": the caption carries the project version, the one all programs report.
  setWindowTitle(QString("Tarnwell R-52 Update Program V%1").arg(TwProjectVersion));
  setWindowIcon(ApplicationIcon());
  setFont(WindowFont(11));
  // The three panels fill the height exactly: 38 + 62 + 34 = 134. A change to one of them has to
  // be matched here and in the tops of the panels below it.
  setFixedSize(664, 134);
  setAutoFillBackground(true);
  // The order matters: ConnectHandlers uses the buttons from the first call and the port, timers
  // and sequence from the second, and FormCreate already fills the chooser and starts the rescan
  // timer.
  CreateControls();
  CreateComponents();
  ConnectHandlers();
  FormCreate(this);
}

TTwR52UpdateMainForm::~TTwR52UpdateMainForm() {
  // Its thread first: it posts to this window.
  FPortWatch.reset();
  // No handler may run while the parts go: the port's Close below still services
  // its pending hand-offs.
  SpCommPort->OnRxBuf = nullptr;
  SpCommPort->OnRxChar = nullptr;
  // The transfer component first: its destructor ends a running worker while the
  // port it writes to still exists; then the port, then the timers.
  SpYModemPort.reset();
  SpCommPort.reset();
  FSequence.reset();
  ClockTimer.reset();
  TimerComSearch.reset();
  TimerPing.reset();
  TimerDownload.reset();
  TimerAbnormalLoad.reset();
  TimerTx.reset();
  TimerRx.reset();
  // A window created later may have taken the global over; then it is left alone.
  if (TwR52UpdateMainForm == this)
    TwR52UpdateMainForm = nullptr;
}

void TTwR52UpdateMainForm::CreateControls() {
  // Header: title, beta banner, the "laboratory" marker and the logo.
  PanelHeader = Place(new TSpPanel(this, this), 0, 0, 664, 38);
  PanelHeader->SetColor(SpColors::Cream());
  const QRect HeadArea = PanelHeader->AlignRect();

  LabelHeadModel = new TSpLabel(PanelHeader, this, "  Tarnwell R-52 Update");
  Place(LabelHeadModel, HeadArea.left(), HeadArea.top(), 243, HeadArea.height());
  LabelHeadModel->setFont(WindowFont(19));
  LabelHeadModel->SetFontColor(SpColors::Navy());
  LabelHeadModel->SetTransparent(true);

  ImageBetaVersion = Place(new TSpImage(PanelHeader, this, BetaVersionBanner()), 250, 2, 312, 32);

  // Two right-aligned parts: the logo at the right edge, the marker left of it.
  PanelTWLogo = new TSpPanel(PanelHeader, this, false);
  // QRect::right() is the last column inside the area, hence the + 1. For an area 664 wide that
  // starts at 0, right() is 663, so the logo starts at 462 and the marker, 145 wide, at 317.
  Place(PanelTWLogo, HeadArea.right() + 1 - 202, HeadArea.top(), 202, HeadArea.height());
  ImageTarnwell = Place(new TSpImage(PanelTWLogo, this, TarnwellLogo()), 0, 0, 202, 34);

  LabelForLabOnly = new TSpLabel(PanelHeader, this, "laboratory");
  Place(LabelForLabOnly, HeadArea.right() + 1 - 202 - 145, HeadArea.top(), 145, HeadArea.height());
  LabelForLabOnly->setAlignment(Qt::AlignCenter);
  LabelForLabOnly->setFont(WindowFont(19, true));
  LabelForLabOnly->SetFontColor(SpColors::Blue());
  LabelForLabOnly->SetTransparent(true);

  // Middle: progress, status, file name and the two main buttons.
  PanelMainForm = Place(new TSpPanel(this, this), 0, 38, 664, 62);
  const QRect MainArea = PanelMainForm->AlignRect();

  LabelDesigner = new TSpLabel(PanelMainForm, this, "");
  Place(LabelDesigner, MainArea.left(), MainArea.top(), 10, MainArea.height());
  LabelDesigner->SetFontColor(SpColors::Gray());
  LabelDesigner->setToolTip(ContactLine);

  // The bars stand 6 px apart: 8 + 170 + 6 = 184 and 184 + 290 + 6 = 480.
  ProgressBarTransferReady = Place(new TSpProgressBar(PanelMainForm, this), 8, 8, 170, 16);
  ProgressBarTransferMain = Place(new TSpProgressBar(PanelMainForm, this), 184, 8, 290, 16);
  ProgressBarTransferFinal = Place(new TSpProgressBar(PanelMainForm, this), 480, 8, 174, 16);

  // The status texts are fixed, the label's width too, the font is not: the
  // longest texts ("Download Error (-16,10)") are wider than 116 px in some
  // Tahomas, and Wine's is wider still. Condensed, they stay whole.
  LabelDownloadState = Place(new TSpLabel(PanelMainForm, this, "Wait"), 18, 35, 116, 15);
  LabelDownloadState->SetTransparent(false);
  LabelDownloadState->SetTextFit(tfCondense);

  // What the technician checks of a long name is its start and its version
  // near the end; the whole path is the tooltip.
  LabelFileName = Place(new TSpLabel(PanelMainForm, this, "file.bin"), 140, 35, 105, 15);
  LabelFileName->SetFontColor(SpColors::Blue());
  LabelFileName->SetTransparent(false);
  LabelFileName->SetTextFit(tfFileNameEllipsis);

  ButtonBinOpen = Place(new TSpButton(PanelMainForm, this, "File Open"), 251, 30, 75, 25);
  ButtonDownload = Place(new TSpButton(PanelMainForm, this, "Download"), 332, 30, 75, 25);

  LabelKeyOnOff = Place(new TSpLabel(PanelMainForm, this, "ON=T+B+P"), 496, 35, 74, 15);
  LabelKeyOnOff->setAlignment(Qt::AlignCenter);
  LabelKeyOnOff->SetFontColor(SpColors::Black());
  Label1 = Place(new TSpLabel(PanelMainForm, this, "OFF=B+M+P"), 576, 35, 74, 15);
  Label1->SetFontColor(SpColors::Black());

  // Bottom: lamps, port chooser, Connect and Disconnect.
  PanelBottom = Place(new TSpPanel(this, this), 0, 100, 664, 34);
  ShapeConn = Place(new TSpShape(PanelBottom, this), 8, 6, 21, 21);
  ShapeTx = Place(new TSpShape(PanelBottom, this), 32, 6, 21, 21);
  ShapeRx = Place(new TSpShape(PanelBottom, this), 56, 6, 21, 21);
  ComboBoxComPortSelBoot = Place(new TSpComboBox(PanelBottom, this), 205, 6, 75, 21);
  ComboBoxComPortSelBoot->setMaxVisibleItems(32);
  ButtonConnect = Place(new TSpButton(PanelBottom, this, "Connect"), 286, 4, 75, 25);
  ButtonDisconnect = Place(new TSpButton(PanelBottom, this, "Disconnect"), 367, 4, 75, 25);

  // Never shown: the scratch list of the port rescan.
  PanelHidden = Place(new TSpPanel(this, this), 8, 44, 113, 45);
  ComboBoxComPortCompBoot = Place(new TSpComboBox(PanelHidden, this), 9, 10, 75, 21);
  ComboBoxComPortCompBoot->setMaxVisibleItems(32);
  ComboBoxComPortCompBoot->setFocusPolicy(Qt::NoFocus);
  PanelHidden->setVisible(false);

  // Tab goes as the eye reads the window: the middle row, then the bottom row,
  // each from left to right.
  QWidget* const TabOrder[] = {ButtonBinOpen, ButtonDownload, ComboBoxComPortSelBoot, ButtonConnect,
                               ButtonDisconnect};
  // setTabOrder links one pair at a time, so the loop starts at the second button and makes four
  // links for five controls.
  for (size_t I = 1; I < std::size(TabOrder); ++I)
    QWidget::setTabOrder(TabOrder[I - 1], TabOrder[I]);
  ButtonBinOpen->setFocus();

  PanelHeader->Name = "PanelHeader";
  LabelHeadModel->Name = "LabelHeadModel";
  ImageBetaVersion->Name = "ImageBetaVersion";
  LabelForLabOnly->Name = "LabelForLabOnly";
  PanelTWLogo->Name = "PanelTWLogo";
  ImageTarnwell->Name = "ImageTarnwell";
  PanelMainForm->Name = "PanelMainForm";
  LabelDesigner->Name = "LabelDesigner";
  ProgressBarTransferReady->Name = "ProgressBarTransferReady";
  ProgressBarTransferMain->Name = "ProgressBarTransferMain";
  ProgressBarTransferFinal->Name = "ProgressBarTransferFinal";
  LabelDownloadState->Name = "LabelDownloadState";
  LabelFileName->Name = "LabelFileName";
  ButtonBinOpen->Name = "ButtonBinOpen";
  ButtonDownload->Name = "ButtonDownload";
  LabelKeyOnOff->Name = "LabelKeyOnOff";
  Label1->Name = "Label1";
  PanelBottom->Name = "PanelBottom";
  ShapeConn->Name = "ShapeConn";
  ShapeTx->Name = "ShapeTx";
  ShapeRx->Name = "ShapeRx";
  ComboBoxComPortSelBoot->Name = "ComboBoxComPortSelBoot";
  ButtonConnect->Name = "ButtonConnect";
  ButtonDisconnect->Name = "ButtonDisconnect";
  PanelHidden->Name = "PanelHidden";
  ComboBoxComPortCompBoot->Name = "ComboBoxComPortCompBoot";
}

// Creates the parts in the order they need one another: the transfer component is given the port,
// and the sequence is given references to the port, the transfer component and three timers, so
// these must exist first.
void TTwR52UpdateMainForm::CreateComponents() {
  SpCommPort = std::make_unique<TSpComm>(this);
  SpCommPort->Name = "SpCommPort";
  SpCommPort->Baudrate = br115200;
  // No handshake in either direction: sending does not wait for CTS, DSR or XON.
  SpCommPort->FlowControl.OutCtsFlow = false;
  SpCommPort->FlowControl.OutDsrFlow = false;
  SpCommPort->FlowControl.ControlDtr = dtrDisabled;
  SpCommPort->FlowControl.ControlRts = rtsDisabled;
  SpCommPort->FlowControl.XonXoffOut = false;
  SpCommPort->FlowControl.XonXoffIn = false;
  SpCommPort->FlowControl.DsrSensitivity = false;
  SpCommPort->FlowControl.TxContinueOnXoff = false;
  // Not the port that gets opened: ButtonConnectClick sets the chosen number before it calls Open.
  SpCommPort->SetPortNum(49);
  SpCommPort->DeviceName = "COM%d";

  SpYModemPort = std::make_unique<TSpYModem>(this);
  SpYModemPort->Name = "SpYModemPort";
  SpYModemPort->SetComm(SpCommPort.get());
  SpYModemPort->SetMode(tmUpload);
  SpYModemPort->SetProtocol(YModem);

  OpenDialogBinFile = std::make_unique<TSpOpenDialog>(this, this);
  OpenDialogBinFile->Name = "OpenDialogBinFile";
  OpenDialogBinFile->Title = "BIN File Open (.bin)";
  OpenDialogBinFile->Filter = "BIN Files (*.bin)|*.bin|All Files (*.*)|*.*";
  OpenDialogBinFile->DefaultExt = "*.bin";
  OpenDialogBinFile->HideReadOnly = true;
  OpenDialogBinFile->PathMustExist = true;
  OpenDialogBinFile->FileMustExist = true;
  OpenDialogBinFile->EnableSizing = true;

  // Sets the interval while the timer is off and enables it last, so it does not start with some
  // other interval. ClockTimer alone starts enabled; the handlers are attached later, in
  // ConnectHandlers.
  auto MakeTimer = [this](const char* TimerName, int Interval, bool Enabled) {
    auto T = std::make_unique<TSpTimer>(this);
    T->Name = TimerName;
    T->SetEnabled(false);
    T->SetInterval(Interval);
    T->SetEnabled(Enabled);
    return T;
  };
  ClockTimer = MakeTimer("ClockTimer", 1000, true);
  TimerComSearch = MakeTimer("TimerComSearch", 1000, false);
  TimerPing = MakeTimer("TimerPing", 300, false);
  TimerDownload = MakeTimer("TimerDownload", 3000, false);
  TimerAbnormalLoad = MakeTimer("TimerAbnormalLoad", 5000, false);
  TimerTx = MakeTimer("TimerTx", 100, false);
  TimerRx = MakeTimer("TimerRx", 100, false);
  // From the watch's thread; Qt drops the call if the window is gone by then.
  FPortWatch = std::make_unique<TSpComPortWatch>([this] {
    QMetaObject::invokeMethod(
        this, [this] { PortListChanged(); }, Qt::QueuedConnection);
  });
  FSequence = std::make_unique<TTwUpdateSequence>(
      TTwUpdateParts{*SpCommPort, *SpYModemPort, *TimerPing, *TimerDownload, *TimerAbnormalLoad},
      this);
}

void TTwR52UpdateMainForm::ConnectHandlers() {
  // Clicks: an error escaping a handler goes to the application-wide handler.
  auto OnClick = [this](TSpButton* Button, void (TTwR52UpdateMainForm::*Handler)(TObject*)) {
    // The pressed button is handed on as Sender, as the handlers' signature expects.
    QObject::connect(Button, &QPushButton::clicked, this, [this, Button, Handler] {
      CallEventHandler([&] { (this->*Handler)(Button); });
    });
  };
  OnClick(ButtonBinOpen, &TTwR52UpdateMainForm::ButtonBinOpenClick);
  OnClick(ButtonDownload, &TTwR52UpdateMainForm::ButtonDownloadClick);
  OnClick(ButtonConnect, &TTwR52UpdateMainForm::ButtonConnectClick);
  OnClick(ButtonDisconnect, &TTwR52UpdateMainForm::ButtonDisconnectClick);

  // Timer ticks: TSpTimer hands escaping errors to the application-wide handler.
  ClockTimer->OnTimer = [this](TObject* S) { ClockTimerTimer(S); };
  TimerComSearch->OnTimer = [this](TObject* S) { TimerComSearchTimer(S); };
  TimerPing->OnTimer = [this](TObject* S) { TimerPingTimer(S); };
  TimerDownload->OnTimer = [this](TObject* S) { TimerDownloadTimer(S); };
  TimerAbnormalLoad->OnTimer = [this](TObject* S) { TimerAbnormalLoadTimer(S); };
  TimerTx->OnTimer = [this](TObject* S) { TimerTxTimer(S); };
  TimerRx->OnTimer = [this](TObject* S) { TimerRxTimer(S); };

  // Port and engine events: the components hand escaping errors to the
  // application-wide handler where they raise them, as TSpTimer does.
  SpCommPort->OnRxBuf = [this](TObject* S, const uint8_t* Data, int Count) {
    SpCommPortRxBuf(S, Data, Count);
  };
  SpCommPort->OnRxChar = [this](TObject* S, int Count) { SpCommPortRxChar(S, Count); };

  SpYModemPort->OnTransferStart = [this](TObject* S) { SpYModemPortTransferStart(S); };
  SpYModemPort->OnTransferEnd = [this](TObject* S, int32_t ExitCode) {
    SpYModemPortTransferEnd(S, ExitCode);
  };
  SpYModemPort->OnError = [this](TObject* S, int32_t Code, int32_t Count) {
    SpYModemPortError(S, Code, Count);
  };
  SpYModemPort->OnFileInfo = [this](TObject* S, const std::string& Name, int32_t Size) {
    SpYModemPortFileInfo(S, Name, Size);
  };
  SpYModemPort->OnPacketEvent = [this](TObject* S, int32_t Packet, int32_t ByteCount) {
    SpYModemPortPacketEvent(S, Packet, ByteCount);
  };
  ConnectSequence();
}

// The way back from the sequence to the display: it knows no control, and names bars and lamps by
// the enum values translated here.
void TTwR52UpdateMainForm::ConnectSequence() {
  FSequence->OnStatus = [this](TTwUpdateSequence*, const std::string& Text, TTwStatusColor C) {
    ShowState(Text, C == scBlue  ? SpColors::Blue()
                    : C == scRed ? SpColors::Red()
                                 : SpColors::Black());
  };
  FSequence->OnLamps = [this](TTwUpdateSequence*, TTwLampSignal Signal) {
    if (Signal == lsTxBlink) {
      BlinkTx();
    } else if (Signal == lsRxBlink) {
      BlinkRx();
    } else {
      // Any signal other than the two blinks turns the three lamps red.
      for (TSpShape* Lamp : {ShapeTx, ShapeRx, ShapeConn})
        Lamp->SetBrushColor(SpColors::Red());
    }
  };
  FSequence->OnBarsClear = [this](TObject* S) { ProgressbarClearProcess(S, true); };
  FSequence->OnBarRange = [this](TTwUpdateSequence*, TTwBar Which, int32_t Min, int32_t Max) {
    Bar(Which)->SetMin(Min);
    Bar(Which)->SetMax(Max);
  };
  FSequence->OnBarPosition = [this](TTwUpdateSequence*, TTwBar Which, int32_t Position) {
    SetBarPosition(Bar(Which), Position);
  };
  // The one place that leaves Download enabled; Connect switches it on in passing but takes it
  // back.
  FSequence->OnDownloadReady = [this](TObject*) { ButtonDownload->setEnabled(true); };
  // Ends through the same handler as the button, so the port is closed and the controls are
  // restored in the same way whoever asks.
  FSequence->OnDisconnect = [this](TObject* S) { ButtonDisconnectClick(S); };
}

TSpProgressBar* TTwR52UpdateMainForm::Bar(TTwBar Which) const {
  return Which == brReady  ? ProgressBarTransferReady
         : Which == brMain ? ProgressBarTransferMain
                           : ProgressBarTransferFinal;
}

void TTwR52UpdateMainForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored. The flag keeps FormShow to the first show by the program itself.
  if (!FShown && !Event->spontaneous()) {
    FShown = true;
    CallEventHandler([&] { FormShow(this); });
  }
}

void TTwR52UpdateMainForm::closeEvent(QCloseEvent* Event) {
  // FormClose does not change Action, so the close is accepted. An error escaping it goes to the
  // application-wide handler and leaves caHide in place, so the window still closes.
  TCloseAction Action = caHide;
  CallEventHandler([&] { FormClose(this, Action); });
  if (Action == caNone)
    Event->ignore();
  else
    Event->accept();
}

// ---------------------------------------------------------------------------
// Helpers of the display

void TTwR52UpdateMainForm::SetBarPosition(TSpProgressBar* Bar, int Position) {
  Bar->SetPosition(Position);
  // Draws at once instead of at the next turn of the event loop, so progress shows even while a
  // handler is busy.
  Bar->repaint();
}

void TTwR52UpdateMainForm::ShowState(const std::string& Text, const QColor& Color) {
  // Caption and colour are two changes to the label; whoever listens to it, as the demo does, may
  // get the same text twice.
  LabelDownloadState->SetCaption(QString::fromStdString(Text));
  LabelDownloadState->SetFontColor(Color);
}

// The lamp stays blue until the timer's tick, which turns it white and stops the timer, so one
// call makes one blink.
void TTwR52UpdateMainForm::BlinkTx() {
  TimerTx->SetEnabled(true);
  TimerTx->SetInterval(100);
  ShapeTx->SetBrushColor(SpColors::Blue());
}

void TTwR52UpdateMainForm::BlinkRx() {
  TimerRx->SetEnabled(true);
  TimerRx->SetInterval(100);
  ShapeRx->SetBrushColor(SpColors::Blue());
}

// ---------------------------------------------------------------------------
// Main window and start-up

void TTwR52UpdateMainForm::FormCreate(TObject* Sender) {
  move(32, 32);
  BinFilePath.clear();
  BinFileSize = 0;
  CommPortSearchProcessingBoot(Sender);
  TimerComSearch->SetInterval(1000);
  TimerComSearch->SetEnabled(true);
  ProgressbarClearProcess(Sender, true);
  ComboBoxComPortCompBoot->setVisible(false);
  // Stays off until File Open has accepted an image; ButtonBinOpenClick then enables it.
  ButtonConnect->setEnabled(false);
  ButtonDisconnect->setEnabled(false);
  ButtonDownload->setEnabled(false);
  ImageBetaVersion->setVisible(false);
}

void TTwR52UpdateMainForm::FormShow(TObject* Sender) {
  ClockTimerTimer(Sender);
}

void TTwR52UpdateMainForm::FormClose(TObject*, TCloseAction&) {
  // Stopped before messages are processed below, where a tick would start a rescan in a closing
  // window. The two pauses block the window for at least 200 ms together.
  TimerComSearch->SetEnabled(false);
  Sleep(100);
  SpCommPort->Close();
  ProcessMessages();
  Sleep(100);
}

void TTwR52UpdateMainForm::ClockTimerTimer(TObject*) {}

void TTwR52UpdateMainForm::TimerTxTimer(TObject*) {
  TimerTx->SetEnabled(false);
  ShapeTx->SetBrushColor(SpColors::White());
}

void TTwR52UpdateMainForm::TimerRxTimer(TObject*) {
  TimerRx->SetEnabled(false);
  ShapeRx->SetBrushColor(SpColors::White());
}

// True is the connected state, false the disconnected one with Connect enabled. File Open is not
// touched, and callers that need another mix correct single buttons afterwards.
void TTwR52UpdateMainForm::ButtonEnableProcess(TObject*, bool enableFlag) {
  ButtonConnect->setEnabled(!enableFlag);
  ButtonDisconnect->setEnabled(enableFlag);
  ButtonDownload->setEnabled(enableFlag);
}

void TTwR52UpdateMainForm::ProgressbarClearProcess(TObject*, bool) {
  // ClearFlag changes nothing: every caller gets the full clear.
  struct {
    TSpProgressBar* Bar;
    int Max;
  } const Bars[] = {
      {ProgressBarTransferReady, 4}, {ProgressBarTransferMain, 100}, {ProgressBarTransferFinal, 2}};
  // The range goes first, so that position 0 is set against the new limits. These are the resting
  // ranges; the sequence replaces them through OnBarRange.
  for (const auto& B : Bars) {
    B.Bar->SetMin(0);
    B.Bar->SetMax(B.Max);
    SetBarPosition(B.Bar, 0);
  }
}

// ---------------------------------------------------------------------------
// Port list and connection

void TTwR52UpdateMainForm::CommPortSearchProcessingBoot(TObject*) {
  // Refills the visible chooser and selects its first entry, so an earlier choice does not survive
  // a changed list. With no ports nothing is selected and the count is 0.
  ComboBoxComPortSelBoot->clear();
  TStringList Ports;
  EnumComPorts(Ports);
  ComboBoxComPortSelBoot->SetItems(Ports);
  ComPortCount = ComboBoxComPortSelBoot->ItemCount();
  if (ComPortCount > 0)
    ComboBoxComPortSelBoot->SetItemIndex(0);
  ProcessMessages();
}

void TTwR52UpdateMainForm::TimerComSearchTimer(TObject* Sender) {
  // Off during the scan: a refill processes messages, and a tick arriving there would start a
  // second scan inside this one.
  TimerComSearch->SetEnabled(false);
  // Nothing in the sources changed since the last look: the list is as it was.
  if (FPortWatch->TakeChange()) {
    // The new list goes into the hidden chooser first, so that an unchanged list leaves the user's
    // selection in the visible one alone.
    ComboBoxComPortCompBoot->clear();
    TStringList Ports;
    EnumComPorts(Ports);
    ComboBoxComPortCompBoot->SetItems(Ports);
    // The names, not only their number: an adapter swapped for another between
    // two ticks leaves the count as it was.
    if (ComboBoxComPortCompBoot->ItemCount() != ComPortCount ||
        ComboBoxComPortCompBoot->Items().Items() != ComboBoxComPortSelBoot->Items().Items())
      CommPortSearchProcessingBoot(Sender);
  }
  // The first look comes 1000 ms after start-up, or 500 ms after the connect controls are
  // released; from then on it is 200 ms.
  TimerComSearch->SetInterval(200);
  TimerComSearch->SetEnabled(true);
  // The ticks that would find nothing changed are not worth a wake-up each:
  // held, the timer comes back at its next 200 ms when the watch reports.
  if (FPortWatch->Quiet())
    TimerComSearch->Hold();
}

void TTwR52UpdateMainForm::PortListChanged() {
  // The destructor releases the timer before the window itself is gone, hence the test.
  if (TimerComSearch)
    TimerComSearch->Resume();
}

void TTwR52UpdateMainForm::ButtonConnectClick(TObject* Sender) {
  // Starts from a closed port, even when the chooser turns out to be empty.
  SpCommPort->Close();
  ProcessMessages();
  if (ComPortCount < 1)
    return;
  // Locked before messages are processed again: a second click, or a rescan that selects the first
  // entry, could otherwise change the port between the choice and the opening.
  ButtonConnect->setEnabled(false);
  TimerComSearch->SetEnabled(false);
  ComboBoxComPortSelBoot->setEnabled(false);

  const std::string Text = Trim(ComboBoxComPortSelBoot->Text());
  const int Number = PortNumberFromChooserText(Text);
  // Without a usable port number nothing is opened; the controls are released so that another
  // entry can be chosen, and the status text stays as it was.
  if (Text == "None" || Text.empty() || Number < 1) {
    ReleaseConnectControls();
    return;
  }
  ProcessMessages();

  bool Connected = false;
  SpCommPort->SetPortNum(Number);
  std::exception_ptr OpenError;
  try {
    SpCommPort->Open();
    Sleep(100);
    Connected = true;
  } catch (...) {
    // Kept until the lamps, buttons and bars show the failure, then thrown again at the end, so
    // that the error is reported over a window that is already usable.
    OpenError = std::current_exception();
  }

  if (Connected) {
    ShapeConn->SetBrushColor(SpColors::Lime());
    ShapeRx->SetBrushColor(SpColors::White());
    ShapeTx->SetBrushColor(SpColors::White());
    // This enables Download for a moment, until it is switched off again below to wait for the
    // sequence. Code that watches the button's enabled state, as the demo does, sees that moment
    // and has to look again later.
    ButtonEnableProcess(Sender, true);
    ButtonConnect->setEnabled(false);
    ButtonDisconnect->setEnabled(true);
    ProgressbarClearProcess(Sender, false);
    FSequence->StartPingBurst();
    ButtonDownload->setEnabled(false);
    // With File Open disabled, a dropped file is refused too, so the image cannot change while
    // connected. ButtonDisconnectClick enables it again.
    ButtonBinOpen->setEnabled(false);
  } else {
    ShapeConn->SetBrushColor(SpColors::Red());
    ReleaseConnectControls();
    ProgressbarClearProcess(Sender, true);
  }
  ProcessMessages();

  if (OpenError)
    std::rethrow_exception(OpenError);
}

// Runs for the button and for the sequence's own request. BinFilePath is kept, so the same image
// can be sent again without another File Open.
void TTwR52UpdateMainForm::ButtonDisconnectClick(TObject* Sender) {
  SpCommPort->Close();
  ShapeConn->SetBrushColor(SpColors::Silver());
  ShapeTx->SetBrushColor(SpColors::Silver());
  ShapeRx->SetBrushColor(SpColors::Silver());
  ButtonEnableProcess(Sender, false);
  ReleaseConnectControls();
  ProgressbarClearProcess(Sender, true);
  ButtonBinOpen->setEnabled(true);
  // The demo takes "Wait" as the sign that the update has ended; a change to this text must be
  // made there as well.
  ShowState("Wait", SpColors::Black());
}

// Undoes the locks set at the start of ButtonConnectClick and restarts the rescan. Download and
// File Open are left to the caller.
void TTwR52UpdateMainForm::ReleaseConnectControls() {
  ButtonConnect->setEnabled(true);
  ButtonDisconnect->setEnabled(false);
  ComboBoxComPortSelBoot->setEnabled(true);
  TimerComSearch->SetInterval(500);
  TimerComSearch->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// Device commands

void TTwR52UpdateMainForm::TimerPingTimer(TObject*) {
  // The window owns the timer, but the sequence holds a reference to it and decides what a tick
  // does.
  FSequence->PingTick();
}

void TTwR52UpdateMainForm::ButtonPingClick(TObject*) {
  FSequence->Ping();
}

void TTwR52UpdateMainForm::ButtonResetClick(TObject*) {
  FSequence->Reset();
}

void TTwR52UpdateMainForm::SpCommPortRxBuf(TObject*, const uint8_t*, int Count) {
  // The sequence learns how many bytes came, not what they were.
  FSequence->BytesArrived(Count);
}

void TTwR52UpdateMainForm::SpCommPortRxChar(TObject*, int Count) {
  // Whatever is read here is dropped when the handler returns. A count of 5000 asks for 4001
  // bytes; zero or a negative count reads nothing.
  uint8_t Buf[4001];
  // Never more than the buffer holds; what is left stays in the port.
  const int Wanted = Count < 0 ? 0 : (Count > static_cast<int>(sizeof Buf) ? sizeof Buf : Count);
  if (Wanted > 0)
    SpCommPort->ReadBuf(Buf, Wanted);
}

// ---------------------------------------------------------------------------
// Download sequence

void TTwR52UpdateMainForm::ButtonBinOpenClick(TObject* Sender) {
  if (!OpenDialogBinFile->Execute())
    return;
  ProcessMessages();
  // An empty image is no firmware: sent, it would end in "Download Completed"
  // with nothing loaded. Refused as a wrong extension is.
  if (!HasBinExtension(OpenDialogBinFile->FileName) ||
      SpFileSizeByName(OpenDialogBinFile->FileName) <= 0) {
    // BinFilePath, the shown name and the buttons stay as they were, so an image accepted earlier
    // is still the one to be sent.
    ShowState("Error Open File. (.bin)", SpColors::Red());
    return;
  }
  ShowState("Open File", SpColors::Black());
  BinFilePath = OpenDialogBinFile->FileName;
  LabelFileName->SetCaption(QString::fromStdString(ExtractFileName(BinFilePath)));
  LabelFileName->setToolTip(QString::fromStdString(BinFilePath));
  // False enables Connect, which is what the demo checks to learn whether the file was taken.
  ButtonEnableProcess(Sender, false);
}

void TTwR52UpdateMainForm::ButtonDownloadClick(TObject* Sender) {
  // If the sequence does not start, the buttons stay as they are and Download can be pressed
  // again.
  if (!FSequence->Download(BinFilePath))
    return;
  // This enables Connect, which the next line takes back, so Connect, Disconnect and Download are
  // all off until the sequence asks for the disconnect.
  ButtonEnableProcess(Sender, false);
  ButtonConnect->setEnabled(false);
}

void TTwR52UpdateMainForm::TimerDownloadTimer(TObject*) {
  FSequence->DownloadTick();
}

void TTwR52UpdateMainForm::ButtonReceiveClick(TObject*) {
  FSequence->StartTransfer();
}

void TTwR52UpdateMainForm::ButtonCancelClick(TObject*) {
  FSequence->CancelTransfer();
}

void TTwR52UpdateMainForm::TimerAbnormalLoadTimer(TObject*) {
  FSequence->WatchdogTick();
}

void TTwR52UpdateMainForm::SpYModemPortTransferStart(TObject*) {
  FSequence->TransferStarted();
}

void TTwR52UpdateMainForm::SpYModemPortFileInfo(TObject*, const std::string&, int32_t Size) {
  // The size comes from the transfer component; the name it reports is not used.
  BinFileSize = Size;
  FSequence->FileAnnounced(Size);
}

void TTwR52UpdateMainForm::SpYModemPortPacketEvent(TObject*, int32_t, int32_t ByteCount) {
  // The packet number is not passed on; the sequence gets the byte count alone.
  FSequence->BlockAcknowledged(ByteCount);
}

void TTwR52UpdateMainForm::SpYModemPortError(TObject*, int32_t ErrorCode, int32_t ErrorCount) {
  FSequence->ErrorCounted(ErrorCode, ErrorCount);
}

void TTwR52UpdateMainForm::SpYModemPortTransferEnd(TObject*, int32_t ExitCode) {
  // The window does not judge the exit code. The sequence does, and its verdict comes back through
  // the callbacks set in ConnectSequence.
  FSequence->TransferEnded(ExitCode);
}
