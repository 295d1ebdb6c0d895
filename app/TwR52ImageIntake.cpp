/*
 * Turns a known path or a dropped file into a press of File Open. An event filter on the window
 * accepts a drag while File Open is enabled and a local file is among the URLs, tests both again
 * at the drop, and passes the path on. The path then serves as the dialog's answer for one click,
 * so the button's own handler does the rest.
 */
#include "TwR52ImageIntake.h"
#include "TwR52UpdateMain.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <optional>

void OpenImageAsChosen(TTwR52UpdateMainForm& Form, const std::string& Path) {
  // click() runs the handler before it returns, so the answer is needed just that long; cleared,
  // it cannot serve a later press.
  Form.OpenDialogBinFile->Chooser = [Path](const TSpOpenDialog&) { return Path; };
  Form.ButtonBinOpen->click();
  Form.OpenDialogBinFile->Chooser = nullptr;
}

namespace {

// The first local file among the dragged data's URLs.
std::optional<std::string> DroppedFile(const QMimeData* Data) {
  if (Data == nullptr || !Data->hasUrls())
    return std::nullopt;
  for (const QUrl& Url : Data->urls()) {
    if (Url.isLocalFile())
      return Url.toLocalFile().toStdString();
  }
  return std::nullopt;
}

// Watches the window's drag and drop events; the window's own code stays as it is.
class TTwImageDropTarget : public QObject {
public:
  explicit TTwImageDropTarget(TTwR52UpdateMainForm& Form) : QObject(&Form), FForm(Form) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched != &FForm)
      return false;
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* Drag = static_cast<QDragMoveEvent*>(Event);
      if (FForm.ButtonBinOpen->isEnabled() && DroppedFile(Drag->mimeData()))
        Drag->acceptProposedAction();
      else
        Drag->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* Drop = static_cast<QDropEvent*>(Event);
      const std::optional<std::string> File = DroppedFile(Drop->mimeData());
      if (!File || !FForm.ButtonBinOpen->isEnabled()) {
        Drop->ignore();
        return true;
      }
      Drop->acceptProposedAction();
      OpenImageAsChosen(FForm, *File);
      return true;
    }
    default:
      return false;
    }
  }

private:
  TTwR52UpdateMainForm& FForm;
};

} // namespace

void AcceptDroppedImages(TTwR52UpdateMainForm& Form) {
  // The window is the filter's parent and deletes it.
  Form.installEventFilter(new TTwImageDropTarget(Form));
  Form.setAcceptDrops(true);
}
