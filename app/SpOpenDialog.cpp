/*
 * Obtains a path from the Chooser callback when one is set, otherwise from a Qt file dialog, and
 * treats both results alike. The dialog is built anew from the public settings on each Execute, so
 * they must be filled in before the call.
 */
#include "SpOpenDialog.h"

#include <QFileDialog>
#include <QStringList>

TSpOpenDialog::TSpOpenDialog(TComponent* AOwner, QWidget* ParentWindow)
    : TComponent(AOwner), FParentWindow(ParentWindow) {}

bool TSpOpenDialog::Execute() {
  std::optional<std::string> Chosen = Chooser ? Chooser(*this) : RunDialog();
  // A cancelled dialog and an empty path count the same, and FileName keeps whatever an earlier
  // Execute stored.
  if (!Chosen || Chosen->empty())
    return false;
  FileName = *Chosen;
  return true;
}

namespace {

// "BIN Files (*.bin)|*.bin|All Files (*.*)|*.*" -> Qt's name filters. The
// descriptions already name their patterns, as Qt expects.
QStringList NameFilters(const std::string& Filter) {
  const QStringList Parts = QString::fromStdString(Filter).split('|');
  QStringList Result;
  // Parts are read in pairs: "Image|*.bin;*.hex" becomes "Image (*.bin *.hex)", since Qt separates
  // patterns by blanks. A last description without a pattern is dropped, and an empty Filter gives
  // no entries.
  for (int i = 0; i + 1 < Parts.size(); i += 2) {
    const QString& Description = Parts[i];
    const QString Pattern = Parts[i + 1];
    if (Description.contains('('))
      Result << Description;
    else
      Result << QString("%1 (%2)").arg(Description, QString(Pattern).replace(';', ' '));
  }
  return Result;
}

} // namespace

std::optional<std::string> TSpOpenDialog::RunDialog() const {
  QFileDialog Dialog(FParentWindow, QString::fromStdString(Title),
                     QString::fromStdString(InitialDir));
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setFileMode(FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  Dialog.setOption(QFileDialog::ReadOnly, false);
  const QStringList Filters = NameFilters(Filter);
  Dialog.setNameFilters(Filters);
  if (!Filters.isEmpty())
    Dialog.selectNameFilter(Filters.first());
  // "*.bin" as the toolkit writes it; Qt wants the bare suffix.
  QString Ext = QString::fromStdString(DefaultExt);
  while (Ext.startsWith('*') || Ext.startsWith('.'))
    Ext.remove(0, 1);
  Dialog.setDefaultSuffix(Ext);
  Dialog.setSizeGripEnabled(EnableSizing);
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return QDir::toNativeSeparators(Dialog.selectedFiles().first()).toStdString();
}
