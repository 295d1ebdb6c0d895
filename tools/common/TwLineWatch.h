// Tells a tool at once when its port's line is lost (the device unplugged, the
// other end of a pseudo-terminal closed). The transfer engine itself would only
// notice by counting time-outs, which takes minutes; a tool cancels instead.
#pragma once

#include "SpComm.h"

#include <functional>
#include <memory>

class TTwLineWatch : public TSpCommComponent {
public:
  explicit TTwLineWatch(TComponent* AOwner = nullptr);
  ~TTwLineWatch() override;

  // The port reported its line lost. Always on the UI thread (posted there when
  // the port's own thread delivers the event), never after this object is gone.
  TNotifyEvent OnLineLost;

protected:
  void CommEventReceived(TSpCommEvents Events) override;

private:
  void FireLineLost();

  std::shared_ptr<TTwLineWatch*> FSelf; // weak references from posted calls
};
