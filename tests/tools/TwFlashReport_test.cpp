// What twr52flash reports: the records (log line, JSON), the result line and the
// summary, and the progress display at a terminal's width.
#include "TwFlashDisplay.h"
#include "TwFlashRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

// The record the tests below start from: each takes a fresh copy and changes just the fields its
// case is about. Ok and Hint are left at their defaults, which show up as "ok":false and an empty
// hint in the expected texts, so a change of those defaults breaks the comparisons here.
TTwFlashRecord Failed() {
  TTwFlashRecord R;
  R.Time = "2026-12-19T05:33:29.636Z";
  R.Port = "COM3";
  R.Device = "/dev/ttyUSB0";
  R.Image = "fw.bin";
  R.Size = 65536;
  R.Sha256 = "ab12";
  R.Result = "Download Error (-4)";
  R.Code = -4;
  R.Meaning = "cancelled by the peer";
  R.DurationMs = 9607;
  R.Retried = 2;
  R.Replied = true;
  R.Finished = true;
  return R;
}

TEST(TwFlashRecord, LogLineAndJson) {
  TTwFlashRecord R = Failed();
  // The empty Hint becomes "-", so the last column is never blank. Neither Ok nor Replied has a
  // column; only the JSON below carries them.
  EXPECT_EQ(FlashRecordLogLine(R),
            "2026-12-19T05:33:29.636Z\tCOM3\t/dev/ttyUSB0\tfw.bin\t65536\tab12\t"
            "Download Error (-4)\t-4\tcancelled by the peer\t9607\t2\t-");
  // The whole text is compared, so the order of the keys and the lack of spaces count as well as
  // the values.
  EXPECT_EQ(FlashRecordJson(R),
            "{\"time\":\"2026-12-19T05:33:29.636Z\",\"port\":\"COM3\",\"device\":\"/dev/ttyUSB0\","
            "\"image\":\"fw.bin\",\"size\":65536,\"sha256\":\"ab12\",\"ok\":false,"
            "\"result\":\"Download Error (-4)\",\"code\":-4,\"meaning\":\"cancelled by the peer\","
            "\"hint\":null,\"duration_ms\":9607,\"retried\":2,\"replied\":true}");

  // A port that opened nothing: no device, no code; names with tabs, quotes,
  // line breaks and control bytes stay one field, one line.
  TTwFlashRecord Odd = Failed();
  Odd.Device.clear();
  Odd.Code.reset();
  Odd.Meaning.clear();
  Odd.Image = "a\tb\"c\\d\ne\x01.bin";
  Odd.Result = "Can't open\r\nit";
  // In the log a tab, CR or LF turns into one space each, so "\r\n" leaves two. Quotes,
  // backslashes and the byte 0x01 pass unchanged, as they can split neither a field nor a line.
  EXPECT_EQ(FlashRecordLogLine(Odd),
            "2026-12-19T05:33:29.636Z\tCOM3\t-\ta b\"c\\d e\x01.bin\t65536\t"
            "ab12\tCan't open  it\t-\t-\t9607\t2\t-");
  const std::string Json = FlashRecordJson(Odd);
  EXPECT_NE(Json.find("\"device\":null"), std::string::npos);
  EXPECT_NE(Json.find("\"code\":null,\"meaning\":null"), std::string::npos);
  EXPECT_NE(Json.find("\"image\":\"a\\tb\\\"c\\\\d\\ne\\u0001.bin\""), std::string::npos) << Json;
  // The line break in Image must appear only as the escape \n: a raw one would spread the record
  // over two lines.
  EXPECT_EQ(Json.find('\n'), std::string::npos);
}

// JSON output is UTF-8 whatever the names hold: valid sequences pass, every
// other byte becomes \u00XX of its value.
TEST(TwFlashRecord, JsonIsAlwaysValidUtf8) {
  struct {
    std::string Text;
    std::string Json;
  } const Cases[] = {
      {.Text = "fw-\xc3\xa4.bin", .Json = "\"fw-\xc3\xa4.bin\""},    // ä in UTF-8
      {.Text = "\xf0\x9f\x94\xa7", .Json = "\"\xf0\x9f\x94\xa7\""},  // four bytes
      {.Text = "fw-\xe4.bin", .Json = "\"fw-\\u00e4.bin\""},         // ä in Latin-1
      {.Text = "a\xe2\x82", .Json = "\"a\\u00e2\\u0082\""},          // cut short
      {.Text = "\xc0\xaf", .Json = "\"\\u00c0\\u00af\""},            // overlong "/"
      {.Text = "\xed\xa0\x80", .Json = "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
      {.Text = "\xff\x7f\x1b", .Json = "\"\\u00ff\x7f\\u001b\""},
  };
  // Bytes are judged one sequence at a time: in "fw-\xe4.bin" the 0xe4 would need continuation
  // bytes, "." is none, so 0xe4 alone is escaped and "." passes. In the last case 0x7f stays raw,
  // since JSON demands escapes only below 0x20. The expected texts include the enclosing quotes.
  for (const auto& C : Cases) {
    EXPECT_EQ(SpJsonString(C.Text), C.Json) << C.Text;
  }
}

TEST(TwFlashRecord, LogHeaderNamesEveryField) {
  const auto Count = [](const std::string& Line) {
    // Fields are one more than tabs: 11 tabs make 12 columns. This holds for a record line only
    // because tabs inside values are replaced.
    return std::count(Line.begin(), Line.end(), '\t') + 1;
  };
  EXPECT_EQ(FlashRecordLogHeader(), "TIME\tPORT\tDEVICE\tIMAGE\tSIZE\tSHA256\tRESULT\tCODE\t"
                                    "MEANING\tDURATION_MS\tRETRIED\tHINT");
  EXPECT_EQ(Count(FlashRecordLogHeader()), Count(FlashRecordLogLine(Failed())));
}

TEST(TwFlashRecord, ResultLinesAndSummary) {
  struct TCase {
    std::string Result;
    std::optional<int32_t> Code = std::nullopt;
    std::string Meaning = "";
    std::string Hint = "";
    std::string Line;
  };
  const std::vector<TCase> Cases = {
      {.Result = "Download Completed",
       .Code = 0,
       .Meaning = "success",
       .Line = "Download Completed"},
      {.Result = "Download Error (-4)",
       .Code = -4,
       .Meaning = "cancelled by the peer",
       .Line = "Download Error (-4): cancelled by the peer"},
      // The watchdog's cancel says nothing the result does not.
      {.Result = "Download Timeout",
       .Code = -3,
       .Meaning = "transfer cancelled",
       .Line = "Download Timeout"},
      {.Result = "Download Timeout",
       .Code = -3,
       .Meaning = "transfer cancelled",
       .Hint = "no reply from the device: check the port and the cable",
       .Line = "Download Timeout: no reply from the device: check the port and the cable"},
      {.Result = "COM97 is not in the port list.", .Line = "COM97 is not in the port list."},
  };
  for (const TCase& C : Cases) {
    // Ok stays false in every case, even for "Download Completed", so the line is shown to follow
    // from the texts and the code alone. When a hint is set it stands where the meaning would.
    TTwFlashRecord R = Failed();
    R.Result = C.Result;
    R.Code = C.Code;
    R.Meaning = C.Meaning;
    R.Hint = C.Hint;
    EXPECT_EQ(FlashRecordResultLine(R), C.Line);
  }

  // Good still holds the error text and code of Failed(): Ok alone makes it count as updated.
  TTwFlashRecord Good = Failed(), Bad = Failed(), Late = Failed();
  Good.Ok = true;
  Bad.Port = "COM4";
  Bad.Result = "Download Timeout";
  Late.Port = "COM5";
  Late.Finished = false;
  EXPECT_EQ(FlashSummary({Good}), "1 of 1 board updated");
  // Failures are listed in the order of the records, not by port name: COM4 comes before COM3.
  EXPECT_EQ(FlashSummary({Good, Good, Bad, Failed()}),
            "2 of 4 boards updated; failed: COM4 (Download Timeout), COM3 (Download Error (-4))");
  // An unfinished record counts in the total but is not named as failed. The plural follows the
  // total, hence "1 of 2 boards" but "1 of 1 board".
  EXPECT_EQ(FlashSummary({Good, Late}), "1 of 2 boards updated");
}

// The progress display, as drawn on a terminal of a given width, with a clock
// of the test's own.
class TwFlashDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    Out = std::tmpfile();
    ASSERT_NE(Out, nullptr);
  }
  void TearDown() override { std::fclose(Out); }
  // Ports are named from COM3 up, and the index passed to Progress and Result is the order of
  // AddPort. The clock is read through this at each call, so advancing Clock moves the display's
  // time without sleeping. The display is handed Out and this, so it must not outlive the fixture.
  std::unique_ptr<TTwFlashDisplay> Make(int Columns, int Ports) {
    TTwFlashDisplayOptions O;
    O.Terminal = true;
    O.Columns = Columns;
    auto D = std::make_unique<TTwFlashDisplay>(Out, Out, O);
    D->Now = [this] { return Clock; };
    for (int I = 0; I < Ports; ++I) {
      D->AddPort("COM" + std::to_string(3 + I));
    }
    return D;
  }
  std::FILE* Out = nullptr;
  TTwFlashDisplay::TClock::time_point Clock{};
};

TEST_F(TwFlashDisplayTest, FitsTheTerminalsWidth) {
  struct TCase {
    int Columns;
    int Ports;
    size_t Lines;
  };
  // Ports share one line if all fit, otherwise each gets its own: four ports need four lines at
  // 100 columns but one at 200.
  const std::vector<TCase> Cases = {
      {.Columns = 80, .Ports = 1, .Lines = 1},  {.Columns = 100, .Ports = 2, .Lines = 1},
      {.Columns = 100, .Ports = 4, .Lines = 4}, {.Columns = 200, .Ports = 4, .Lines = 1},
      {.Columns = 40, .Ports = 2, .Lines = 2},  {.Columns = 20, .Ports = 1, .Lines = 1},
  };
  for (const TCase& C : Cases) {
    auto D = Make(C.Columns, C.Ports);
    for (int I = 0; I < C.Ports; ++I) {
      D->Progress(I, 0, 65536);
    }
    // Time has to pass between the two reports, or there is no rate to work out.
    Clock += std::chrono::seconds(2);
    for (int I = 0; I < C.Ports; ++I) {
      // Gives 16384, 32768, 49152 and 65536, that is 25 to 100 %. The modulus is one above the
      // size, so that the fourth port reaches the full size instead of wrapping to 0.
      D->Progress(I, 16384 * (I + 1) % 65537, 65536);
    }
    const auto Lines = D->ProgressLines();
    EXPECT_EQ(Lines.size(), C.Lines) << C.Columns << " columns, " << C.Ports << " ports";
    for (const auto& L : Lines) {
      // A line stays short of the last column: at most 39 characters on 40 columns. The floor of
      // 21 lets the 20-column case use all 20.
      EXPECT_LT(static_cast<int>(L.size()), std::max(C.Columns, 21)) << L;
      EXPECT_EQ(L.rfind("COM", 0), 0u) << L;
    }
  }
}

TEST_F(TwFlashDisplayTest, RateAndTimeLeft) {
  auto D = Make(80, 1);
  D->Progress(0, 0, 65536); // the file announced: the clock starts
  // No time has passed since the start, so no rate may be shown yet.
  EXPECT_EQ(D->ProgressLines()[0].find("KiB/s"), std::string::npos);
  Clock += std::chrono::seconds(2);
  D->Progress(0, 16384, 65536); // 8 KiB/s, 48 KiB to go: 6 s
  const std::string Line = D->ProgressLines()[0];
  EXPECT_NE(Line.find(" 25% "), std::string::npos) << Line;
  EXPECT_NE(Line.find("   8.0 KiB/s   0:06 left"), std::string::npos) << "[" << Line << "]";
  // All sent: the rate of the whole image, standing still while the end comes.
  Clock += std::chrono::seconds(2);
  D->Progress(0, 65536, 65536);
  Clock += std::chrono::seconds(3);
  // 65536 bytes in 4 s are 16 KiB/s. Were the 3 s of waiting counted too, the rate would have sunk
  // to about 9.1.
  EXPECT_NE(D->ProgressLines()[0].find("100%   16.0 KiB/s      done"), std::string::npos)
      << D->ProgressLines()[0];
  D->Result(0, "Download Completed");
  EXPECT_EQ(D->ProgressLines()[0].find("left"), std::string::npos);
}

} // namespace
