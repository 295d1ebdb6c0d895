#include "TwYModemTool.h"

#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"
#include "SpToolArgs.h"
#include "SpToolClock.h"
#include "SpToolFile.h"
#include "SpToolPort.h"
#include "SpToolPortHint.h"
#include "SpToolProgress.h"
#include "SpToolText.h"
#include "TwLineWatch.h"
#include "TwSignalWatcher.h"
#include "TwVersion.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {
// esPortFailed is twr52flash's status for a port that cannot be opened too.
enum TExitStatus {
  esSuccess = 0,
  esTransferFailed = 1,
  esUsage = 2,
  esPortFailed = 3,
  esSignalBase = 128, // interrupted: 128 + the signal's number, as a shell reports it
};
// Long enough for the driver to send a full queue at the line rate.
const int KDrainMs = 2000;

std::string ErrorText(int32_t Code) {
  return std::to_string(Code) + " (" + TransferCodeMeaning(Code) + ")";
}
} // namespace

std::string YModemToolUsage() {
  return "Usage: twr52ymodem send --port PORT [options] FILE...\n"
         "  or:  twr52ymodem receive --port PORT [--dir DIR] [--ymodem-g] [options]\n"
         "\n"
         "Sends FILE... as one YModem batch, or receives one batch into DIR (default:\n"
         "the current folder; a name that exists gets the next free name, name-1.ext,\n"
         "name-2.ext, ...). Each file arrives as NAME.part and takes its name only\n"
         "once it is whole; one that fails keeps the .part name. The line runs at\n"
         "115200 bit/s, 8N1, no flow control.\n"
         "Before the port is opened, every FILE must be a readable regular file (it may\n"
         "be empty), and DIR a folder this user can write in; a DIR that does not exist\n"
         "is created, with any missing folders above it.\n"
         "\n"
         "  -p, --port PORT    COMn from the port list, a device path such as\n"
         "                     /dev/ttyUSB0 or a pseudo-terminal /dev/pts/N, or\n"
         "                     rfc2217://HOST:PORT or socket://HOST:PORT (below)\n"
         "  --connect-timeout S  seconds a network port may take to connect and set\n"
         "                     up its line (default 5)\n"
         "  -d, --dir DIR      receive: the folder for the received files\n"
         "  --ymodem-g         receive: ask for YModem-G streaming (no acknowledgements)\n"
         "  --timeout-ms N     longest wait for one byte (default 5000: half the YModem\n"
         "                     reference's wait, so that a lost reply costs less)\n"
         "  --max-errors N     counted errors in a row on one block that end the\n"
         "                     transfer (default 20, twice the reference's, so that a\n"
         "                     line that damages most blocks still gets through;\n"
         "                     0 or less: never); with\n"
         "                     --no-recovery, counted errors in all\n"
         "  --no-strict        tolerate stray bytes instead of ending the transfer\n"
         "  --no-recovery      receive: do not recover. By default the receiver asks\n"
         "                     again (NAK) after a gap of a second inside a block, a\n"
         "                     time-out before one or a bad block (a frame must\n"
         "                     come whole within --timeout-ms), acknowledges a\n"
         "                     repeated block again, counted (its ACK\n"
         "                     was lost) and skips stray bytes before a frame (each\n"
         "                     counted; with --no-strict each run once), as YModem\n"
         "                     receivers usually do; the sender always skips stray\n"
         "                     replies. With --no-recovery a time-out waits on and a\n"
         "                     repeated block or a stray byte ends the transfer\n"
         "  -q, --quiet        no progress: only errors, the exit code line and the\n"
         "                     received paths\n"
         "  -v, --verbose      a time stamp (UTC) before every message\n"
         "  -h, --help         this text\n"
         "  -V, --version      print the version and the commit it was built from\n"
         "\n"
         "Progress goes to standard error (a bar on a terminal, plain lines otherwise),\n"
         "the paths of received files to standard output. The last line names the\n"
         "transfer's exit code, e.g. \"exit code -4 (cancelled by the peer)\".\n"
         "Exit status: 0 when the code is 0, 1 for any other code, 2 for wrong usage, a\n"
         "FILE that cannot be read or a DIR that cannot be used, 3 for a port that\n"
         "cannot be opened, 128 + the signal's number when interrupted (130 for Ctrl-C).\n"
         "Ctrl-C (or SIGTERM, SIGHUP) cancels the transfer, and the peer gets the\n"
         "cancel sequence; a second one exits at once.\n"
         "\n"
         "send: a reply counts only when it came after the frame it answers; the data\n"
         "must be the size the header announced (a file changed while sent: -17). A\n"
         "receiver that leaves the end of the batch unacknowledged (rb flushes that\n"
         "ACK away) still gives 0, with a note, when every reply before came in step.\n"
         "A silent peer ends the transfer after --max-errors time-outs of --timeout-ms:\n"
         "within about 100 s with the defaults. A lost line (the device unplugged, the\n"
         "other end closed) cancels it at once, with \"the line was lost\".\n"
         "The port closes as soon as the last reply has left, without the window's\n"
         "300 ms pause after closing.\n"
         "\n" +
         SpNetPortUsage();
}

int RunYModemTool(const std::vector<std::string>& Args, std::FILE* Out, std::FILE* Err) {
  TSpToolArgs Options;
  Options.AddValue("--port", {"-p"});
  Options.AddValue("--dir", {"-d"});
  Options.AddFlag("--ymodem-g");
  Options.AddValue("--timeout-ms");
  Options.AddValue("--connect-timeout");
  Options.AddValue("--max-errors");
  Options.AddFlag("--no-strict");
  Options.AddFlag("--no-recovery");
  Options.AddFlag("--quiet", {"-q"});
  Options.AddFlag("--verbose", {"-v"});
  Options.AddFlag("--help", {"-h"});
  Options.AddFlag("--version", {"-V"});
  std::string Error;
  const auto Usage = [Err](const std::string& Text) {
    return SpUsageError("twr52ymodem", Text, Err);
  };
  if (!Options.Parse(Args, Error))
    return Usage(Error);
  if (Options.Has("--help")) {
    std::fputs(YModemToolUsage().c_str(), Out);
    return esSuccess;
  }
  if (Options.Has("--version")) {
    std::fputs(VersionText("twr52ymodem").c_str(), Out);
    return esSuccess;
  }
  std::vector<std::string> Rest = Options.Positional();
  if (Rest.empty())
    return Usage("say send or receive");
  if (Rest[0] != "send" && Rest[0] != "receive")
    return Usage("say send or receive, not \"" + SpPrintableText(Rest[0]) + "\"");
  const bool Sending = Rest[0] == "send";
  Rest.erase(Rest.begin());
  // Our own defaults: as long in all as the reference's ten waits of 10 s for
  // a silent peer, but a lost reply is asked for again sooner and a bad line
  // may damage more blocks in a row.
  int TimeoutMs = 5000, MaxErrors = 20;
  if (!Options.IntValue("--timeout-ms", 5000, TimeoutMs, Error) ||
      !Options.IntValue("--max-errors", 20, MaxErrors, Error))
    return Usage(Error);
  if (TimeoutMs < 0)
    return Usage("--timeout-ms must not be negative");
  // Reads that never wait and errors that never end the transfer: it would spin.
  if (TimeoutMs == 0 && MaxErrors <= 0)
    return Usage("--timeout-ms 0 needs a positive --max-errors");
  int ConnectTimeoutMs = 5000;
  if (!SpConnectTimeoutValue(Options.Has("--connect-timeout"), Options.Value("--connect-timeout"),
                             ConnectTimeoutMs, Error))
    return Usage(Error);
  if (!Options.Has("--port"))
    return Usage("--port is missing");
  if (Sending && Rest.empty())
    return Usage("send needs at least one FILE");
  if (!Sending && !Rest.empty())
    return Usage("receive takes no FILE (got \"" + SpPrintableText(Rest[0]) + "\")");
  if (Sending &&
      (Options.Has("--dir") || Options.Has("--ymodem-g") || Options.Has("--no-recovery")))
    return Usage("--dir, --ymodem-g and --no-recovery are for receive");
  if (Options.Has("--quiet") && Options.Has("--verbose"))
    return Usage("--quiet and --verbose exclude each other");
  const TSpVerbosity Verbosity = Options.Has("--quiet")     ? vbQuiet
                                 : Options.Has("--verbose") ? vbVerbose
                                                            : vbNormal;
  // The files and the folder before the port: a wrong name never keeps a peer
  // waiting, and the reason comes in the system's words.
  bool FolderCreated = false;
  if (Sending) {
    for (const auto& F : Rest) {
      int64_t Size = 0;
      // YModem carries empty files; only the flasher refuses an empty image.
      if (!SpCheckInputFile(F, true, Size, Error)) {
        std::fprintf(Err, "twr52ymodem: %s\n", Error.c_str());
        return esUsage;
      }
    }
  } else if (!SpPrepareTargetFolder(Options.Value("--dir", "."), FolderCreated, Error)) {
    std::fprintf(Err, "twr52ymodem: %s\n", Error.c_str());
    return esUsage;
  }

  // Signals first: every thread started later leaves them to the watcher.
  TSpEventLoop Loop;
  std::unique_ptr<TSpYModem> Modem;
  const bool Redraw = SpCanRedraw(Err);
  TSpToolProgress Progress(Err, Redraw, Verbosity);
  if (FolderCreated)
    Progress.Message("created the folder " + Options.Value("--dir"));
  // The first signal cancels the transfer (the peer gets the cancel sequence) and
  // makes the status 128 + its number; a second one ends the process at once.
  std::atomic<int> Signal{0};
  bool CancelSent = false;
  TTwSignalWatcher Signals([&](int Number) {
    int None = 0;
    if (!Signal.compare_exchange_strong(None, Number)) {
      // The bar's line is cleared first, so the shell's prompt does not land in it.
      static const char Text[] = "twr52ymodem: interrupted again: exiting at once\n";
      if (Redraw)
        (void)!::write(::fileno(Err), "\r\033[K", 4);
      (void)!::write(::fileno(Err), Text, sizeof Text - 1);
      std::_Exit(esSignalBase + Number);
    }
    Loop.Post([&] {
      if (Modem && Modem->IsActive() && !CancelSent) {
        CancelSent = true;
        Progress.Message("interrupted: cancelling...");
        Modem->Cancel();
      }
    });
  });

  TSpComm Comm;
  Comm.Baudrate = br115200;
  // The engine would count time-outs on a line that is gone: cancel at once.
  TTwLineWatch LineWatch;
  bool LineLost = false;
  LineWatch.SetComm(&Comm);
  LineWatch.OnLineLost = [&](TObject*) {
    if (!Modem || !Modem->IsActive() || LineLost)
      return;
    LineLost = true;
    Progress.Message("the line was lost: cancelling...");
    Modem->Cancel();
  };
  // Two thread hand-offs less per block than the window's port settings: the
  // worker writes straight to the device, and received data goes from the port's
  // thread to the engine without a detour through this loop.
  Comm.DirectWrite = true;
  Comm.SyncThreads = false;
  // Nothing follows the close but the end of the program: no pause after it.
  Comm.CloseDelayMs = 0;
  Comm.ConnectTimeoutMs = ConnectTimeoutMs;
  if (!SpApplyPortName(Options.Value("--port"), Comm, Error)) {
    std::fprintf(Err, "twr52ymodem: %s\n", Error.c_str());
    return esPortFailed;
  }
  try {
    Comm.Open();
  } catch (const ESpCommError& E) {
    std::fprintf(Err, "twr52ymodem: %s: %s\n", Options.Value("--port").c_str(), E.what());
    if (const std::string Hint = SpPortOpenHint(Options.Value("--port"), E.ErrorCode());
        !Hint.empty())
      std::fprintf(Err, "twr52ymodem: %s: %s\n", Options.Value("--port").c_str(), Hint.c_str());
    return esPortFailed;
  } catch (const std::exception& E) {
    std::fprintf(Err, "twr52ymodem: %s: %s\n", Options.Value("--port").c_str(), E.what());
    return esPortFailed;
  }

  SetApplicationExceptionHandler([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& X) {
      Progress.Message(std::string("twr52ymodem: ") + X.what(), true);
    } catch (...) {
      Progress.Message("twr52ymodem: unknown error", true);
    }
  });

  Modem = std::make_unique<TSpYModem>();
  Modem->SetComm(&Comm);
  Modem->SetMode(Sending ? tmUpload : tmDownload);
  Modem->SetTimeout(TimeoutMs);
  Modem->SetMaxErrors(MaxErrors);
  Modem->SetStrict(!Options.Has("--no-strict"));
  // Our own default: a line with faults is survived rather than waited out.
  Modem->SetRecovery(!Options.Has("--no-recovery"));
  // rb flushes its own last ACK away as it exits: silence after the end of the
  // batch is a success with a note, when every reply before it came in step.
  Modem->SetAcceptUnacknowledgedEnd(true);
  // Its handlers only report, through the locked progress: the blocks need not
  // wait for the UI thread.
  Modem->SetEventsOnWorker(true);
  if (Sending) {
    for (const auto& F : Rest)
      Modem->Files().Add(F);
  } else {
    Modem->SetTargetFolder(Options.Value("--dir"));
    Modem->SetProtocol(Options.Has("--ymodem-g") ? YModemG : YModem);
  }

  int32_t ExitCode = 0;
  Modem->OnFileInfo = [&](TObject*, const std::string& Name, int32_t) {
    // In full: the event's Size stops at 2147483647.
    Progress.Begin((Sending ? "sending " : "receiving ") + SpPrintableText(Name),
                   Modem->FullFileSize());
  };
  Modem->OnPacketEvent = [&](TObject*, int32_t, int32_t Bytes) {
    Progress.Update(static_cast<uint32_t>(Bytes));
  };
  Modem->OnError = [&](TObject*, int32_t Code, int32_t Count) {
    Progress.Message("error " + ErrorText(Code) + ", " + std::to_string(Count) + " so far");
  };
  Modem->OnTransferEnd = [&](TObject*, int32_t Code) {
    ExitCode = Code;
    if (!Modem->FailureText().empty())
      Progress.Message(SpPrintableText(Modem->FailureText()), true);
    Loop.Quit();
  };

  // After the purge of the port: what the peer sends from now on counts.
  Modem->OnTransferStart = [&](TObject*) {
    if (Sending)
      Progress.Message("waiting for the receiver on " + Options.Value("--port") + "...");
    else
      Progress.Message("asking the sender on " + Options.Value("--port") + " to start...");
  };
  Modem->Execute();
  Loop.Run();
  // An interrupted item's bar would stand on the screen as if it were still going.
  if (Signal != 0)
    Progress.Abandon();
  else
    Progress.End();
  if (!Sending)
    for (const auto& F : Modem->Files().Items())
      std::fprintf(Out, "%s\n", SpPrintableText(F).c_str());
  std::fflush(Out);
  // The last reply (the ACK of the closing header, a cancel) may still be queued,
  // and Close drops what is unsent. Then the port: its thread delivers to the
  // component until it is closed.
  Comm.DrainOutput(KDrainMs);
  Comm.Close();
  Modem.reset();
  SetApplicationExceptionHandler(nullptr);
  if (LineLost && ExitCode != 0)
    std::fprintf(Err,
                 "twr52ymodem: %s: the line was lost (the device unplugged or the other end "
                 "closed)\n",
                 Options.Value("--port").c_str());
  if (Verbosity == vbVerbose)
    std::fprintf(Err, "%s ", SpIsoTimeNow().c_str());
  std::fprintf(Err, "exit code %s\n", ErrorText(ExitCode).c_str());
  std::fflush(Err);
  if (Signal != 0)
    return esSignalBase + Signal;
  return ExitCode == 0 ? esSuccess : esTransferFailed;
}
