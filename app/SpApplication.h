// The application object's part of the program start: its title, which the
// taskbar entry and the standard error box show. Kept apart from Qt's display
// name, which Qt would append to the window's caption.
#pragma once

#include <QString>

class QWidget;

void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();
// The taskbar entry belongs to the application: it shows the application title
// rather than the main window's caption (the window's icon text on X11).
void ShowApplicationOnTaskBar(QWidget* MainForm);
