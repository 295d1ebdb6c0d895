/*
 * Hands calls from other threads to the Qt main thread by queuing them on a host object that lives
 * there. Post accepts calls until End has run, which happens when the application quits or at
 * destruction, whichever is first. Timers belong to the same host, with their callbacks stored
 * under Qt's timer ids.
 */
#include "SpQtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <unordered_map>

// Receives the queued calls and the timer events on the Qt main thread.
class TSpQtTimerHost : public QObject {
public:
  std::unordered_map<int, std::shared_ptr<std::function<void()>>> Ticks;

protected:
  void timerEvent(QTimerEvent* Event) override {
    auto It = Ticks.find(Event->timerId());
    if (It == Ticks.end())
      return;
    // Held by a copy: the tick may stop its own timer.
    std::shared_ptr<std::function<void()>> Tick = It->second;
    (*Tick)();
  }
};

TSpQtMainThread::TSpQtMainThread() : FHost(std::make_unique<TSpQtTimerHost>()) {
  if (QCoreApplication* App = QCoreApplication::instance()) {
    FHost->moveToThread(App->thread());
    // The loop is over once the application quits: hand-offs must not wait for it.
    QObject::connect(App, &QCoreApplication::aboutToQuit, FHost.get(), [this] { End(); });
  }
  SetMainThread(this);
}

TSpQtMainThread::~TSpQtMainThread() {
  End();
  if (MainThread() == this)
    SetMainThread(nullptr);
  for (auto& [Id, Tick] : FHost->Ticks)
    FHost->killTimer(Id);
  FHost->Ticks.clear();
  // Post holds this lock while it uses the host, so the host cannot vanish between its check and
  // the queuing.
  std::lock_guard<std::mutex> Guard(FLock);
  FHost.reset();
}

void TSpQtMainThread::End() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Both aboutToQuit and the destructor come here; the flag lets the notification go out once.
    if (FEnded)
      return;
    FEnded = true;
  }
  // Called after the lock is released: the mutex is not recursive, and a Post made in response
  // would otherwise deadlock.
  NotifyMainThreadEnded();
}

bool TSpQtMainThread::Post(std::function<void()> Call) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FEnded || !FHost)
    return false;
  return QMetaObject::invokeMethod(FHost.get(), std::move(Call), Qt::QueuedConnection);
}

bool TSpQtMainThread::IsCurrentThread() const {
  return FHost && QThread::currentThread() == FHost->thread();
}

void TSpQtMainThread::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TSpMainThread::TTimerId TSpQtMainThread::StartTimer(int IntervalMs, std::function<void()> OnTick) {
  // Qt starts and kills timers only from the thread their object lives in. An id of 0 means
  // failure, and no callback is stored.
  const int Id = FHost->startTimer(IntervalMs, Qt::PreciseTimer);
  if (Id != 0)
    FHost->Ticks[Id] = std::make_shared<std::function<void()>>(std::move(OnTick));
  return Id;
}

void TSpQtMainThread::StopTimer(TTimerId Id) {
  if (Id == 0)
    return;
  if (FHost->Ticks.erase(Id) > 0)
    FHost->killTimer(Id);
}
