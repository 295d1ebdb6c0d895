#include "TwR52Demo.h"

#include "SpClasses.h"
#include "SpErrorBox.h"
#include "TwR52UpdateMain.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>

#include <utility>

namespace {
const char* const KPrefix = "twr52update --demo: ";
} // namespace

TTwR52Demo::TTwR52Demo(TTwR52UpdateMainForm& Form, std::string Port, std::string File,
                       std::FILE* Out, int DeadlineMs)
    : FForm(Form), FPort(std::move(Port)), FFile(std::move(File)), FOut(Out) {
  FDeadline.setSingleShot(true);
  FDeadline.setInterval(DeadlineMs);
  connect(&FDeadline, &QTimer::timeout, this, [this, DeadlineMs] {
    Fail("the update did not end within " + std::to_string(DeadlineMs / 1000) + " s");
  });
}

void TTwR52Demo::Start() {
  FStep = dsWaitPort;
  FDeadline.start();
  // The chooser is refilled by the window's rescan; look again after each refill
  // has finished (queued: the refill selects its own entry when it is done).
  connect(
      FForm.ComboBoxComPortSelBoot->model(), &QAbstractItemModel::rowsInserted, this,
      [this] { TryPort(); }, Qt::QueuedConnection);
  connect(
      FForm.ComboBoxComPortSelBoot->model(), &QAbstractItemModel::modelReset, this,
      [this] { TryPort(); }, Qt::QueuedConnection);
  connect(FForm.LabelDownloadState, &TSpLabel::Changed, this,
          [this](const QString& Caption, const QColor&) { StateShown(Caption); });
  FForm.ButtonDownload->installEventFilter(this);
  std::fprintf(FOut, "%swaiting for %s in the port chooser\n", KPrefix, FPort.c_str());
  std::fflush(FOut);
  TryPort();
}

int TTwR52Demo::ChooserIndex() const {
  const std::string DeviceTail =
      FPort.rfind("/dev/", 0) == 0 ? "(" + FPort.substr(5) + ")" : std::string();
  for (int i = 0; i < FForm.ComboBoxComPortSelBoot->ItemCount(); ++i) {
    const std::string Text = FForm.ComboBoxComPortSelBoot->itemText(i).toStdString();
    if (Text == FPort || Text.rfind(FPort + " (", 0) == 0 ||
        (!DeviceTail.empty() && Text.size() > DeviceTail.size() &&
         Text.ends_with(" " + DeviceTail))) {
      return i;
    }
  }
  return -1;
}

void TTwR52Demo::TryPort() {
  if (FStep != dsWaitPort) {
    return;
  }
  const int Index = ChooserIndex();
  if (Index < 0) {
    return;
  }
  // Choose, open and connect in one go: the rescan may refill the chooser (and
  // select its first entry) whenever the loop runs.
  FForm.ComboBoxComPortSelBoot->SetItemIndex(Index);
  std::fprintf(FOut, "%sFile Open: %s\n", KPrefix, FFile.c_str());
  FForm.OpenDialogBinFile->Chooser = [File = FFile](const TSpOpenDialog&) { return File; };
  FForm.ButtonBinOpen->click();
  FForm.OpenDialogBinFile->Chooser = nullptr;
  if (!FForm.ButtonConnect->isEnabled()) {
    Fail("File Open did not take " + FFile + " (the window takes .bin files only)");
    return;
  }
  std::fprintf(FOut, "%sConnect: %s\n", KPrefix, FForm.ComboBoxComPortSelBoot->Text().c_str());
  std::fflush(FOut);
  FStep = dsWaitDownload;
  FForm.ButtonConnect->click();
  if (FStep == dsWaitDownload && !FForm.SpCommPort->Connected()) {
    Fail("Connect did not open the port");
  }
}

bool TTwR52Demo::eventFilter(QObject* Watched, QEvent* Event) {
  // Download becomes usable after the ping burst.
  if (Watched == FForm.ButtonDownload && Event->type() == QEvent::EnabledChange &&
      FStep == dsWaitDownload && FForm.ButtonDownload->isEnabled()) {
    // After the window has finished enabling it, not inside its handler.
    QMetaObject::invokeMethod(
        this, [this] { PressDownload(); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(Watched, Event);
}

void TTwR52Demo::PressDownload() {
  if (FStep != dsWaitDownload || !FForm.ButtonDownload->isEnabled()) {
    return;
  }
  std::fprintf(FOut, "%sDownload\n", KPrefix);
  std::fflush(FOut);
  FStep = dsRunning;
  FForm.ButtonDownload->click();
}

void TTwR52Demo::StateShown(const QString& Caption) {
  if (FStep != dsRunning) {
    return;
  }
  const std::string Text = Caption.toStdString();
  if (Text.empty()) {
    return;
  }
  if (Text == "Download Completed") {
    FCompleted = true;
  }
  // The label reports a caption and its colour as two changes.
  if (Text != FLastState) {
    std::fprintf(FOut, "%sstatus: %s\n", KPrefix, Text.c_str());
    std::fflush(FOut);
    FLastState = Text;
  }
  // The sequence ends with the disconnect, which shows "Wait".
  if (Text == "Wait") {
    Finish();
  }
}

void TTwR52Demo::Fail(const std::string& Why) {
  if (FStep == dsDone) {
    return;
  }
  FFailure = Why;
  std::fprintf(stderr, "%s%s\n", KPrefix, Why.c_str());
  Finish();
}

void TTwR52Demo::Finish() {
  if (FStep == dsDone) {
    return;
  }
  FStep = dsDone;
  FDeadline.stop();
  std::fprintf(FOut, "%s%s\n", KPrefix,
               ExitStatus() == 0 ? "the update completed; closing the window"
                                 : "the update did not complete; closing the window");
  std::fflush(FOut);
  // Out of the handler that reported the end: the window closes as by its close box.
  QMetaObject::invokeMethod(
      &FForm, [this] { FForm.close(); }, Qt::QueuedConnection);
}

int RunWindowDemo(TTwR52UpdateMainForm& Form, const std::string& Port, const std::string& File) {
  TTwR52Demo Demo(Form, Port, File, stdout);
  SetApplicationExceptionHandler(
      [&Demo](std::exception_ptr Error) { Demo.Fail(ErrorBoxText(Error)); });
  QMetaObject::invokeMethod(
      &Demo, [&Demo] { Demo.Start(); }, Qt::QueuedConnection);
  QApplication::exec();
  InstallErrorBox();
  return Demo.ExitStatus();
}
