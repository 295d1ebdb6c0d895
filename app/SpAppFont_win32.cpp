// Tahoma on Windows: a system font since Windows 95 (and one of Wine's own),
// so there is nothing to load. The Linux fallback's path must not be tried
// here: under Wine "/usr/share/..." resolves through drive Z: to the host's
// files, which a Windows machine does not have.
#include "SpAppFont.h"

void LoadWindowFonts() {}
