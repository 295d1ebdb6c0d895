// twr52ymodem: a YModem batch on a serial port, sent or received by the engine.
#include "SpToolArgs.h"
#include "TwVersion.h"
#include "TwYModemTool.h"

#include <cstdio>

int main(int argc, char** argv) {
  const std::vector<std::string> Args = SpToolArgList(argc, argv);
  if (AsksForVersion(Args)) {
    std::fputs(VersionText("twr52ymodem").c_str(), stdout);
    return 0;
  }
  return RunYModemTool(Args, stdout, stderr);
}
