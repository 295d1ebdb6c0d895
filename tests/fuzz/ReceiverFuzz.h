// The receiving engine against arbitrary bytes from the line. Input[0] chooses the
// receiver's settings (bit 0: Strict, bit 1: Recovery, bit 2: YModem-G); the rest
// is what a sender put on the line. The engine runs on its own worker, as in the
// tools, with the bytes handed to it the way a port hands them (DataReceived, no
// port needed), in a fresh folder next to a file it must not touch.
//
// After the run, abort() (a finding for libFuzzer) when: anything was written
// outside the target folder, an existing file changed, or the run ended with 0
// while a stored file is not what a well-formed sender of those frames meant.
#pragma once

#include <cstddef>
#include <cstdint>

int TwFuzzReceiverOneInput(const uint8_t* Data, size_t Size);
