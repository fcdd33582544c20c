#include "ServiceUnits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace ServiceUnits {

namespace {

const QString kWants = QStringLiteral("multi-user.target.wants");

bool validName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.@-]{1,200}$"));
  return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

// One word of ExecStart: in double quotes, with systemd's escapes.
QString execWord(const QString& word) {
  QString out = word;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  out.replace(QLatin1Char('%'), QLatin1String("%%")).replace(QLatin1Char('$'), QLatin1String("$$"));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

QString oneLine(QString text) {
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.replace(QLatin1Char('%'), QLatin1String("%%"));
}

void reloadSystemd() {
  if (qEnvironmentVariableIsSet("PELLANE_UNIT_DIR")) return;
  const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (systemctl.isEmpty()) return;
  QProcess p;
  p.start(systemctl, {QStringLiteral("daemon-reload")});
  p.waitForFinished(30000);
}

}  // namespace

QString UnitFolder() {
  const QString dir = qEnvironmentVariable("PELLANE_UNIT_DIR");
  return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : dir;
}

QString UnitFile(const QString& name) { return QDir(UnitFolder()).filePath(name + QStringLiteral(".service")); }

QString UnitText(const TServiceUnit& unit) {
  QStringList exec{execWord(unit.Program)};
  for (const QString& a : unit.Arguments) exec << execWord(a);
  // Concatenated, not formatted: a "%1" in a path must stay as it is.
  QString text = QStringLiteral("[Unit]\nDescription=") + oneLine(unit.DisplayName) +
                 QStringLiteral("\nAfter=network-online.target\nWants=network-online.target\n\n"
                                "[Service]\nType=simple\nExecStart=") +
                 exec.join(QLatin1Char(' ')) + QStringLiteral("\nKillSignal=SIGTERM\nTimeoutStopSec=") +
                 QString::number(unit.StopTimeoutSec) + QLatin1Char('\n');
  if (!unit.User.isEmpty()) text += QStringLiteral("User=") + oneLine(unit.User) + QLatin1Char('\n');
  if (!unit.Group.isEmpty()) text += QStringLiteral("Group=") + oneLine(unit.Group) + QLatin1Char('\n');
  if (!unit.KillMode.isEmpty()) text += QStringLiteral("KillMode=") + oneLine(unit.KillMode) + QLatin1Char('\n');
  for (const QString& e : unit.Environment) text += QStringLiteral("Environment=") + execWord(e) + QLatin1Char('\n');
  return text + QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");
}

bool Install(const TServiceUnit& unit, QString& error) {
  error.clear();
  if (!validName(unit.Name)) {
    error = QStringLiteral("Neplatný název služby: %1").arg(unit.Name);
    return false;
  }
  const QString file = UnitFile(unit.Name);
  QSaveFile out(file);
  if (!QDir().mkpath(UnitFolder()) || !out.open(QIODevice::WriteOnly) || out.write(UnitText(unit).toUtf8()) < 0 ||
      !out.commit()) {
    error = QStringLiteral("Službu %1 nelze zaregistrovat: soubor %2 nelze zapsat.").arg(unit.Name, file);
    return false;
  }
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  const QString wants = QDir(UnitFolder()).filePath(kWants);
  const QString link = QDir(wants).filePath(unit.Name + QStringLiteral(".service"));
  QFile::remove(link);
  if (!QDir().mkpath(wants) || !QFile::link(file, link)) {
    error = QStringLiteral("Službu %1 nelze povolit: odkaz %2 nelze vytvořit.").arg(unit.Name, link);
    return false;
  }
  reloadSystemd();
  return true;
}

bool Uninstall(const QString& name, QString& error) {
  error.clear();
  if (!validName(name)) {
    error = QStringLiteral("Neplatný název služby: %1").arg(name);
    return false;
  }
  const QString link = QDir(QDir(UnitFolder()).filePath(kWants)).filePath(name + QStringLiteral(".service"));
  const QString file = UnitFile(name);
  if (!QFileInfo::exists(file) && !QFileInfo(link).isSymLink()) {
    error = QStringLiteral("Služba %1 není zaregistrována.").arg(name);
    return false;
  }
  if ((QFileInfo(link).isSymLink() && !QFile::remove(link)) || (QFileInfo::exists(file) && !QFile::remove(file))) {
    error = QStringLiteral("Službu %1 nelze odregistrovat: soubor %2 nelze smazat.").arg(name, file);
    return false;
  }
  reloadSystemd();
  return true;
}

bool IsInstalled(const QString& name) { return validName(name) && QFileInfo::exists(UnitFile(name)); }

TCommand ParseCommand(const QStringList& arguments, QString* error) {
  TCommand command = TCommand::Run;
  for (const QString& arg : arguments) {
    const QString a = arg.toLower();
    if (a == QLatin1String("/install")) {
      command = TCommand::Install;
    } else if (a == QLatin1String("/uninstall")) {
      command = TCommand::Uninstall;
    } else if (a == QLatin1String("--help") || a == QLatin1String("/?")) {
      return TCommand::Help;
    } else {
      if (error) *error = QStringLiteral("Neznámý přepínač příkazové řádky: %1").arg(arg);
      return TCommand::Invalid;
    }
  }
  return command;
}

QString UsageText(const QString& program, const QString& name, const QString& displayName) {
  return QStringLiteral(
             "%1 - služba %3 (%2)\n"
             "Použití: %1 [/install | /uninstall]\n\n"
             "  bez přepínače  běží jako služba v popředí, dokud ji neukončí SIGTERM nebo SIGINT\n"
             "  /install       zapíše a povolí jednotku systemd %2\n"
             "  /uninstall     jednotku %2 odebere\n")
      .arg(program, name, displayName);
}

}  // namespace ServiceUnits
