// The libFuzzer entry point (built with -fsanitize=fuzzer; TWR52_SANITIZE=fuzzer).
#include "SenderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return TwFuzzSenderOneInput(Data, Size);
}
