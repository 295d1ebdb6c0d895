#include "SpAppFont.h"

#include <QFile>
#include <QFontDatabase>

namespace {

bool HasFamily(const QString& Family) {
  return QFontDatabase::families().contains(Family, Qt::CaseInsensitive);
}

} // namespace

void LoadWindowFonts() {
  if (HasFamily("Tahoma"))
    return;
  // Only the regular face: Qt renders fonts-wine's bold file with another
  // family's glyphs, while it emboldens the regular face well.
  const char* const Path = "/usr/share/wine/fonts/tahoma.ttf";
  if (QFile::exists(Path))
    QFontDatabase::addApplicationFont(Path);
}

QString WindowFontFamily() {
  for (const char* Family : {"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial"}) {
    if (HasFamily(Family))
      return Family;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
