// The window's typeface: Tahoma where the system has it, else a close
// sans-serif. Windows has Tahoma; on Linux Debian's fonts-wine ships a clone
// outside the fontconfig path, so it is loaded from there
// (SpAppFont_linux.cpp).
#pragma once

#include <QString>

// Makes Tahoma available where the system can have it but does not list it.
// Call once after the application object exists.
void LoadWindowFonts();
// "Tahoma" when available, else the closest sans-serif found.
QString WindowFontFamily();
// Whether the font database knows the family (case ignored).
bool HasFontFamily(const QString& Family);
