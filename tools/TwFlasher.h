// twr52flash: the same image to one or more ports in parallel, one sequence per
// port on one UI loop, each with its own result line.
#pragma once

#include "SpEventLoop.h"
#include "TwFlashDisplay.h"
#include "TwFlashSequence.h"
#include "TwLineWatch.h"

#include <memory>
#include <string>
#include <vector>

struct TTwFlasherOptions {
  std::vector<std::string> Ports;
  std::string FilePath;
  bool List = false;
};

enum TTwFlashParseResult { fpRun, fpHelp, fpError };

TTwFlashParseResult ParseFlasherArguments(const std::vector<std::string>& Args,
                                          TTwFlasherOptions& Options, std::string& Error);
std::string FlasherUsage();

// The port list as --list prints it, one "COMn (device)" a line.
std::string FlasherPortList();

class TTwFlasher {
public:
  // Throws std::runtime_error when the private copies cannot be made.
  TTwFlasher(const TTwFlasherOptions& Options, TTwFlashDisplay& Display);
  ~TTwFlasher();

  // UI thread. Starts every port's sequence.
  void Start();
  bool Finished() const;
  // 0 when every port ended with "Download Completed", 1 otherwise.
  int ExitStatus() const;
  const std::vector<std::unique_ptr<TTwFlashSequence>>& Sequences() const { return FSequences; }

  // Runs the whole job on Loop: Start, then the loop until every port is done.
  int Run(TSpEventLoop& Loop);

private:
  std::string PrivateCopy(const std::string& FilePath);

  TTwFlashDisplay& FDisplay;
  std::vector<std::unique_ptr<TTwFlashSequence>> FSequences;
  std::vector<int> FDisplayIndex;
  // One per sequence: a lost line ends that port's sequence at once.
  std::vector<std::unique_ptr<TTwLineWatch>> FLineWatches;
  // The engine opens the file it sends exclusively, so with several ports each
  // sends a private copy of the image, under the same name, from a folder of its own.
  std::vector<std::string> FCopyFolders;
};
