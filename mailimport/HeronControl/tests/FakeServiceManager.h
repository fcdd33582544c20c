// A service manager for the tests of the service control and the panel: its readings
// after a start or stop follow a script (the last one repeats); waiting only counts.
#pragma once

#include <QList>
#include <QStringList>

#include "PellWinSvc.h"

class FakeManager : public PellWinSvc::TServiceManager {
 public:
  bool available = true;
  bool exists = true;
  bool refuse = false;
  bool readFails = false;
  PellWinSvc::TServiceStatus before{PellWinSvc::ssStopped, 0, 0};
  QList<PellWinSvc::TServiceStatus> after;
  QStringList calls;
  int waitedMs = 0;

  bool Available() override { return available; }
  bool Exists(const QString&) override { return exists; }
  bool ReadStatus(const QString&, PellWinSvc::TServiceStatus& status) override {
    if (readFails) return false;
    if (!changed) status = before;
    else status = after.size() > 1 ? after.takeFirst() : after.first();
    return true;
  }
  bool Start(const QString& name) override { return change("start " + name); }
  bool Stop(const QString& name) override { return change("stop " + name); }
  void Wait(int ms) override { waitedMs += ms; }

 private:
  bool change(const QString& call) {
    calls << call;
    if (refuse) return false;
    changed = true;
    return true;
  }
  bool changed = false;
};

