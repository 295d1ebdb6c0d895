// The standard error box: an error escaping a handler is shown with its message
// (a full stop added when the last character sorts after "."), captioned with the
// application title, and the program goes on.
#pragma once

#include <exception>
#include <string>

// The text of an error as the box shows it ("Unknown error." for a non-standard one).
std::string ErrorBoxText(std::exception_ptr Error);
// Shows the box, modal, over the active window; returns when it is dismissed.
void ShowErrorBox(const std::string& Text);
// Makes the box the application-wide error handler.
void InstallErrorBox();
