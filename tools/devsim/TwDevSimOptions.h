// The command line of twr52-devsim.
#pragma once

#include "SpProtocol.h"
#include "TwDevSimFilter.h"

#include <string>
#include <vector>

struct TTwDevSimOptions {
  std::string OutDir = ".";
  bool Once = false;
  int Baud = 0;      // 0: unpaced
  int LatencyMs = 0; // turnaround delay of every reply
  bool Silent = false;
  TTwSessionOptions Session;
  TSpYProtocol Protocol = YModem; // YModemG for a 'G' start
  // The receiving engine's longest wait for a byte, in ms: a real loader gives up
  // on a vanished sender within seconds, not minutes.
  int ReceiveTimeoutMs = 2000;
  // With Once: how long after a transfer the device waits for its reset (or the
  // line's close) before it ends without one. The flasher sends "X" 2 s after its
  // transfer, so 10 s leave room for a slow line and still end a lost reset soon.
  int ResetWaitMs = 10000;
};

enum TTwParseResult { prRun, prHelp, prVersion, prError };

// Fills Options from the arguments after the program name; on prError, Error says why.
TTwParseResult ParseDevSimArguments(const std::vector<std::string>& Args, TTwDevSimOptions& Options,
                                    std::string& Error);
std::string DevSimUsage();
