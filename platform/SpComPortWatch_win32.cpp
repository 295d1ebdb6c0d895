// The registry's list of serial ports under its own change notification: a
// driver adds or removes its value under SERIALCOMM when a port comes or goes.
#include "SpComPortWatch.h"

#include <windows.h>

#include <atomic>
#include <thread>

struct TSpComPortWatch::TState {
  std::function<void()> OnChange;
  HKEY Key = nullptr;
  HANDLE KeyChanged = nullptr;
  HANDLE Stop = nullptr;
  std::thread Thread;
  std::atomic<bool> Changed{true};
  std::atomic<bool> Watching{false};

  ~TState() {
    if (Key)
      RegCloseKey(Key);
    for (HANDLE H : {KeyChanged, Stop})
      if (H)
        CloseHandle(H);
  }

  // One notification at a time: asked for again before each change is passed
  // on, so that a change meanwhile is not missed.
  bool Arm() {
    return RegNotifyChangeKeyValue(Key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   KeyChanged, TRUE) == ERROR_SUCCESS;
  }

  void Noticed() {
    Changed.store(true);
    if (OnChange)
      OnChange();
  }

  void Run() {
    for (;;) {
      const HANDLE Waits[] = {Stop, KeyChanged};
      const DWORD R = WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
      if (R == WAIT_OBJECT_0)
        return;
      if (R != WAIT_OBJECT_0 + 1 || !Arm()) {
        // Blind from here on: every rescan reads the registry, as without a watch.
        Watching.store(false);
        Noticed();
        return;
      }
      Noticed();
    }
  }
};

TSpComPortWatch::TSpComPortWatch(std::function<void()> OnChange)
    : FState(std::make_shared<TState>()) {
  TState& S = *FState;
  S.OnChange = std::move(OnChange);
  // A machine without serial ports has no key: then there is nothing to watch,
  // and every rescan reads the registry.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ | KEY_NOTIFY, &S.Key) != ERROR_SUCCESS) {
    S.Key = nullptr;
    return;
  }
  S.KeyChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  S.Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!S.KeyChanged || !S.Stop || !S.Arm())
    return;
  S.Watching.store(true);
  S.Thread = std::thread([State = FState] { State->Run(); });
}

TSpComPortWatch::~TSpComPortWatch() {
  if (FState->Thread.joinable()) {
    SetEvent(FState->Stop);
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
