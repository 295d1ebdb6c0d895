// The console's width and identity on Windows.
#include "SpToolProgress.h"

#include <cstdlib>
#include <io.h>
#include <string_view>
#include <windows.h>

namespace {
HANDLE ConsoleOf(std::FILE* Stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(Stream)));
}
} // namespace

int SpTerminalColumns(std::FILE* Stream, int Fallback) {
  CONSOLE_SCREEN_BUFFER_INFO Info{};
  if (GetConsoleScreenBufferInfo(ConsoleOf(Stream), &Info)) {
    const int Columns = Info.srWindow.Right - Info.srWindow.Left + 1;
    if (Columns > 0) {
      return Columns;
    }
  }
  if (const char* Columns = std::getenv("COLUMNS")) {
    const int N = std::atoi(Columns);
    if (N > 0) {
      return N;
    }
  }
  return Fallback;
}

bool SpCanRedraw(std::FILE* Stream) {
  // Consoles set no TERM; a TERM=dumb given on purpose (an editor's shell, a
  // terminal emulator's) is honoured as on POSIX.
  DWORD Mode = 0;
  const char* Term = std::getenv("TERM");
  return GetConsoleMode(ConsoleOf(Stream), &Mode) && !(Term && std::string_view(Term) == "dumb");
}

bool SpSameTerminal(std::FILE* A, std::FILE* B) {
  // A process has one console: two streams that are both on it share the screen.
  DWORD Mode = 0;
  return GetConsoleMode(ConsoleOf(A), &Mode) && GetConsoleMode(ConsoleOf(B), &Mode);
}
