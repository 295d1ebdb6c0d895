// Windows names a port by its COM number alone here: the by-id name and the USB
// identity are Linux's, and the port's device is \\.\COMn.
#include "TwPortDetails.h"

void FillPortDetails(TTwPortDetails&, const TTwPortDetailSources&) {}
