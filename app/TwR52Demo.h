// The window driving itself through one update, for someone who wants to watch
// it work (or a display without anyone at it, such as Xvfb): it takes the image
// as File Open's choice, picks the port in the chooser, presses Connect and
// Download with the window's own buttons, reports each status text on standard
// output, and closes the window when the sequence has ended.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <string>

class TTwR52UpdateMainForm;

class TTwR52Demo : public QObject {
public:
  // The whole update takes about 15 s on a simulator; a device that never
  // answers ends with the window's own time-outs well within this.
  static constexpr int KDeadlineMs = 120000;

  TTwR52Demo(TTwR52UpdateMainForm& Form, std::string Port, std::string File, std::FILE* Out,
             int DeadlineMs = KDeadlineMs);

  // Begins once the window is shown; the window closes when the demo ends.
  void Start();
  // The error box's part while the demo runs: nobody is there to dismiss a box.
  void Fail(const std::string& Why);
  bool Finished() const { return FStep == dsDone; }
  // 0 when the window showed "Download Completed", 1 otherwise.
  int ExitStatus() const { return FCompleted && FFailure.empty() ? 0 : 1; }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  enum TStep { dsIdle, dsWaitPort, dsWaitDownload, dsRunning, dsDone };
  void TryPort();
  void PressDownload();
  void StateShown(const QString& Caption);
  void Finish();
  // The chooser's entry for FPort: "COM5 (pts/3)" for "COM5" or "/dev/pts/3".
  int ChooserIndex() const;

  TTwR52UpdateMainForm& FForm;
  std::string FPort;
  std::string FFile;
  std::FILE* FOut;
  QTimer FDeadline;
  TStep FStep = dsIdle;
  bool FCompleted = false;
  std::string FLastState;
  std::string FFailure;
};

// Runs the demo on a shown window: the error box's part goes to the demo while
// it runs. Returns the demo's exit status once the window has closed.
int RunWindowDemo(TTwR52UpdateMainForm& Form, const std::string& Port, const std::string& File);
