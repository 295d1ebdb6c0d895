// Tahoma on Linux: the clone in Debian's fonts-wine, which fontconfig does not
// index.
#include "SpAppFont.h"

#include <QFile>
#include <QFontDatabase>

void LoadWindowFonts() {
  if (HasFontFamily("Tahoma"))
    return;
  // Only the regular face: Qt renders fonts-wine's bold file with another
  // family's glyphs, while it emboldens the regular face well.
  const char* const Path = "/usr/share/wine/fonts/tahoma.ttf";
  if (QFile::exists(Path))
    QFontDatabase::addApplicationFont(Path);
}
