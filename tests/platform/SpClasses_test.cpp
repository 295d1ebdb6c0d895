/*
 * Pins down case-blind text order, the list sort that follows the same order, the punctuation of
 * displayed messages, and where exceptions leaving an event handler end up. The last two tests
 * share one installed handler, so both leave it cleared.
 */
#include "SpClasses.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

TEST(CompareText, IgnoresCaseOfLettersOnly) {
  EXPECT_EQ(CompareText("com3", "COM3"), 0);
  // Digits are compared as characters, not as numbers: '1' sorts before '3'.
  EXPECT_LT(CompareText("COM10", "COM3"), 0);
  EXPECT_LT(CompareText("COM1", "COM10"), 0);
  EXPECT_GT(CompareText("COM3", "com10"), 0);
  // '_' lies between 'Z' and 'a'; upper-casing puts it after every letter.
  EXPECT_GT(CompareText("_", "z"), 0);
  EXPECT_LT(CompareText("", "A"), 0);
}

TEST(TStringList, SortsAscendingCharacterByCharacterAndStable) {
  TStringList List;
  for (const char* S : {"COM3", "com1", "COM10", "COM2", "COM1", "COM20"})
    List.Add(S);
  List.Sort();
  // "com1" and "COM1" compare equal, so they keep the order they were added in.
  const std::vector<std::string> Expected{"com1", "COM1", "COM10", "COM2", "COM20", "COM3"};
  EXPECT_EQ(List.Items(), Expected);
}

TEST(ExceptionMessageForDisplay, AddsFullStopAfterCharactersSortingAfterIt) {
  struct TCase {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"Port busy", "Port busy."}, {"Done.", "Done."},   {"Really?", "Really?."},
      {"Oops!", "Oops!"},          {"(COM3)", "(COM3)"}, {"", ""},
      {"A, B,", "A, B,"},          {"Wait -", "Wait -"}, {"Path /", "Path /."},
  };
  // The last character decides: '?' (0x3F) and '/' (0x2F) sort after '.' (0x2E), while ')' and '-'
  // sort before it.
  for (const TCase& C : Cases)
    EXPECT_EQ(ExceptionMessageForDisplay(C.In), C.Out) << C.In;
}

TEST(HandleApplicationException, GoesToInstalledHandler) {
  std::string Seen;
  SetApplicationExceptionHandler([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& X) {
      Seen = X.what();
    }
  });
  CallEventHandler([] { throw std::runtime_error("boom"); });
  // The handler holds a reference to the local Seen, so it must go before the test returns.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(Seen, "boom");
}

TEST(HandleApplicationException, WithoutHandlerPrintsMessageToStandardError) {
  SetApplicationExceptionHandler(nullptr);
  testing::internal::CaptureStderr();
  CallEventHandler([] { throw std::runtime_error("Port vanished"); });
  // An int carries no what(), so the fallback text is printed.
  CallEventHandler([] { throw 42; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port vanished.\nUnknown error.\n");
}
