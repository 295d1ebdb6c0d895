// The registry's list of serial ports under its own change notification: a
// driver adds or removes its value under SERIALCOMM when a port comes or goes.
#include "SpComPortWatchState.h"

#include <windows.h>

namespace {

struct TSpRegistryWatchState final : TSpComPortWatch::TState {
  HKEY Key = nullptr;
  HANDLE KeyChanged = nullptr;
  HANDLE StopEvent = nullptr;

  ~TSpRegistryWatchState() override {
    if (Key)
      RegCloseKey(Key);
    for (HANDLE H : {KeyChanged, StopEvent})
      if (H)
        CloseHandle(H);
  }

  void Stop() override { SetEvent(StopEvent); }

  // One notification at a time: asked for again before each change is passed
  // on, so that a change meanwhile is not missed.
  bool Arm() {
    return RegNotifyChangeKeyValue(Key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   KeyChanged, TRUE) == ERROR_SUCCESS;
  }

  void Run() override {
    for (;;) {
      const HANDLE Waits[] = {StopEvent, KeyChanged};
      const DWORD R = WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
      if (R == WAIT_OBJECT_0)
        return;
      if (R != WAIT_OBJECT_0 + 1 || !Arm()) {
        // Blind from here on: every rescan reads the registry, as without a watch.
        GiveUp();
        return;
      }
      Noticed();
    }
  }
};

} // namespace

TSpComPortWatch::TSpComPortWatch(std::function<void()> OnChange) {
  auto State = std::make_shared<TSpRegistryWatchState>();
  FState = State;
  TSpRegistryWatchState& S = *State;
  S.OnChange = std::move(OnChange);
  // A machine without serial ports has no key: then there is nothing to watch,
  // and every rescan reads the registry.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ | KEY_NOTIFY, &S.Key) != ERROR_SUCCESS) {
    S.Key = nullptr;
    return;
  }
  S.KeyChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  S.StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!S.KeyChanged || !S.StopEvent || !S.Arm())
    return;
  S.StartWatching(FState);
}
