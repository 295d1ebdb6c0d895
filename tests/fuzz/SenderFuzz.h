// The sending engine against a receiver whose every reply comes from the fuzz
// input: right, doubled, lost (before or after the receiver took the frame),
// delayed, a NAK, a stray byte, a start request, a cancel. The receiver is honest about one thing:
// its ACK of a block means it stored that block (in order, once), its ACK of an EOT that the file
// ended, its ACK of the end-of-batch block that the batch did. Input[0] chooses the sender's
// settings (bit 0: Strict, bit 1: Recovery, bit 2: AcceptUnacknowledgedEnd), Input[1] the size of
// the file (Input[1] * 29 bytes), the rest is the receiver's script, a byte per reply.
//
// After the run, abort() (a finding for libFuzzer) when the sender ended with 0
// but the receiver does not hold the whole file, did not take its EOT, or (with
// AcceptUnacknowledgedEnd off) did not acknowledge the end of the batch.
#pragma once

#include <cstddef>
#include <cstdint>

int TwFuzzSenderOneInput(const uint8_t* Data, size_t Size);
