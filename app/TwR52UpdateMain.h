// The update window: the controls, the port list and connection, the device
// commands and the download sequence with its watchdog.
//
// Every handler runs on the user-interface thread. Timer ticks, clicks, the port's
// received-data notifications and the transfer's events never overlap; they nest
// only where a handler lets pending messages run.
#pragma once

#include "SpClasses.h"
#include "SpComPortWatch.h"
#include "SpComm.h"
#include "SpOpenDialog.h"
#include "SpProtocol.h"
#include "SpQtControls.h"
#include "SpTimer.h"
#include "TwUpdateSequence.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

// The firmware file accepted by File Open; empty until one is.
extern std::string BinFilePath;
// The size the transfer reported for the file it sends.
extern int32_t BinFileSize;
// Entries the last full refresh put into the port chooser.
extern int32_t ComPortCount;

class TTwR52UpdateMainForm : public QWidget, public TComponent {
public:
  explicit TTwR52UpdateMainForm(QWidget* Parent = nullptr);
  ~TTwR52UpdateMainForm() override;

  // ---- controls ----
  TSpPanel* PanelHeader;
  TSpLabel* LabelHeadModel;
  TSpImage* ImageBetaVersion;
  TSpLabel* LabelForLabOnly;
  TSpPanel* PanelTWLogo;
  TSpImage* ImageTarnwell;

  TSpPanel* PanelMainForm;
  TSpLabel* LabelDesigner;
  TSpProgressBar* ProgressBarTransferReady;
  TSpProgressBar* ProgressBarTransferMain;
  TSpProgressBar* ProgressBarTransferFinal;
  TSpLabel* LabelDownloadState;
  TSpLabel* LabelFileName;
  TSpButton* ButtonBinOpen;
  TSpButton* ButtonDownload;
  TSpLabel* LabelKeyOnOff;
  TSpLabel* Label1;

  TSpPanel* PanelBottom;
  TSpShape* ShapeConn;
  TSpShape* ShapeTx;
  TSpShape* ShapeRx;
  TSpComboBox* ComboBoxComPortSelBoot;
  TSpButton* ButtonConnect;
  TSpButton* ButtonDisconnect;

  TSpPanel* PanelHidden;
  TSpComboBox* ComboBoxComPortCompBoot;

  // ---- components without a face ----
  // The port first: the transfer component is its client and goes before it.
  std::unique_ptr<TSpComm> SpCommPort;
  std::unique_ptr<TSpYModem> SpYModemPort;
  std::unique_ptr<TSpOpenDialog> OpenDialogBinFile;

  std::unique_ptr<TSpTimer> ClockTimer;
  std::unique_ptr<TSpTimer> TimerComSearch;
  std::unique_ptr<TSpTimer> TimerPing;
  std::unique_ptr<TSpTimer> TimerDownload;
  std::unique_ptr<TSpTimer> TimerAbnormalLoad;
  std::unique_ptr<TSpTimer> TimerTx;
  std::unique_ptr<TSpTimer> TimerRx;

  // ---- main window and start-up ----
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void ClockTimerTimer(TObject* Sender);
  void TimerTxTimer(TObject* Sender);
  void TimerRxTimer(TObject* Sender);
  void ButtonEnableProcess(TObject* Sender, bool enableFlag);
  void ProgressbarClearProcess(TObject* Sender, bool ClearFlag);

  // ---- port list and connection ----
  void CommPortSearchProcessingBoot(TObject* Sender);
  void TimerComSearchTimer(TObject* Sender);
  void ButtonConnectClick(TObject* Sender);
  void ButtonDisconnectClick(TObject* Sender);

  // ---- device commands ----
  void TimerPingTimer(TObject* Sender);
  void ButtonPingClick(TObject* Sender);
  void ButtonResetClick(TObject* Sender);
  void SpCommPortRxBuf(TObject* Sender, const uint8_t* Data, int Count);
  void SpCommPortRxChar(TObject* Sender, int Count);

  // ---- download sequence ----
  void ButtonBinOpenClick(TObject* Sender);
  void ButtonDownloadClick(TObject* Sender);
  void TimerDownloadTimer(TObject* Sender);
  void ButtonReceiveClick(TObject* Sender);
  void ButtonCancelClick(TObject* Sender);
  void TimerAbnormalLoadTimer(TObject* Sender);
  void SpYModemPortFileInfo(TObject* Sender, const std::string& Name, int32_t Size);
  void SpYModemPortTransferStart(TObject* Sender);
  void SpYModemPortTransferEnd(TObject* Sender, int32_t ExitCode);
  void SpYModemPortPacketEvent(TObject* Sender, int32_t Packet, int32_t ByteCount);
  void SpYModemPortError(TObject* Sender, int32_t ErrorCode, int32_t ErrorCount);

  // The ping burst, the download steps and the watchdog that the handlers above
  // forward to.
  TTwUpdateSequence& UpdateSequence() { return *FSequence; }

protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  void CreateControls();
  void CreateComponents();
  void ConnectHandlers();
  // Sets a bar's position and repaints the bar at once.
  void SetBarPosition(TSpProgressBar* Bar, int Position);
  void ShowState(const std::string& Text, const QColor& Color);
  // Paints what the update sequence reports.
  void ConnectSequence();
  TSpProgressBar* Bar(TTwBar Which) const;
  // A refused or failed connection and a disconnect: Connect usable again,
  // Disconnect not, the chooser enabled, the rescan armed with 500 ms.
  void ReleaseConnectControls();
  void BlinkTx();
  void BlinkRx();
  // The watch's news, on the UI thread: a held rescan comes at its next 200 ms.
  void PortListChanged();
  bool FShown = false;
  // Tells the rescan whether the port list's sources changed since its last look.
  std::unique_ptr<TSpComPortWatch> FPortWatch;
  // The ping burst, the download steps and the watchdog, on the three timers above.
  std::unique_ptr<TTwUpdateSequence> FSequence;
};

// The window of this program; set while it exists.
extern TTwR52UpdateMainForm* TwR52UpdateMainForm;

// The parts of the port-name rule of ButtonConnectClick, for the tests of the
// rule itself: the port number of a chooser text, -1 when it has none.
int PortNumberFromChooserText(const std::string& ChooserText);
// The extension test of File Open: ".bin" in any case of A to Z.
bool HasBinExtension(const std::string& Path);
// The name part of a path, without its folder.
std::string ExtractFileName(const std::string& Path);
