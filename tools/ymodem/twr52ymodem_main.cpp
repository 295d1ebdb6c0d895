// twr52ymodem: a YModem batch on a serial port, sent or received by the engine.
#include "SpToolArgs.h"
#include "TwYModemTool.h"

#include <cstdio>

int main(int argc, char** argv) {
  return RunYModemTool(SpToolArgList(argc, argv), stdout, stderr);
}
