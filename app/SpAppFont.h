// The window's typeface: Tahoma where the system has it (Debian's fonts-wine
// ships a clone outside the fontconfig path, so it is loaded from there), else
// a close sans-serif.
#pragma once

#include <QString>

// Loads the Tahoma files of fonts-wine when the system has no Tahoma. Call once
// after the application object exists.
void LoadWindowFonts();
// "Tahoma" when available, else the closest sans-serif found.
QString WindowFontFamily();
