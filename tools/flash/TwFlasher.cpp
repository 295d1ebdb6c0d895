/*
 * Sends one image to one or more ports at the same time, with one update sequence per port on a
 * single UI loop, and turns what the sequences report into status texts, result lines, log lines
 * and an exit status. ParseFlasherArguments and LoadFlashImage prepare the options and the image
 * that the constructor needs to build a board per port. Run starts the boards and turns the loop
 * until each sequence has finished; callbacks lead to BoardStatus and BoardFinished on the way.
 * BoardFinished fills the board's record, the source of the result line, the JSON, the log line
 * and, through Run, the summary.
 */
#include "TwFlasher.h"

#include "SpComPorts.h"
#include "SpProtocol.h"
#include "SpToolArgs.h"
#include "SpToolClock.h"
#include "SpToolFile.h"
#include "SpToolPort.h"
#include "SpToolPortHint.h"
#include "SpToolText.h"
#include "TwPortDetails.h"
#include "TwSha256.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {
const char* const KCompleted = "Download Completed";

// The numbers inside "Download Error (...)": one (the transfer's exit code) or
// two separated by a comma (an error the engine counted and recovers from by
// sending again, and its count).
bool ParseErrorNumbers(const std::string& Text, std::vector<int>& Numbers) {
  const std::string Head = "Download Error (";
  // rfind at position 0 is a plain prefix test. back() is reached only after the prefix matched,
  // so Text is not empty there, and since the prefix ends in '(' a match on ')' proves at least
  // one more character, which keeps the length below from wrapping.
  if (Text.rfind(Head, 0) != 0 || Text.back() != ')') {
    return false;
  }
  Numbers.clear();
  // For "Download Error (-15,1)" the head has 16 characters of 22, so 22 - 16 - 1 = 5 characters
  // remain: "-15,1".
  std::string Inner = Text.substr(Head.size(), Text.size() - Head.size() - 1);
  for (size_t From = 0;;) {
    const size_t Comma = Inner.find(',', From);
    int N = 0;
    // With "-15,1" the first pass has From 0 and Comma 3 and parses "-15"; the second has From 4
    // and no comma. npos - From is then still far longer than the rest, so substr stops at the end
    // and gives "1".
    if (!SpParseInt(Inner.substr(From, Comma - From), N)) {
      return false;
    }
    Numbers.push_back(N);
    if (Comma == std::string::npos) {
      return true;
    }
    From = Comma + 1;
  }
}

// "Download Error (-15,1)": code and count of a counted error.
bool ParseCountedError(const std::string& Text, int& Code, int& Count) {
  std::vector<int> N;
  // Exactly two numbers make a counted error; with one it is an exit code. Code and Count stay
  // untouched when this returns false.
  if (!ParseErrorNumbers(Text, N) || N.size() != 2) {
    return false;
  }
  Code = N[0];
  Count = N[1];
  return true;
}

// "Download Error (-4)": the transfer's exit code.
bool ParseExitError(const std::string& Text, int& Code) {
  std::vector<int> N;
  if (!ParseErrorNumbers(Text, N) || N.size() != 1) {
    return false;
  }
  Code = N[0];
  return true;
}

// The texts that a result line says again at the end.
bool IsOutcomeText(const std::string& Text) {
  // Code is needed only for the call. ParseExitError wants a single number, so a counted error
  // such as "Download Error (-15,1)" is no outcome.
  int Code = 0;
  return Text == KCompleted || Text == "Download Timeout" || Text == "File Not Found" ||
         ParseExitError(Text, Code);
}

const char* const KNoReplyHint = "no reply from the device: check the port and the cable";
} // namespace

// The option names, the default of 5 seconds and the exit statuses are written out by hand here. A
// change in ParseFlasherArguments, TTwFlasherOptions or TTwFlashExitStatus needs the same change
// in this text.
std::string FlasherUsage() {
  return "Usage: twr52flash [options] --port PORT [--port PORT]... FILE\n"
         "  or:  twr52flash [options] --ports-file PORTS FILE\n"
         "  or:  twr52flash --list [--json]\n"
         "Updates a Tarnwell R-52 the way the TwR52Update window does, without a window:\n"
         "open the port, four \"9\" pings, \"D\", the YModem upload of FILE with the\n"
         "window's watchdog, \"X\", close (about 8 s plus the transfer). Unlike the\n"
         "window it does not pause 300 ms after closing the port.\n"
         "FILE must be a readable, non-empty regular file; it is checked, and its size\n"
         "and SHA-256 shown, before any port is touched.\n"
         "\n"
         "  -p, --port PORT  COMn (as in the window's port chooser) or a device path\n"
         "                   such as /dev/ttyUSB0 (relative paths too); given more than\n"
         "                   once, every port gets FILE in parallel; rfc2217://HOST:PORT\n"
         "                   or socket://HOST:PORT for a port on another machine (below)\n"
         "  --ports-file PORTS  the ports, one a line ('#' begins a comment line), with\n"
         "                   any --port given\n"
         "  --connect-timeout S  seconds a network port may take to connect and set up\n"
         "                   its line (default 5)\n"
         "  --log FILE       append one record per board to FILE (tab-separated: time,\n"
         "                   port, device, image, size, SHA-256, result, exit code, its\n"
         "                   meaning, duration in ms, retried blocks, hint); a new FILE\n"
         "                   begins with a line naming the columns\n"
         "  --json           one JSON object per board on standard output instead of\n"
         "                   the result lines; with --list, one per port. Bytes that\n"
         "                   are not UTF-8 become \\u00XX of their value\n"
         "  -q, --quiet      results only: no progress and no status texts\n"
         "  -v, --verbose    every status text with a time stamp (UTC)\n"
         "  --list           print the port list and exit: each port as the window\n"
         "                   lists it, then its device, /dev/serial/by-id name, USB\n"
         "                   vendor:product and serial number where the system has them\n"
         "  -h, --help       show this text\n"
         "  -V, --version    print the version and the commit it was built from\n"
         "\n"
         "Progress and the window's status texts go to standard error (a progress display\n"
         "with rate and time left on a terminal); one result line per port, \"PORT: TEXT\",\n"
         "to standard output, such as \"COM5: Download Completed\",\n"
         "\"COM5: Download Error (-4): cancelled by the peer\" or \"COM5: Download Timeout\";\n"
         "a board that sent nothing back at all gets \": no reply from the device: check\n"
         "the port and the cable\".\n"
         "The records name FILE by its absolute path, symbolic links resolved.\n"
         "A summary line ends standard error: \"3 of 4 boards updated; failed: ...\".\n"
         "Ctrl-C, SIGTERM or SIGHUP cancels every transfer; every board that got \"D\"\n"
         "still gets its \"X\" (2 s later), and each port still running ends as\n"
         "\"PORT: Interrupted\". A second signal exits at once.\n"
         "Exit status: 0 when every port ended with \"Download Completed\", 1 when a board\n"
         "did not, 2 for a usage error or an image or log file that cannot be used, 3\n"
         "when a port could not be opened (and no board failed otherwise), 128 + the\n"
         "signal's number when interrupted (130 for Ctrl-C, 143 for SIGTERM, 129 for\n"
         "SIGHUP).\n"
         "\n" +
         SpNetPortUsage();
}

TTwFlashParseResult ParseFlasherArguments(const std::vector<std::string>& Args,
                                          TTwFlasherOptions& Options, std::string& Error) {
  TSpToolArgs Parser;
  Parser.AddFlag("--help", {"-h"});
  Parser.AddFlag("--version", {"-V"});
  Parser.AddFlag("--list");
  Parser.AddValue("--port", {"-p"});
  Parser.AddValue("--ports-file");
  Parser.AddValue("--connect-timeout");
  Parser.AddValue("--log");
  Parser.AddFlag("--json");
  Parser.AddFlag("--quiet", {"-q"});
  Parser.AddFlag("--verbose", {"-v"});
  if (!Parser.Parse(Args, Error)) {
    return fpError;
  }
  // Help and version are answered before the checks below, so they need neither a port nor an
  // image. They do not excuse arguments that the parser itself refuses.
  if (Parser.Has("--help")) {
    return fpHelp;
  }
  if (Parser.Has("--version")) {
    return fpVersion;
  }
  Options.List = Parser.Has("--list");
  Options.Json = Parser.Has("--json");
  // A listing takes no port and no image, so it leaves before those are demanded. Json has to be
  // read above this return because FlasherPortList uses it.
  if (Options.List) {
    return fpRun;
  }
  if (Parser.Has("--quiet") && Parser.Has("--verbose")) {
    Error = "--quiet and --verbose exclude each other";
    return fpError;
  }
  Options.Verbosity = Parser.Has("--quiet")     ? vbQuiet
                      : Parser.Has("--verbose") ? vbVerbose
                                                : vbNormal;
  Options.Json = Parser.Has("--json");
  Options.LogPath = Parser.Value("--log");
  // main takes an empty LogPath to mean that no log is wanted. Without this check, an empty name
  // given to --log would run the whole update and silently keep no records.
  if (Parser.Has("--log") && Options.LogPath.empty()) {
    Error = "--log needs a file name";
    return fpError;
  }
  if (!SpConnectTimeoutValue(Parser.Has("--connect-timeout"), Parser.Value("--connect-timeout"),
                             Options.ConnectTimeoutMs, Error)) {
    return fpError;
  }
  Options.Ports = Parser.Values("--port");
  // The ports files add to the list that already holds the --port values, so the emptiness check
  // has to wait until they are read.
  for (const std::string& File : Parser.Values("--ports-file")) {
    if (!SpReadPortsFile(File, Options.Ports, Error)) {
      return fpError;
    }
  }
  if (Options.Ports.empty()) {
    Error = Parser.Has("--ports-file") ? "the ports file names no port" : "no --port given";
    return fpError;
  }
  const auto& Files = Parser.Positional();
  if (Files.size() != 1) {
    Error = Files.empty() ? "no image file given" : "more than one image file given";
    return fpError;
  }
  Options.FilePath = Files[0];
  return fpRun;
}

std::string FlasherPortList(bool Json) {
  std::string Text;
  for (const TTwPortDetails& Port : ListPortDetails()) {
    // PortDetailsText ends its lines itself; the JSON object comes without a line end and gets it
    // here.
    Text += Json ? PortDetailsJson(Port) + "\n" : PortDetailsText(Port);
  }
  return Text;
}

bool LoadFlashImage(const std::string& Path, TTwFlashImage& Image, std::string& Error) {
  Image.Path = Path;
  // Size is set by the check, and Path already before it, so Image can be partly filled when this
  // function returns false. It is usable only after true.
  if (!SpCheckInputFile(Path, false, Image.Size, Error)) {
    return false;
  }
  // The records name the file that was read, wherever the run was started from
  // and whatever link led to it.
  std::error_code Ec;
  if (const auto Real = std::filesystem::canonical(SpFsPath(Path), Ec); !Ec) {
    Image.Path = SpUtf8Path(Real);
  }
  // An empty digest is the sign of a failed read. The hash is taken from Path as given, while
  // Image.Path may by now hold the resolved name; if resolving failed, it still holds the given
  // one.
  Image.Sha256 = TTwSha256::HexOfFile(Path);
  if (Image.Sha256.empty()) {
    Error = "cannot read " + Path + ": reading it failed";
    return false;
  }
  return true;
}

TTwFlasher::TTwFlasher(const TTwFlasherOptions& Options, const TTwFlashImage& Image,
                       TTwFlashDisplay& Display, std::FILE* Log)
    : FOptions(Options), FImage(Image), FDisplay(Display), FLog(Log) {
  for (const std::string& Port : Options.Ports) {
    const std::string SendPath = PrivateCopy(Options.FilePath);
    auto Board = std::make_unique<TBoard>();
    Board->Sequence = std::make_unique<TTwFlashSequence>(Port, Options.FilePath, SendPath);
    Board->Sequence->SpCommPort.ConnectTimeoutMs = Options.ConnectTimeoutMs;
    Board->Index = FDisplay.AddPort(Port);
    Board->Record.Port = Port;
    std::string Ignored;
    // The device is looked up for the record alone, so a failure here is dropped; a port that
    // cannot be opened reports its own error when the sequence starts.
    SpResolvePortName(Port, Board->Record.Device, Ignored);
    Board->Record.Image = Image.Path;
    Board->Record.Size = Image.Size;
    Board->Record.Sha256 = Image.Sha256;
    // The callbacks keep this raw pointer. It stays valid when FBoards grows, because the vector
    // moves the unique_ptrs and not the boards they own.
    TBoard* B = Board.get();
    B->Sequence->OnStatus = [this, B](TTwFlashSequence*, const std::string& Text) {
      BoardStatus(*B, Text);
    };
    B->Sequence->OnProgress = [this, B](TTwFlashSequence*, int32_t Bytes, int32_t Size) {
      FDisplay.Progress(B->Index, Bytes, Size);
    };
    B->Sequence->OnFinished = [this, B](TTwFlashSequence*) { BoardFinished(*B); };
    // A lost line ends that port's sequence at once.
    B->LineWatch = std::make_unique<TTwLineWatch>();
    B->LineWatch->SetComm(&B->Sequence->SpCommPort);
    B->LineWatch->OnLineLost = [Seq = B->Sequence.get()](TObject*) { Seq->LineLost(); };
    FBoards.push_back(std::move(Board));
  }
}

TTwFlasher::~TTwFlasher() {
  // The boards go before the folders, since their engines send the files kept there and may still
  // hold them open. A folder that cannot be removed is left behind: Ec takes the error instead of
  // an exception leaving the destructor.
  FBoards.clear();
  for (const std::string& Folder : FCopyFolders) {
    std::error_code Ec;
    std::filesystem::remove_all(SpFsPath(Folder), Ec);
  }
}

std::string TTwFlasher::PrivateCopy(const std::string& FilePath) {
  // A folder of our own: create_directory is false for a name that exists.
  const std::filesystem::path TempFolder = std::filesystem::temp_directory_path();
  std::random_device Seed;
  std::mt19937_64 Random(Seed());
  std::string Template;
  // A name that is already taken or a folder that cannot be created both just lead to another
  // random name, so an unwritable temporary folder shows only after 100 attempts, as the exception
  // below.
  for (int Attempt = 0; Attempt < 100 && Template.empty(); ++Attempt) {
    const std::filesystem::path Candidate = TempFolder / ("twr52flash-" + std::to_string(Random()));
    std::error_code Ec;
    if (std::filesystem::create_directory(Candidate, Ec)) {
      Template = SpUtf8Path(Candidate);
    }
  }
  if (Template.empty()) {
    throw std::runtime_error("cannot create a folder in " + SpUtf8Path(TempFolder));
  }
  FCopyFolders.push_back(Template);
  // The copy keeps the file name of the image. Copies for several ports do not collide because
  // each call has made a new folder.
  const std::filesystem::path Copy = SpFsPath(Template) / SpFsPath(FilePath).filename();
  std::error_code Ec;
  std::filesystem::copy_file(SpFsPath(FilePath), Copy, Ec);
  if (Ec) {
    throw std::runtime_error("cannot copy " + FilePath + ": " + Ec.message());
  }
  return SpUtf8Path(Copy);
}

void TTwFlasher::BoardStatus(TBoard& Board, const std::string& Text) {
  // Starting is true only during the call to the sequence's Start, so this holds back the texts of
  // a failed open and nothing that comes later.
  if (Board.Starting && Board.Sequence->OpenFailed()) {
    return; // the port would not open: the result line says it, once
  }
  int Code = 0, Count = 0;
  if (ParseCountedError(Text, Code, Count)) {
    // The engine sends the block again: not a failure, say so.
    FDisplay.Status(Board.Index, Text + ": " + TransferCodeMeaning(Code) + ", retrying");
    return;
  }
  // When results and status texts share a terminal, an outcome such as "Download Error (-4)" would
  // appear twice, here and in the result line. Verbose mode keeps both, and so does output that
  // goes to different places.
  if (FDisplay.Options().ResultsOnSameTerminal && FDisplay.Options().Verbosity != vbVerbose &&
      IsOutcomeText(Text)) {
    return;
  }
  FDisplay.Status(Board.Index, Text);
}

// Called through OnFinished, possibly while the sequence's Start is still running if the port did
// not open. It must therefore rely on nothing that TTwFlasher::Start sets after that call.
void TTwFlasher::BoardFinished(TBoard& Board) {
  TTwFlashRecord& R = Board.Record;
  const TTwFlashSequence& S = *Board.Sequence;
  // The steady clock keeps the duration right even if the system time is changed during the
  // transfer.
  R.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - Board.Started)
                     .count();
  R.Ok = S.Succeeded();
  R.Result = S.ResultText();
  // Whether the board answered at all: the sequence never waits for a reply,
  // but a port that never gave a byte back points at the port or the cable.
  R.Replied = S.Sequence.BytesReceived() > 0;
  R.Retried = S.Sequence.ErrorsCounted();
  if (R.Ok) {
    R.Code = 0;
  } else if (S.Sequence.ExitCode() != 0) {
    R.Code = S.Sequence.ExitCode(); // -3 after the watchdog or an interrupt cancelled it
  }
  // This asks whether a code is set, not whether it is nonzero: success sets 0 and gets a meaning
  // too. A run that failed without an exit code leaves it unset and has no meaning.
  if (R.Code) {
    R.Meaning = TransferCodeMeaning(*R.Code);
  }
  // A run whose end was already decided when the signal came keeps its result.
  if (Board.Interrupted && S.Sequence.Cancelled() && !R.Ok) {
    R.Result = "Interrupted";
  }
  std::string Line;
  if (S.OpenFailed()) {
    // The port's own message, word for word, then what to do about it.
    Line = R.Result;
    R.Hint = SpPortOpenHint(S.Port(), S.OpenErrorCode());
  } else {
    // An interrupted board may simply have had no time to answer, so its silence is not blamed on
    // the port or the cable.
    if (!R.Ok && !R.Replied && !Board.Interrupted) {
      R.Hint = KNoReplyHint;
    } else if (!R.Ok && R.Code && !S.SpYModemPort.FailureText().empty()) {
      // What the code alone does not say: the port's message behind a -5.
      R.Hint = SpPrintableText(S.SpYModemPort.FailureText());
    }
    Line = FlashRecordResultLine(R);
  }
  R.Finished = true;
  // The record is copied, so it has to be complete by now; a field set in R after this would be
  // missing from Records().
  FRecords.push_back(R);
  if (FOptions.Json) {
    // The display gets its Result call in both modes; here the text is empty because the JSON
    // object goes out through ResultText instead.
    FDisplay.Result(Board.Index, "");
    FDisplay.ResultText(FlashRecordJson(R));
  } else {
    FDisplay.Result(Board.Index, Line);
  }
  if (S.OpenFailed() && !R.Hint.empty()) {
    FDisplay.PortNote(Board.Index, R.Hint);
  }
  if (FLog) {
    std::fprintf(FLog, "%s\n", FlashRecordLogLine(R).c_str());
    // Flushed per board, so the line is already written if a second signal ends the process
    // through _Exit, which need not write out buffered output.
    std::fflush(FLog);
  }
}

void TTwFlasher::Start() {
  for (auto& Board : FBoards) {
    // The start times and Starting are set before the sequence starts, because an open failure
    // finishes at once and BoardStatus and BoardFinished then read them inside that call.
    Board->Started = std::chrono::steady_clock::now();
    Board->Record.Time = SpIsoTimeNow();
    Board->Starting = true;
    Board->Sequence->Start();
    Board->Starting = false;
  }
}

void TTwFlasher::Interrupt(int Signal) {
  // The first signal decides the exit status; a later one neither replaces it nor cancels again.
  if (FSignal != 0) {
    return;
  }
  FSignal = Signal;
  for (auto& Board : FBoards) {
    if (!Board->Sequence->Finished()) {
      // Before "D" the port closes now; after it the transfer is cancelled and
      // the board still gets its "X", then the close.
      Board->Interrupted = true;
      // Interrupted is set before this call because Cancel can end the sequence at once, and
      // BoardFinished reads the flag to choose the result and the hint.
      Board->Sequence->Sequence.Cancel();
    }
  }
}

bool TTwFlasher::Finished() const {
  for (const auto& Board : FBoards) {
    if (!Board->Sequence->Finished()) {
      return false;
    }
  }
  return true;
}

// The order of precedence is signal, failed board, unopened port, success. SIGINT (2) gives 128 +
// 2 = 130 even if the boards had completed. Without a signal, one unopened port beside a board
// that ended with -4 gives 1, and beside completed boards 3.
int TTwFlasher::ExitStatus() const {
  bool PortFailed = false;
  for (const auto& Board : FBoards) {
    if (FSignal != 0) {
      return fxSignalBase + FSignal;
    }
    if (Board->Sequence->OpenFailed()) {
      // Only noted, not returned, since a board further on may have failed after opening its port,
      // and that outranks this.
      PortFailed = true;
    } else if (!Board->Sequence->Succeeded()) {
      return fxFailed;
    }
  }
  return PortFailed ? fxPortFailed : fxCompleted;
}

int TTwFlasher::Run(TSpEventLoop& Loop) {
  FDisplay.Note("image " + FImage.Path + ": " + std::to_string(FImage.Size) + " bytes, SHA-256 " +
                FImage.Sha256);
  Start();
  // Each sequence ends by itself: every step and the watchdog are timed.
  while (!Loop.RunUntil([this] { return Finished(); }, INT_MAX)) {
  }
  FDisplay.Close();
  // The summary in the order the ports were given.
  std::vector<TTwFlashRecord> InPortOrder;
  // FRecords holds the records in the order the boards ended, so they are collected from the
  // boards again.
  for (const auto& Board : FBoards) {
    InPortOrder.push_back(Board->Record);
  }
  FDisplay.Note(FlashSummary(InPortOrder));
  return ExitStatus();
}
