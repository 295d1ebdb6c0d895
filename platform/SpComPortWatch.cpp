/*
 * Carries news of a change from the watch's thread to its owner through two atomic flags; Noticed
 * raises Changed before OnChange runs, so a TakeChange prompted by the callback finds it.
 */
#include "SpComPortWatchState.h"

void TSpComPortWatch::TState::StartWatching(const std::shared_ptr<TState>& Self) {
  // Set before the thread starts: set afterwards, it could overwrite the false of a thread that
  // gave up at once.
  Watching.store(true);
  Thread = std::thread([Self] { Self->Run(); });
}

void TSpComPortWatch::TState::Noticed() {
  Changed.store(true);
  if (OnChange)
    OnChange();
}

void TSpComPortWatch::TState::GiveUp() {
  Watching.store(false);
  Noticed();
}

TSpComPortWatch::~TSpComPortWatch() {
  if (FState->Thread.joinable()) {
    FState->Stop();
    FState->Thread.join();
  }
}

bool TSpComPortWatch::TakeChange() {
  const bool Changed = FState->Changed.exchange(false);
  return Changed || !FState->Watching.load();
}

bool TSpComPortWatch::Watching() const {
  return FState->Watching.load();
}

bool TSpComPortWatch::Quiet() const {
  return FState->Watching.load() && !FState->Changed.load();
}
