#include "SpToolText.h"

// A backslash can be part of a file name here: doubled, it stays apart from the
// escapes.
bool SpBackslashSeparatesFolders() {
  return false;
}
