/*
 * Turns an escaped exception into text by rethrowing it, then shows that text in a modal box that
 * blocks until dismissed.
 */
#include "SpErrorBox.h"

#include "SpApplication.h"
#include "SpClasses.h"

#include <QApplication>
#include <QMessageBox>

std::string ErrorBoxText(std::exception_ptr Error) {
  try {
    // Rethrowing is how the type behind an exception_ptr is reached; the pointer must not be null.
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return ExceptionMessageForDisplay(E.what());
  } catch (...) {
    return ExceptionMessageForDisplay("Unknown error");
  }
}

void ShowErrorBox(const std::string& Text) {
  QMessageBox Box(QMessageBox::Critical, ApplicationTitle(), QString::fromStdString(Text),
                  QMessageBox::Ok, QApplication::activeWindow());
  Box.setObjectName("ErrorBox");
  Box.exec();
}

void InstallErrorBox() {
  SetApplicationExceptionHandler(
      [](std::exception_ptr Error) { ShowErrorBox(ErrorBoxText(Error)); });
}
