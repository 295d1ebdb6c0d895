#include "TwR52Console.h"

void AttachParentConsole() {
  // A POSIX program always has the standard streams its parent gave it.
}
