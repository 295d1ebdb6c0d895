/*
 * Turns the records of board runs into text: a tab-separated log line with its header, a JSON
 * object, a result line and a summary over several boards. The functions keep no state and write
 * no files; they only build strings from what they are given. Missing values and special
 * characters are handled per format, by one pair of helpers for JSON and one helper for the log.
 */
#include "TwFlashRecord.h"

#include "SpToolText.h"

#include <cstdio>

namespace {
// The result is never empty, which FlashRecordLogLine depends on for its separators.
std::string LogField(const std::string& Text) {
  if (Text.empty()) {
    return "-";
  }
  std::string Field = Text;
  for (char& C : Field) {
    if (C == '\t' || C == '\n' || C == '\r') {
      C = ' ';
    }
  }
  return Field;
}

// For fields where empty means "no value"; the fields passed straight to SpJsonString give ""
// instead.
std::string JsonOptionalString(const std::string& Text) {
  return Text.empty() ? "null" : SpJsonString(Text);
}
} // namespace

std::string SpJsonString(const std::string& Text) {
  std::string Out = "\"";
  for (size_t At = 0; At < Text.size(); ++At) {
    const char C = Text[At];
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and fail the test
    // against 0x80.
    const auto U = static_cast<unsigned char>(C);
    if (U >= 0x80) {
      uint32_t CodePoint = 0;
      if (const size_t Length = SpUtf8Sequence(Text, At, CodePoint); Length > 0) {
        Out.append(Text, At, Length);
        // The loop adds one itself, so a three-byte sequence moves At on by two here.
        At += Length - 1;
      } else {
        // Not UTF-8 (a Latin-1 file name, a cut sequence): the byte as the code
        // point of the same value, so the line stays valid JSON and says which.
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "\\u%04x", U);
        Out += Buf;
      }
      continue;
    }
    switch (C) {
    case '"':
      Out += "\\\"";
      break;
    case '\\':
      Out += "\\\\";
      break;
    case '\n':
      Out += "\\n";
      break;
    case '\r':
      Out += "\\r";
      break;
    case '\t':
      Out += "\\t";
      break;
    default:
      if (U < 0x20) {
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "\\u%04x", U);
        Out += Buf;
      } else {
        Out += C;
      }
    }
  }
  return Out + "\"";
}

std::string FlashRecordLogHeader() {
  return "TIME\tPORT\tDEVICE\tIMAGE\tSIZE\tSHA256\tRESULT\tCODE\tMEANING\tDURATION_MS\tRETRIED\t"
         "HINT";
}

std::string FlashRecordLogLine(const TTwFlashRecord& R) {
  // The order must match FlashRecordLogHeader, column for column. A missing code ends up as "-",
  // while a code of 0 is written as "0".
  const std::string Fields[] = {R.Time,
                                R.Port,
                                R.Device,
                                R.Image,
                                std::to_string(R.Size),
                                R.Sha256,
                                R.Result,
                                R.Code ? std::to_string(*R.Code) : "",
                                R.Meaning,
                                std::to_string(R.DurationMs),
                                std::to_string(R.Retried),
                                R.Hint};
  std::string Line;
  for (const std::string& F : Fields) {
    // An empty Line means the first field. This holds even for an empty Time, which LogField has
    // turned into "-".
    if (!Line.empty()) {
      Line += '\t';
    }
    Line += LogField(F);
  }
  return Line;
}

std::string FlashRecordJson(const TTwFlashRecord& R) {
  // Unlike the log line, the object also carries ok and replied. A code of null means there was
  // none, which differs from 0.
  return "{\"time\":" + SpJsonString(R.Time) + ",\"port\":" + SpJsonString(R.Port) +
         ",\"device\":" + JsonOptionalString(R.Device) + ",\"image\":" + SpJsonString(R.Image) +
         ",\"size\":" + std::to_string(R.Size) + ",\"sha256\":" + SpJsonString(R.Sha256) +
         ",\"ok\":" + (R.Ok ? "true" : "false") + ",\"result\":" + SpJsonString(R.Result) +
         ",\"code\":" + (R.Code ? std::to_string(*R.Code) : "null") +
         ",\"meaning\":" + JsonOptionalString(R.Meaning) +
         ",\"hint\":" + JsonOptionalString(R.Hint) +
         ",\"duration_ms\":" + std::to_string(R.DurationMs) +
         ",\"retried\":" + std::to_string(R.Retried) +
         ",\"replied\":" + (R.Replied ? "true" : "false") + "}";
}

std::string FlashRecordResultLine(const TTwFlashRecord& R) {
  std::string Line = R.Result;
  // "Download Error (-4)" names a code: say what it means. The others say it.
  if (R.Code && R.Result.rfind("Download Error (", 0) == 0 && !R.Meaning.empty()) {
    // The search from position 0 can match only at the start, so just results that begin with this
    // text get the meaning added.
    Line += ": " + R.Meaning;
  }
  if (!R.Hint.empty()) {
    Line += ": " + R.Hint;
  }
  return Line;
}

std::string FlashSummary(const std::vector<TTwFlashRecord>& Records) {
  size_t Updated = 0;
  std::string Failed;
  for (const TTwFlashRecord& R : Records) {
    // An unfinished run is in neither group but still in the total: of four records with two
    // updated, one failed and one unfinished, the text says "2 of 4 boards updated" and names one
    // failure.
    if (!R.Finished) {
      continue;
    }
    if (R.Ok) {
      ++Updated;
      continue;
    }
    Failed += (Failed.empty() ? "" : ", ") + R.Port + " (" + R.Result + ")";
  }
  std::string Text = std::to_string(Updated) + " of " + std::to_string(Records.size()) +
                     (Records.size() == 1 ? " board" : " boards") + " updated";
  if (!Failed.empty()) {
    Text += "; failed: " + Failed;
  }
  return Text;
}
