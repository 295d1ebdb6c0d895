// The terminal's width and identity on POSIX.
#include "SpToolProgress.h"

#include <cstdlib>
#include <string_view>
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

bool SpCanRedraw(std::FILE* Stream) {
  // A terminal with no TERM at all (a service's, a bare "env -i") is as good as
  // dumb: nothing says it knows the sequences.
  const char* Term = std::getenv("TERM");
  return SpIsTerminal(Stream) && Term && *Term && std::string_view(Term) != "dumb";
}

bool SpSameTerminal(std::FILE* A, std::FILE* B) {
  struct stat InfoA {
  }, InfoB{};
  return SpIsTerminal(A) && SpIsTerminal(B) && ::fstat(::fileno(A), &InfoA) == 0 &&
         ::fstat(::fileno(B), &InfoB) == 0 && InfoA.st_rdev == InfoB.st_rdev;
}
