// What twr52flash keeps of each board's run: one record per board, written as a
// line of the --log file (tab-separated) or as a JSON object (--json), so that a
// line controller can tell which board got which image and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TTwFlashRecord {
  std::string Time;   // the start of the board's run, ISO 8601 UTC
  std::string Port;   // as given to --port
  std::string Device; // the device it opened; empty when it names none
  std::string Image;  // FILE's absolute path, symbolic links resolved
  int64_t Size = 0;
  std::string Sha256;
  bool Ok = false;             // "Download Completed"
  std::string Result;          // the window's text: "Download Error (-4)", "Interrupted"
  std::optional<int32_t> Code; // the transfer's exit code; none when no transfer ran
  std::string Meaning;         // the code's meaning ("cancelled by the peer")
  std::string Hint;            // what to check, when the result says more than its code
  int64_t DurationMs = 0;      // from the port's opening to its close
  int32_t Retried = 0;         // blocks sent again after a counted error
  bool Replied = false;        // any byte at all came back from the port
  bool Finished = false;       // the run is over (a summary counts only these)
};

// "TIME PORT DEVICE IMAGE SIZE SHA256 RESULT CODE MEANING DURATION_MS RETRIED HINT",
// separated by tabs; "-" for an empty field; tabs and line breaks inside a field
// become spaces.
std::string FlashRecordLogLine(const TTwFlashRecord& Record);
// The line that names those columns, first in a new log.
std::string FlashRecordLogHeader();
// One JSON object on one line.
std::string FlashRecordJson(const TTwFlashRecord& Record);
// The result line's text after "PORT: ": the result, the code's meaning and the
// hint ("Download Error (-4): cancelled by the peer").
std::string FlashRecordResultLine(const TTwFlashRecord& Record);
// "3 of 4 boards updated; failed: COM4 (Download Timeout)".
std::string FlashSummary(const std::vector<TTwFlashRecord>& Records);
// Text as a JSON string, quotes included. Valid UTF-8 is kept; a byte that is not
// part of it becomes \u00XX of its value (as if it were Latin-1), so the output
// is always valid UTF-8 and valid JSON.
std::string SpJsonString(const std::string& Text);
