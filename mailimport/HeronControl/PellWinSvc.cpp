#include "PellWinSvc.h"


#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace PellWinSvc {

namespace {

// A service name that systemctl takes as a unit and never as an option.
bool validServiceName(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.@][A-Za-z0-9_.@-]*$"));
  return re.match(name).hasMatch();
}

QString unitName(const QString& name) { return name + QStringLiteral(".service"); }

// One reading after another while the service is in a pending state of the change,
// until Target, a failed reading, a checkpoint going back, or the time bound.
bool waitFor(TServiceManager& manager, const QString& name, TServiceStatus status, int target,
             const QList<int>& pending) {
  int waited = 0;
  while (status.state != target && pending.contains(status.state) && waited < kMaxWaitMs) {
    const int checkPoint = status.checkPoint;
    const int step = qBound(100, status.waitHintMs, 10000);
    manager.Wait(step);
    waited += step;
    if (!manager.ReadStatus(name, status)) return false;
    if (status.checkPoint < checkPoint) break;
  }
  return status.state == target;
}

bool changeAndWait(TServiceManager& manager, const QString& name, bool start) {
  if (!validServiceName(name) || !manager.Available() || !manager.Exists(name)) return false;
  TServiceStatus status;
  if (!(start ? manager.Start(name) : manager.Stop(name)) || !manager.ReadStatus(name, status)) return false;
  return start ? waitFor(manager, name, status, ssRunning, {ssStartPending, ssContinuePending})
               : waitFor(manager, name, status, ssStopped, {ssStopPending});
}

}  // namespace

// --- systemd ----------------------------------------------------------------------------

bool TSystemdManager::systemctl(const QStringList& args, QString* output) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (program.isEmpty()) return false;
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(kMaxWaitMs)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (output) *output = QString::fromUtf8(p.readAllStandardOutput());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool TSystemdManager::Available() {
  // systemd runs the machine when /run/systemd/system exists (as sd_booted says).
  return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
         !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
}

bool TSystemdManager::Exists(const QString& name) {
  TServiceStatus status;
  return ReadStatus(name, status) && status.state != ssNotInstalled;
}

int TSystemdManager::StateOf(const QString& loadState, const QString& activeState) {
  if (loadState == QLatin1String("not-found")) return ssNotInstalled;
  if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading")) return ssRunning;
  if (activeState == QLatin1String("activating")) return ssStartPending;
  if (activeState == QLatin1String("deactivating")) return ssStopPending;
  if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed")) return ssStopped;
  return ssNoManager;
}

bool TSystemdManager::ReadStatus(const QString& name, TServiceStatus& status) {
  status = {};
  if (!validServiceName(name)) return false;
  QString output;
  if (!systemctl({QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState"), unitName(name)},
                 &output))
    return false;
  QString load, active;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("LoadState="))) load = line.mid(10).trimmed();
    if (line.startsWith(QLatin1String("ActiveState="))) active = line.mid(12).trimmed();
  }
  status.state = StateOf(load, active);
  status.waitHintMs = 500;  // systemd gives no hint; ask twice a second
  return status.state != ssNoManager;
}

bool TSystemdManager::Start(const QString& name) {
  TServiceStatus status;
  if (!ReadStatus(name, status) || status.state == ssRunning) return false;
  return systemctl({QStringLiteral("start"), unitName(name)});
}

bool TSystemdManager::Stop(const QString& name) {
  TServiceStatus status;
  if (!ReadStatus(name, status) || status.state == ssStopped) return false;
  return systemctl({QStringLiteral("stop"), unitName(name)});
}

void TSystemdManager::Wait(int ms) { QThread::msleep(ms); }

// --- State, start and stop -------------------------------------------------------------------

QString ServiceStateText(int state) {
  switch (state & 0x7F) {
    case ssNotInstalled: return QStringLiteral("Služba není nainstalovaná");
    case ssStopped: return QStringLiteral("Služba je zastavená");
    case ssStartPending:
    case ssContinuePending: return QStringLiteral("Služba se spouští");
    case ssStopPending: return QStringLiteral("Služba se zastavuje");
    case ssRunning: return QStringLiteral("Služba je spuštěná");
    case ssPausePending: return QStringLiteral("Služba se pozastavuje");
    case ssPaused: return QStringLiteral("Služba je pozastavena");
    default: return QStringLiteral("?");
  }
}

bool QueryServiceState(TServiceManager& manager, const QString& name, int& state) {
  state = ssNoManager;
  if (!manager.Available()) return false;
  if (!manager.Exists(name)) {
    state = ssNotInstalled;
    return true;
  }
  TServiceStatus status;
  if (manager.ReadStatus(name, status)) state = status.state;
  return true;
}

bool StartServiceAndWait(TServiceManager& manager, const QString& name) { return changeAndWait(manager, name, true); }

bool StopServiceAndWait(TServiceManager& manager, const QString& name) { return changeAndWait(manager, name, false); }

// --- Elevation and verbs -----------------------------------------------------------------

int RunVerb(const QStringList& parameters, TServiceManager& manager, const QString& programFolder) {
  if (parameters.size() < 2) return -1;
  const QString& verb = parameters[0];
  const QString& argument = parameters[1];
  if (verb == QLatin1String("StartSvc")) {
    StartServiceAndWait(manager, argument);
  } else if (verb == QLatin1String("StopSvc")) {
    StopServiceAndWait(manager, argument);
  } else if (verb == QLatin1String("InstallSvc") || verb == QLatin1String("UnInstallSvc")) {
    // Run as root: only a program of the panel's own folder, named without a folder.
    if (argument.isEmpty() || argument.contains(QLatin1Char('/')) || argument.startsWith(QLatin1Char('.')))
      return 0;
    QProcess p;
    p.start(QDir(programFolder).filePath(argument),
            {verb == QLatin1String("InstallSvc") ? QStringLiteral("/install") : QStringLiteral("/uninstall")});
    if (!p.waitForFinished(kMaxWaitMs)) p.kill();
    p.waitForFinished();
  } else {
    return -1;
  }
  return 0;
}

}  // namespace PellWinSvc
