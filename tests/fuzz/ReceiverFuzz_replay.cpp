// Runs the receiver fuzz checks over given files or folders of inputs (the seed
// corpus and the regressions found), as a normal program with any compiler.
#include "FuzzSupport.h"
#include "ReceiverFuzz.h"

int main(int argc, char** argv) {
  return TwFuzzReplay(argc, argv, TwFuzzReceiverOneInput);
}
