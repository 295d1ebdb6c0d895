#include "SpAppFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace {

bool HasFamily(const QString& Family) {
  return QFontDatabase::families().contains(Family, Qt::CaseInsensitive);
}

} // namespace

void LoadWindowFonts() {
  if (HasFamily("Tahoma"))
    return;
  for (const char* Path :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    if (QFile::exists(Path))
      QFontDatabase::addApplicationFont(Path);
  }
}

QString WindowFontFamily() {
  for (const char* Family : {"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial"}) {
    if (HasFamily(Family))
      return Family;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
