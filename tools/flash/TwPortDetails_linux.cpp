// A tty's USB identity from sysfs: /sys/class/tty/NAME/device is the USB
// interface (or, for some drivers, a port below it); the USB device with
// idVendor, idProduct and serial is the first folder above it that has them.
#include "TwPortDetails.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
std::string FirstLine(const fs::path& File) {
  std::ifstream In(File);
  std::string Line;
  std::getline(In, Line);
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' '))
    Line.pop_back();
  return Line;
}

void FillUsb(TTwPortDetails& D, const fs::path& TtyClassEntry) {
  std::error_code Ec;
  fs::path At = fs::canonical(TtyClassEntry / "device", Ec);
  if (Ec)
    return; // a virtual terminal, a pseudo-terminal: no device behind it
  for (int Up = 0; Up < 8 && !At.empty() && At != At.root_path(); ++Up, At = At.parent_path()) {
    if (fs::exists(At / "idVendor", Ec) && fs::exists(At / "idProduct", Ec)) {
      D.UsbId = FirstLine(At / "idVendor") + ":" + FirstLine(At / "idProduct");
      D.Serial = FirstLine(At / "serial");
      D.Manufacturer = FirstLine(At / "manufacturer");
      D.Product = FirstLine(At / "product");
      return;
    }
  }
}
} // namespace

void FillPortDetails(TTwPortDetails& D, const TTwPortDetailSources& Sources) {
  if (D.Device.empty())
    return;
  std::error_code Ec;
  const fs::path Real = fs::canonical(D.Device, Ec);
  if (Ec)
    return; // gone since the list was read
  // The by-id links point at the device node; several may (one per interface
  // name); the first in name order is taken, so the answer stays the same.
  std::vector<fs::path> Links;
  for (const auto& Entry : fs::directory_iterator(Sources.ById, Ec))
    Links.push_back(Entry.path());
  std::sort(Links.begin(), Links.end());
  for (const fs::path& Link : Links) {
    std::error_code LinkEc;
    if (fs::canonical(Link, LinkEc) == Real && !LinkEc) {
      D.ById = Link.string();
      break;
    }
  }
  FillUsb(D, fs::path(Sources.SysClassTty) / Real.filename());
}
