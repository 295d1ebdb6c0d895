// The open-file dialog component: its settings, and Execute, which asks the user.
#pragma once

#include "SpClasses.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

class TSpOpenDialog : public TComponent {
public:
  TSpOpenDialog(TComponent* AOwner, QWidget* ParentWindow);

  std::string Title;
  // Entries "Description|Pattern|Description|Pattern...", the first one selected.
  std::string Filter;
  std::string DefaultExt;
  bool HideReadOnly = false;
  bool PathMustExist = false;
  bool FileMustExist = false;
  bool EnableSizing = true;
  std::string InitialDir;

  // The chosen file's full path after a successful Execute.
  std::string FileName;

  // Shows the dialog; true with FileName set when the user chose a file.
  bool Execute();

  // Stands in for the user: takes the settings' owner and returns the chosen
  // path, or nothing for a cancelled dialog. Unset: the real dialog is shown.
  std::function<std::optional<std::string>(const TSpOpenDialog&)> Chooser;

private:
  std::optional<std::string> RunDialog() const;
  QWidget* FParentWindow;
};
