// twr52flash: the same image to one or more ports in parallel, one sequence per
// port on one UI loop, each with its own result line and record.
#pragma once

#include "SpEventLoop.h"
#include "SpToolProgress.h"
#include "TwFlashDisplay.h"
#include "TwFlashRecord.h"
#include "TwFlashSequence.h"
#include "TwLineWatch.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct TTwFlasherOptions {
  std::vector<std::string> Ports;
  std::string FilePath;
  std::string LogPath; // --log: records appended here
  bool Json = false;   // --json: records instead of result lines on standard output
  TSpVerbosity Verbosity = vbNormal;
  bool List = false;
  int ConnectTimeoutMs = 5000; // --connect-timeout, for network ports
};

enum TTwFlashParseResult { fpRun, fpHelp, fpVersion, fpError };

// The process's exit statuses.
enum TTwFlashExitStatus {
  fxCompleted = 0,    // every port ended with "Download Completed"
  fxFailed = 1,       // a board did not complete
  fxUsage = 2,        // wrong arguments, an image or log file that cannot be used
  fxPortFailed = 3,   // a port could not be opened (and no board failed otherwise)
  fxSignalBase = 128, // interrupted: 128 + the signal's number (130 for SIGINT)
};

TTwFlashParseResult ParseFlasherArguments(const std::vector<std::string>& Args,
                                          TTwFlasherOptions& Options, std::string& Error);
std::string FlasherUsage();

// The port list as --list prints it: each port's "COMn (device)" line as the
// window lists it, then its device, /dev/serial/by-id name and USB identity on
// indented lines; with Json one object a line (TwPortDetails.h).
std::string FlasherPortList(bool Json = false);

// The image as checked before any port is touched.
struct TTwFlashImage {
  std::string Path;
  int64_t Size = 0;
  std::string Sha256;
};
// FILE must be a readable regular file, not empty; false with Error naming the
// path and the system's reason.
bool LoadFlashImage(const std::string& Path, TTwFlashImage& Image, std::string& Error);

class TTwFlasher {
public:
  // Throws std::runtime_error when the private copies cannot be made. Log, when
  // given, gets a line per board as it ends.
  TTwFlasher(const TTwFlasherOptions& Options, const TTwFlashImage& Image, TTwFlashDisplay& Display,
             std::FILE* Log = nullptr);
  ~TTwFlasher();

  // UI thread. Starts every port's sequence.
  void Start();
  // UI thread. A signal: every port still running is cancelled (a board that got
  // "D" still gets its "X"), ends as "Interrupted", and the exit status becomes
  // 128 + Signal. Once; later calls do nothing.
  void Interrupt(int Signal);
  bool Finished() const;
  // 0 when every port ended with "Download Completed"; see TTwFlashExitStatus.
  int ExitStatus() const;
  const std::vector<TTwFlashRecord>& Records() const { return FRecords; }

  // Runs the whole job on Loop: Start, then the loop until every port is done.
  int Run(TSpEventLoop& Loop);

private:
  struct TBoard {
    std::unique_ptr<TTwFlashSequence> Sequence;
    std::unique_ptr<TTwLineWatch> LineWatch; // goes before the sequence's port
    int Index = 0;
    TTwFlashRecord Record;
    std::chrono::steady_clock::time_point Started{};
    bool Starting = false;    // inside Start
    bool Interrupted = false; // a signal came before the run ended
  };
  std::string PrivateCopy(const std::string& FilePath);
  void BoardStatus(TBoard& Board, const std::string& Text);
  void BoardFinished(TBoard& Board);

  TTwFlasherOptions FOptions;
  TTwFlashImage FImage;
  TTwFlashDisplay& FDisplay;
  std::FILE* FLog;
  int FSignal = 0;
  std::vector<std::unique_ptr<TBoard>> FBoards;
  std::vector<TTwFlashRecord> FRecords; // in the order the boards ended
  // The engine opens the file it sends exclusively, so each port sends a private
  // copy of the image, under the same name, from a folder of its own: several
  // ports, and several twr52flash processes on one image, never meet.
  std::vector<std::string> FCopyFolders;
};
