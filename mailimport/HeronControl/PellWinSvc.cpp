/*
 * Starts, stops and queries services through systemd. TSystemdManager runs systemctl, turns its
 * LoadState and ActiveState into the ss* states, and keeps the last error message. changeAndWait
 * asks for the change and then polls through waitFor until the target state, a failure or the time
 * bound. RunVerb serves the StartSvc, StopSvc, InstallSvc and UnInstallSvc verbs, and before
 * acting limits which units and which programs it will touch. It returns 0 on success, 1 with a
 * message on failure, and -1 for an unknown verb or fewer than two parameters.
 */
#include "PellWinSvc.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cstring>

#include "ErrorTexts.h"
#include "ProcessControl.h"
#include "ServiceUnits.h"
#include "hnCommon.h"

namespace PellWinSvc {

namespace {

// A service name that systemctl takes as a unit and never as an option.
bool validServiceName(const QString& name) {
  // The first character cannot be '-', and the anchors cover the whole string: "-h" is rejected
  // and "a-1" is accepted.
  static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9_.@][A-Za-z0-9_.@-]*\\z"));
  return re.match(name).hasMatch();
}

QString unitName(const QString& name) { return name + QStringLiteral(".service"); }

// The import's service: its base name, or the name of one node of a cluster.
bool importUnit(const QString& name) {
  const QString base = ThnSettingsCluster().GetBaseServiceName();
  if (name == base) return true;
  // The suffix is an underscore and one to nine digits: with base X, "X_12" passes while "X_" and
  // "X_a" do not.
  static const QRegularExpression node(QStringLiteral("\\A_[0-9]{1,9}\\z"));
  return name.startsWith(base) && node.match(name.mid(base.size())).hasMatch();
}

// One reading after another while the service is in a pending state of the change,
// until Target, a failed reading, a checkpoint going back, or the time bound.
bool waitFor(TServiceManager& manager, const QString& name, TServiceStatus status, int target,
             const QList<int>& pending) {
  int waited = 0;
  while (status.state != target && pending.contains(status.state) && waited < kMaxWaitMs) {
    const int checkPoint = status.checkPoint;
    // The wait hint is clamped to 100 to 10000 ms. systemd readings carry 500, so it polls twice a
    // second until kMaxWaitMs have passed.
    const int step = qBound(100, status.waitHintMs, 10000);
    manager.Wait(step);
    waited += step;
    if (!manager.ReadStatus(name, status)) return false;
    // ReadStatus resets checkPoint on every systemd reading, so with that manager this test never
    // ends the loop.
    if (status.checkPoint < checkPoint) break;
  }
  return status.state == target;
}

bool changeAndWait(TServiceManager& manager, const QString& name, bool start) {
  if (!validServiceName(name) || !manager.Available() || !manager.Exists(name)) return false;
  TServiceStatus status;
  // If the first reading already shows the target state, waitFor returns true without waiting.
  if (!(start ? manager.Start(name) : manager.Stop(name)) || !manager.ReadStatus(name, status)) return false;
  return start ? waitFor(manager, name, status, ssRunning, {ssStartPending, ssContinuePending})
               : waitFor(manager, name, status, ssStopped, {ssStopPending});
}

}  // namespace

// --- systemd ----------------------------------------------------------------------------

bool TSystemdManager::systemctl(const QStringList& args, QString* output) {
  // Cleared before each call, so LastError describes only the latest systemctl run.
  lastError_.clear();
  return ServiceUnits::Systemctl(args, output, &lastError_, kMaxWaitMs);
}

bool TSystemdManager::Available() {
  lastError_.clear();
  return ServiceUnits::ServiceManagerAvailable();
}

bool TSystemdManager::Exists(const QString& name) {
  TServiceStatus status;
  // A failed reading counts as "does not exist".
  return ReadStatus(name, status) && status.state != ssNotInstalled;
}

int TSystemdManager::StateOf(const QString& loadState, const QString& activeState) {
  // "reloading" counts as running and "failed" as stopped. Any other state gives ssNoManager,
  // which makes ReadStatus return false.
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
    // The prefixes are 10 and 12 characters long; systemctl prints lines such as
    // "ActiveState=active".
    if (line.startsWith(QLatin1String("LoadState="))) load = line.mid(10).trimmed();
    if (line.startsWith(QLatin1String("ActiveState="))) active = line.mid(12).trimmed();
  }
  status.state = StateOf(load, active);
  status.waitHintMs = 500;  // systemd gives no hint; ask twice a second
  return status.state != ssNoManager;
}

bool TSystemdManager::Start(const QString& name) {
  TServiceStatus status;
  // A service that is already running makes Start return false, so StartServiceAndWait reports a
  // failure for it too.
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
  // Only the low seven bits choose the text.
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
  // An unavailable manager gives ssNoManager and false. "Not installed" is a successful answer,
  // and a failed reading after Exists leaves ssNoManager but still returns true.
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

int RunVerb(const QStringList& parameters, TServiceManager& manager, const QString& programFolder, QString* error) {
  // Too few parameters give the same -1 as an unknown verb.
  if (parameters.size() < 2) return -1;
  const QString& verb = parameters[0];
  const QString& argument = parameters[1];
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return 1;
  };
  const bool start = verb == QLatin1String("StartSvc");
  if (start || verb == QLatin1String("StopSvc")) {
    const QString failed = start ? QStringLiteral("Službu %1 se nepodařilo spustit: %2")
                                 : QStringLiteral("Službu %1 se nepodařilo zastavit: %2");
    // Only the import's own units: run as root, the verb must not stop or start another service.
    if (!validServiceName(argument) || !importUnit(argument))
      return fail(failed.arg(QStringLiteral("„%1“").arg(OneLineText(argument)),
                             QStringLiteral("není to služba importu e-mailů (%1).").arg(ThnSettingsCluster().GetBaseServiceName())));
    if (!manager.Available()) return fail(failed.arg(argument, QStringLiteral("správce služeb systemd není dostupný.")));
    if (!manager.Exists(argument)) {
      // The message here comes from Exists' own systemctl call, which can explain why the unit was
      // not found.
      const QString why = manager.LastError();
      return fail(failed.arg(argument, why.isEmpty() ? QStringLiteral("služba není nainstalovaná.") : why));
    }
    if (start ? StartServiceAndWait(manager, argument) : StopServiceAndWait(manager, argument)) return 0;
    QString why = manager.LastError();
    if (why.isEmpty()) {
      // No message from the manager: the state the service was left in says it.
      int state = ssNoManager;
      QueryServiceState(manager, argument, state);
      why = ServiceStateText(state) + QLatin1Char('.');
    }
    return fail(failed.arg(argument, why));
  }
  if (verb == QLatin1String("InstallSvc") || verb == QLatin1String("UnInstallSvc")) {
    // Run as root: only a program of the panel's own folder, named without a folder.
    if (argument.isEmpty() || argument.contains(QLatin1Char('/')) || argument.startsWith(QLatin1Char('.')))
      return fail(QStringLiteral("Program služby „%1“ musí být soubor ze složky %2, uvedený bez cesty.").arg(OneLineText(argument), programFolder));
    // Every check must pass first, for example "x/y", ".." and "" are refused, so the program
    // always lies directly in programFolder.
    const QString program = QDir(programFolder).filePath(argument);
    const QString step = verb == QLatin1String("InstallSvc") ? QStringLiteral("/install") : QStringLiteral("/uninstall");
    ProcessControl::TRunOptions options;
    options.TimeLimitMs = kMaxWaitMs;
    options.CaptureOutput = true;
    // The program runs with /install or /uninstall, bounded by kMaxWaitMs and with its output
    // captured for the message.
    const ProcessControl::TRunResult result = ProcessControl::run({program, step}, options);
    const QString output = QString::fromLocal8Bit(result.Output).trimmed();
    if (!result.Started)
      return fail(QStringLiteral("Program %1 nelze spustit: %2").arg(program, SystemErrorText(result.ErrorCode)));
    if (result.TimedOut)
      return fail(QStringLiteral("%1 %2 neskončil do %3 s a byl ukončen.").arg(program, step).arg(kMaxWaitMs / 1000));
    if (!result.Succeeded()) {
      // A normal exit is reported with its code, an abnormal end with its signal.
      const QString how = result.End.Exited ? QStringLiteral("skončil s kódem %1").arg(result.End.Code)
                                            : QStringLiteral("byl ukončen signálem %1").arg(result.End.Signal);
      // The service program's own message says why.
      return fail(QStringLiteral("%1 %2 %3").arg(program, step, how) +
                  (output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + output));
    }
    return 0;
  }
  return -1;
}

}  // namespace PellWinSvc
