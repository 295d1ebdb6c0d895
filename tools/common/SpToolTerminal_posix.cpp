// The terminal's width and identity on POSIX.
#include "SpToolProgress.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int SpTerminalColumns(std::FILE* Stream, int Fallback) {
  winsize Size{};
  if (::ioctl(::fileno(Stream), TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) {
    return Size.ws_col;
  }
  if (const char* Columns = std::getenv("COLUMNS")) {
    const int N = std::atoi(Columns);
    if (N > 0) {
      return N;
    }
  }
  return Fallback;
}

bool SpSameTerminal(std::FILE* A, std::FILE* B) {
  struct stat InfoA {
  }, InfoB{};
  return SpIsTerminal(A) && SpIsTerminal(B) && ::fstat(::fileno(A), &InfoA) == 0 &&
         ::fstat(::fileno(B), &InfoB) == 0 && InfoA.st_rdev == InfoB.st_rdev;
}
