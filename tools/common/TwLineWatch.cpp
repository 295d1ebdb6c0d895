#include "TwLineWatch.h"

#include "SpMainThread.h"

TTwLineWatch::TTwLineWatch(TComponent* AOwner)
    : TSpCommComponent(AOwner), FSelf(std::make_shared<TTwLineWatch*>(this)) {}

TTwLineWatch::~TTwLineWatch() {
  *FSelf = nullptr;
  SetComm(nullptr);
}

void TTwLineWatch::CommEventReceived(TSpCommEvents Events) {
  if (!(Events & ceError) || !Comm() || !Comm()->LineLost())
    return;
  TSpMainThread* Main = MainThread();
  if (!Main)
    return;
  if (Main->IsCurrentThread()) {
    FireLineLost();
    return;
  }
  // A port whose thread delivers straight to its clients (SyncThreads off): the
  // handler belongs on the UI thread, with the tool's other state.
  std::weak_ptr<TTwLineWatch*> Self = FSelf;
  Main->Post([Self] {
    if (auto Alive = Self.lock(); Alive && *Alive)
      (*Alive)->FireLineLost();
  });
}

void TTwLineWatch::FireLineLost() {
  if (OnLineLost)
    OnLineLost(this);
}
