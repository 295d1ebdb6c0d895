/*
 * Keeps the title in one string, read at each call; a later change reaches the taskbar only
 * through another ShowApplicationOnTaskBar.
 */
#include "SpApplication.h"

#include <QCoreApplication>
#include <QWidget>

namespace {
QString GTitle;
}

void SetApplicationTitle(const QString& Title) {
  GTitle = Title;
}

QString ApplicationTitle() {
  return GTitle.isEmpty() ? QCoreApplication::applicationName() : GTitle;
}

void ShowApplicationOnTaskBar(QWidget* MainForm) {
  MainForm->setWindowIconText(ApplicationTitle());
}
