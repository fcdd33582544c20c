// Service control of the control panel: the state of the import service, starting and
// stopping it with bounded waits, running the panel's own program elevated (pkexec)
// with one verb, and the verbs that elevated copy carries out.
//
// The service manager is an interface: TSystemdManager asks systemd through
// ServiceUnits::Systemctl; tests give a fake. Installing and uninstalling are done by
// the service program itself ("/install", "/uninstall"), which writes or removes its
// systemd unit.
//
// Stateless helpers; main thread (the waits block).
#pragma once

#include <QString>
#include <QStringList>

namespace PellWinSvc {

// Service states as the panel shows them.
enum TServiceState {
  ssNoManager = 0,
  ssNotInstalled = 1,
  ssStopped = 2,
  ssStartPending = 3,
  ssStopPending = 4,
  ssRunning = 5,
  ssContinuePending = 6,
  ssPausePending = 7,
  ssPaused = 8,
};

struct TServiceStatus {
  int state = ssNoManager;
  int checkPoint = 0;   // grows while a pending state makes progress
  int waitHintMs = 0;   // how long to wait before asking again
};

class TServiceManager {
 public:
  virtual ~TServiceManager() = default;
  // False when the service manager cannot be reached.
  virtual bool Available() = 0;
  // False when the service does not exist.
  virtual bool Exists(const QString& name) = 0;
  // False when the status cannot be read.
  virtual bool ReadStatus(const QString& name, TServiceStatus& status) = 0;
  // False when the manager refuses (already running for start, not running for stop).
  virtual bool Start(const QString& name) = 0;
  virtual bool Stop(const QString& name) = 0;
  // Lets Ms milliseconds pass before the next reading.
  virtual void Wait(int ms) = 0;
  // Why the last call above failed, in the manager's words; empty when it gave none.
  virtual QString LastError() const { return {}; }
};

// systemd through systemctl (system units).
class TSystemdManager : public TServiceManager {
 public:
  bool Available() override;
  bool Exists(const QString& name) override;
  bool ReadStatus(const QString& name, TServiceStatus& status) override;
  bool Start(const QString& name) override;
  bool Stop(const QString& name) override;
  void Wait(int ms) override;
  QString LastError() const override { return lastError_; }

  // The state of systemd's unit properties LoadState and ActiveState.
  static int StateOf(const QString& loadState, const QString& activeState);

 private:
  bool systemctl(const QStringList& args, QString* output = nullptr);
  QString lastError_;
};

// The longest time the waits of StartServiceAndWait and StopServiceAndWait add up to.
constexpr int kMaxWaitMs = 120000;

QString ServiceStateText(int state);
// True when the manager was reached; State 0 when not, 1 when the service does not
// exist.
bool QueryServiceState(TServiceManager& manager, const QString& name, int& state);
// True when the service ends in the running (stopped) state.
bool StartServiceAndWait(TServiceManager& manager, const QString& name);
bool StopServiceAndWait(TServiceManager& manager, const QString& name);

// The verb of a command line, or -1 when the window program runs: fewer than two
// parameters, or a first parameter that is none of the four verbs (exact case).
// Otherwise the verb's one step: 0 when it succeeded, else 1 with *Error (Czech)
// naming the service or program and the reason. ProgramFolder is where the
// service's program file named by InstallSvc and UnInstallSvc is found.
int RunVerb(const QStringList& parameters, TServiceManager& manager, const QString& programFolder,
            QString* error = nullptr);

}  // namespace PellWinSvc
