// The file size in a YModem header block: the decimal digits after the name's
// terminating zero. Other senders put more fields after them (a modification
// time, a mode, ...), separated by a space; those are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

// The size whose digits open Field (Length bytes); -1 when there are no
// digits or they do not fit in 64 bits (the file's blocks are all kept then).
int64_t SpHeaderFileSize(const uint8_t* Field, size_t Length);
