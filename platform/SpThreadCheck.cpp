// The failing side of the thread checks; see SpThreadCheck.h.
#include "SpThreadCheck.h"

#include "SpMainThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Atomic because a check may read it on any thread while another sets it.
std::atomic<TSpThreadCheckFailed> GFailed{nullptr};

} // namespace

void SpCheckUiThread(const char* What) {
  TSpMainThread* Main = MainThread();
  if (!Main || Main->IsCurrentThread())
    return;
  // Loaded once, so the pointer tested is the one called. If the handler returns, the checked call
  // simply goes on.
  if (TSpThreadCheckFailed Handler = GFailed.load()) {
    Handler(What);
    return;
  }
  std::fprintf(stderr, "%s: called from a thread other than the UI thread\n", What);
  std::abort();
}

void SetSpThreadCheckFailed(TSpThreadCheckFailed Handler) {
  GFailed.store(Handler);
}
