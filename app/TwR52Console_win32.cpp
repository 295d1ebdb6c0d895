#include "TwR52Console.h"

#include <cstdio>
#include <windows.h>

namespace {

bool Leads(DWORD Which) {
  const HANDLE Handle = GetStdHandle(Which);
  return Handle != nullptr && Handle != INVALID_HANDLE_VALUE &&
         GetFileType(Handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void AttachParentConsole() {
  const bool Out = Leads(STD_OUTPUT_HANDLE);
  const bool Err = Leads(STD_ERROR_HANDLE);
  if (Out && Err) {
    return;
  }
  // Started from Explorer there is no console to attach to, and nothing is lost.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    return;
  }
  // The C runtime's streams were set up without handles at start-up.
  if (!Out) {
    std::freopen("CONOUT$", "w", stdout);
  }
  if (!Err) {
    std::freopen("CONOUT$", "w", stderr);
  }
}
