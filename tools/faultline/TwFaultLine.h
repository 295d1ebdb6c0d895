// twr52-faultline: a bad serial line between two programs, for soak runs. It joins
// two pseudo-terminals (or one and an existing device such as the simulator's
// line) and passes what each side writes to the other through a fault injector
// of its own direction, logging the seed and every fault it makes.
#pragma once

#include "TwFaultInjector.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TTwFaultLineOptions {
  uint64_t Seed = 1;
  TTwFaultRates Rates;
  std::string BDevice; // empty: a pseudo-terminal of its own for side B
  std::string LogPath; // empty: standard output
};

enum TTwFaultLineParse { flRun, flHelp, flVersion, flError };

TTwFaultLineParse ParseFaultLineArguments(const std::vector<std::string>& Args,
                                          TTwFaultLineOptions& Options, std::string& Error);
std::string FaultLineUsage();

// Runs the line until StopFd turns readable or side B's device goes away. AFd and
// BFd are non-blocking descriptors of the two ends. Log gets one line per fault.
void RunFaultLine(int AFd, int BFd, int StopFd, const TTwFaultLineOptions& Options, std::FILE* Log);
