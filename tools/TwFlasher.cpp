/*
 * Parses the command line and runs one TTwFlashSequence per port side by side on a single event
 * loop. The constructor ties each sequence to a display row and to a line watch, Start sets them
 * all going, and Run turns the loop until the last one has finished. Results reach the display
 * through the sequences' callbacks, while the exit status is read from the sequences afterwards.
 * With several ports, each sequence sends its own temporary copy of the image, which the
 * destructor removes.
 */
#include "TwFlasher.h"

#include "SpComPorts.h"
#include "SpToolArgs.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

std::string FlasherUsage() {
  return "Usage: twr52flash --port PORT [--port PORT]... FILE\n"
         "       twr52flash --list\n"
         "Updates a Tarnwell R-52 the way the TwR52Update window does, without a window:\n"
         "open the port, four \"9\" pings, \"D\", the YModem upload of FILE with the\n"
         "window's watchdog, \"X\", close (about 8 s plus the transfer).\n"
         "\n"
         "  --port PORT   COMn (as in the window's port chooser) or a device path such as\n"
         "                /dev/ttyUSB0; given more than once, every port gets FILE in\n"
         "                parallel\n"
         "  --list        print the port list and exit\n"
         "  --help        show this text\n"
         "\n"
         "Progress and the window's status texts go to standard error (a progress bar on\n"
         "a terminal); one result line per port, \"PORT: TEXT\", to standard output, such\n"
         "as \"COM5: Download Completed\", \"COM5: Download Error (-4)\" or\n"
         "\"COM5: Download Timeout\".\n"
         "Exit status: 0 when every port ended with \"Download Completed\", 1 when any\n"
         "did not, 2 for a usage error.\n";
}

// The order of the checks sets what wins: --help comes before everything but a parse error, and
// --list needs neither a port nor a file. Error is filled whenever fpError is returned.
TTwFlashParseResult ParseFlasherArguments(const std::vector<std::string>& Args,
                                          TTwFlasherOptions& Options, std::string& Error) {
  TSpToolArgs Parser;
  Parser.AddFlag("--help", {"-h"});
  Parser.AddFlag("--list");
  Parser.AddValue("--port", {"-p"});
  if (!Parser.Parse(Args, Error)) {
    return fpError;
  }
  if (Parser.Has("--help")) {
    return fpHelp;
  }
  Options.List = Parser.Has("--list");
  if (Options.List) {
    return fpRun;
  }
  Options.Ports = Parser.Values("--port");
  if (Options.Ports.empty()) {
    Error = "no --port given";
    return fpError;
  }
  const auto& Files = Parser.Positional();
  // Exactly one file is accepted, so an image path with an unquoted space, which arrives as two
  // arguments, is refused.
  if (Files.size() != 1) {
    Error = Files.empty() ? "no image file given" : "more than one image file given";
    return fpError;
  }
  Options.FilePath = Files[0];
  return fpRun;
}

std::string FlasherPortList() {
  TStringList Ports;
  EnumComPorts(Ports);
  std::string Text;
  for (const std::string& Name : Ports.Items()) {
    Text += Name + "\n";
  }
  return Text;
}

// Builds everything but opens no port, so all callbacks are in place before Start. That matters
// because a port that fails to open reports its result from inside Start.
TTwFlasher::TTwFlasher(const TTwFlasherOptions& Options, TTwFlashDisplay& Display)
    : FDisplay(Display) {
  for (const std::string& Port : Options.Ports) {
    std::string SendPath;
    // A single port has no rival for the file, so SendPath stays empty and the sequence sends the
    // original.
    if (Options.Ports.size() > 1) {
      SendPath = PrivateCopy(Options.FilePath);
    }
    auto Sequence = std::make_unique<TTwFlashSequence>(Port, Options.FilePath, SendPath);
    int Index = FDisplay.AddPort(Port);
    // Index is captured by value: each callback keeps its own row after the loop has moved on.
    Sequence->OnStatus = [this, Index](TTwFlashSequence*, const std::string& Text) {
      FDisplay.Status(Index, Text);
    };
    Sequence->OnProgress = [this, Index](TTwFlashSequence*, int32_t Bytes, int32_t Size) {
      FDisplay.Progress(Index, Bytes, Size);
    };
    Sequence->OnFinished = [this, Index](TTwFlashSequence* Sender) {
      FDisplay.Result(Index, Sender->ResultText());
    };
    auto Watch = std::make_unique<TTwLineWatch>();
    Watch->SetComm(&Sequence->SpCommPort);
    // The raw pointer stays valid while FSequences grows, since the vector moves the unique_ptrs
    // and not the sequences. The watch must not outlive the sequence.
    Watch->OnLineLost = [Seq = Sequence.get()](TObject*) { Seq->LineLost(); };
    FLineWatches.push_back(std::move(Watch));
    FDisplayIndex.push_back(Index);
    FSequences.push_back(std::move(Sequence));
  }
}

TTwFlasher::~TTwFlasher() {
  // The watches point into the sequences, so they go first. The sequences go before the folders,
  // so that no engine still has a copy open when it is deleted.
  FLineWatches.clear();
  FSequences.clear();
  for (const std::string& Folder : FCopyFolders) {
    // Taking an error code keeps remove_all from throwing for a folder that cannot be removed,
    // which in a destructor would end the program.
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
  }
}

// Returns the path of a copy that keeps the image's file name, such as twr52flash-123/app.bin for
// app.bin, in a new folder under the temporary directory. The folder makes the path unique, so the
// name itself need not change.
std::string TTwFlasher::PrivateCopy(const std::string& FilePath) {
  // A folder of our own: create_directory is false for a name that exists.
  const std::filesystem::path TempFolder = std::filesystem::temp_directory_path();
  std::random_device Seed;
  std::mt19937_64 Random(Seed());
  std::string Template;
  // A number already taken leaves Template empty and the next one is tried; after 100 failures,
  // for whatever reason, the function throws.
  for (int Attempt = 0; Attempt < 100 && Template.empty(); ++Attempt) {
    const std::filesystem::path Candidate = TempFolder / ("twr52flash-" + std::to_string(Random()));
    std::error_code Ec;
    if (std::filesystem::create_directory(Candidate, Ec)) {
      Template = Candidate.string();
    }
  }
  if (Template.empty()) {
    throw std::runtime_error("cannot create a folder in " + TempFolder.string());
  }
  FCopyFolders.push_back(Template);
  std::filesystem::path Copy =
      std::filesystem::path(Template) / std::filesystem::path(FilePath).filename();
  std::error_code Ec;
  std::filesystem::copy_file(FilePath, Copy, Ec);
  if (Ec) {
    throw std::runtime_error("cannot copy " + FilePath + ": " + Ec.message());
  }
  return Copy.string();
}

// A port that cannot be opened finishes inside its own Start, and the loop goes on to the others.
void TTwFlasher::Start() {
  for (auto& Sequence : FSequences) {
    Sequence->Start();
  }
}

bool TTwFlasher::Finished() const {
  for (const auto& Sequence : FSequences) {
    if (!Sequence->Finished()) {
      return false;
    }
  }
  return true;
}

// A sequence that is still running counts as not succeeded, so the value means something only once
// Finished() is true.
int TTwFlasher::ExitStatus() const {
  for (const auto& Sequence : FSequences) {
    if (!Sequence->Succeeded()) {
      return 1;
    }
  }
  return 0;
}

int TTwFlasher::Run(TSpEventLoop& Loop) {
  // RunUntil's limit is INT_MAX, and a false return simply starts another wait, so the job as a
  // whole has no time limit.
  Start();
  // Each sequence ends by itself: every step and the watchdog are timed.
  while (!Loop.RunUntil([this] { return Finished(); }, INT_MAX)) {
  }
  FDisplay.Close();
  return ExitStatus();
}
