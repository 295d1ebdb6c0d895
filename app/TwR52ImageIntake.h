// Firmware images that reach the window other than through File Open's dialog:
// a file named on the command line and a file dropped on the window. Both go
// through File Open itself, so the checks and the status texts are its own.
#pragma once

#include <string>

class TTwR52UpdateMainForm;

// Presses File Open with Path as the dialog's answer. Nothing happens while
// File Open is disabled (a connection or a download is under way), as for a click.
void OpenImageAsChosen(TTwR52UpdateMainForm& Form, const std::string& Path);
// Lets the window take a file dragged onto it (the first one of several) as
// File Open's choice, while File Open is enabled.
void AcceptDroppedImages(TTwR52UpdateMainForm& Form);
