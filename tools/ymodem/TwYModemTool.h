// twr52ymodem: send or receive one YModem batch on a serial port with the engine,
// like lrzsz's sb and rb.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs the tool on Args (without the program name). Progress and messages go to
// Err, the paths of received files to Out. Returns the process exit status: 0 only
// when the transfer ended with code 0; 1 for a failed transfer; 2 for wrong usage
// or a file or folder that cannot be used; 3 for a port that cannot be opened.
int RunYModemTool(const std::vector<std::string>& Args, std::FILE* Out, std::FILE* Err);

std::string YModemToolUsage();
