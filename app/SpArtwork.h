// The window's pictures, drawn at start-up: no image files to ship or lose.
#pragma once

#include <QIcon>
#include <QPixmap>

// The 165 x 26 brand logo of the header.
QPixmap TarnwellLogo();
// The 310 x 30 banner that marks a beta build (red lettering).
QPixmap BetaVersionBanner();
// The application icon, in the sizes a window manager asks for.
QIcon ApplicationIcon();
// The icon drawn at Size x Size pixels (also for the desktop entry's icon files).
QPixmap ApplicationIconPixmap(int Size);
