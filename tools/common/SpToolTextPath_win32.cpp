/*
 * Windows puts backslashes between folders, so printed paths keep them single.
 */
#include "SpToolText.h"

bool SpBackslashSeparatesFolders() {
  return true;
}
