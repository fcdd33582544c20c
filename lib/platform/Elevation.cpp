/*
 * Runs programs as root and, inside the root-side helper, decides which programs may run at all.
 * The caller side builds the command with rootCommand (the program itself when already root,
 * otherwise pkexec with the helper beside the running program) and hands it to ProcessControl. The
 * helper side, RunHelper, clears the environment and checks the request with HelperStep before any
 * file is read. It then reads the root-owned record with ReadServiceRecord and builds the step
 * again with the record's account. ReadServiceRecord stops at the first failing check, so a caller
 * gets either every field or none.
 */
#include "Elevation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextStream>

#include "ErrorTexts.h"
#include "FileSystem.h"
#include "ServiceUnits.h"
#include "SpecialFolders.h"

namespace Elevation {

namespace {

// The command that runs File as root: itself when we are root, else the helper
// through pkexec; empty when pkexec is needed and missing.
QStringList rootCommand(const QString& file, const QStringList& parameters) {
  // Already root: no pkexec and no helper, and File runs as given; ("/opt/x/prog", ["/install"])
  // becomes ["/opt/x/prog", "/install"].
  if (geteuid() == 0) return QStringList{file} + parameters;
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  // An empty list is the sign callers test for a missing pkexec; nothing is started.
  if (pkexec.isEmpty()) return {};
  return ElevatedCommand(pkexec, file, parameters);
}

// An account name as useradd and systemd accept it.
bool validAccount(const QString& name) {
  // \A and \z anchor the whole text, so a trailing line break does not pass as it would with $. A
  // first letter or underscore plus at most 31 letters, digits, "_" or "-" gives at most 32
  // characters: "svc-1" passes, while "1svc" and "-svc" do not.
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_-]{0,31}\\z"));
  return pattern.match(name).hasMatch();
}

bool hasControlCharacter(const QString& text) {
  for (const QChar c : text) {
    // Other_Control covers the C0 and C1 ranges, including tab and line breaks; one such character
    // anywhere refuses the text.
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

// The units of the e-mail import: its base name, or one node of a cluster.
bool heronUnit(const QString& name) {
  // The base name alone, or followed by "_" and one to nine digits: a suffix "_12" passes, while
  // "_" alone, letters after it or ten digits do not.
  static const QRegularExpression pattern(QStringLiteral("\\ANorvantaHeron(_[0-9]{1,9})?\\z"));
  return pattern.match(name).hasMatch();
}

// A record is a few lines; a larger file is not one.
constexpr qint64 kMaxRecordBytes = 65536;

}  // namespace

ProcessControl::TRunResult RunElevatedToEnd(const QString& file, const QStringList& parameters,
                                            const ProcessControl::TRunOptions& options) {
  const QStringList command = rootCommand(file, parameters);
  // Only the missing-pkexec case comes here; ErrorCode ENOENT on an otherwise default result tells
  // the caller that nothing ran.
  if (command.isEmpty()) {
    ProcessControl::TRunResult result;
    result.ErrorCode = ENOENT;
    return result;
  }
  return ProcessControl::run(command, options);
}

bool RunElevated(const QString& file, const QStringList& parameters, int waitMs, int* exitCode, QByteArray* output) {
  // WaitMs 0 starts the command and returns at once; true needs a non-empty command and a positive
  // answer from ProcessControl::start.
  if (waitMs == 0) {
    const QStringList command = rootCommand(file, parameters);
    return !command.isEmpty() && ProcessControl::start(command, QString()) > 0;
  }
  ProcessControl::TRunOptions options;
  options.TimeLimitMs = waitMs;
  // Output is captured only on this waiting path, so Output is never filled when WaitMs is 0.
  options.CaptureOutput = true;
  const ProcessControl::TRunResult result = RunElevatedToEnd(file, parameters, options);
  // Not started or out of time gives false, and ExitCode and Output keep whatever the caller had
  // in them.
  if (!result.Started || result.TimedOut) return false;
  if (output) *output = result.Output;
  // A program ended by a signal gives ExitCode -1, and the call returns false.
  if (exitCode) *exitCode = result.End.Exited ? result.End.Code : -1;
  return result.End.Exited;
}

QString HelperProgram() {
  const QFileInfo program(SpecialFolders::programPath());
  // The canonical path resolves links, so the helper is looked for beside the real program file
  // rather than beside a link to it. An empty canonical path falls back to the absolute one.
  const QString canonical = program.canonicalFilePath();
  return QDir(QFileInfo(canonical.isEmpty() ? program.absoluteFilePath() : canonical).absolutePath())
      .filePath(HelperName);
}

QStringList ElevatedCommand(const QString& pkexec, const QString& program, const QStringList& arguments) {
  // Only the file name of Program reaches the helper, which finds the program in its own folder;
  // any folder given in Program is dropped here.
  return QStringList{pkexec, HelperProgram(), QFileInfo(program).fileName()} + arguments;
}

bool TrustsEnvironment() {
  // Any one of the three conditions makes it false: the variable set at all (even empty), or a
  // real id that differs from the effective one.
  return !qEnvironmentVariableIsSet("PKEXEC_UID") && getuid() == geteuid() && getgid() == getegid();
}

QString ServiceRecordFile() { return QDir(SpecialFolders::etcDir()).filePath(QStringLiteral("services.conf")); }

bool ReadServiceRecord(const QString& file, TServiceRecord* record, QString* error) {
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  // Status does not follow links here, so a link at the record's path is not Regular and is
  // refused below.
  const FileSystem::TStatus st = FileSystem::Status(file, false);
  if (!st.Exists)
    return fail(QStringLiteral("Soubor %1 neexistuje: služby se zapisují až po přípravě počítače příkazem "
                               "pellane-setup (jako root).")
                    .arg(file));
  QString writable;
  // The message shows Writable when OnlyRootCanChange filled it, and File otherwise.
  if (!st.Regular || !ServiceUnits::OnlyRootCanChange(file, &writable))
    return fail(QStringLiteral("Soubor %1 nelze použít: %2 smí měnit i jiný účet než root, nebo to není soubor.")
                    .arg(file, writable.isEmpty() ? file : writable));
  FileSystem::TFileReader reader(file);
  // The size is checked before the buffer below is sized to it, so a huge file causes no
  // allocation.
  if (reader.IsOpen() && reader.Size() > kMaxRecordBytes)
    return fail(QStringLiteral("Soubor %1 je větší než %2 bajtů; takový záznam služeb není.").arg(file).arg(kMaxRecordBytes));
  QByteArray bytes(reader.Size(), '\0');
  // ReadAt must fill every byte, so a file now shorter than its size at open fails here instead of
  // leaving zeros in the buffer.
  if (!reader.IsOpen() || !reader.ReadAt(0, bytes.data(), bytes.size()))
    return fail(QStringLiteral("Soubor %1 nelze číst.").arg(file));
  // A value that does not decode is refused, never taken with a replacement character.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The whole buffer is decoded in one stateless call, so any invalid sequence, including an
  // incomplete one at the end, sets hasError.
  const QString text = utf8(bytes);
  if (utf8.hasError())
    return fail(QStringLiteral("Soubor %1 není v kódování UTF-8; záznam služeb nelze použít.").arg(file));
  TServiceRecord read;
  // Each line is trimmed; comments and lines without "=" are skipped, unknown names are ignored,
  // and a name given twice keeps its last value. "  User = svc " gives name "User" and value
  // "svc". "Home=/a=b" gives Home "/a=b", since only the first "=" splits.
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (line.startsWith(QLatin1Char('#')) || equals < 0) continue;
    const QString name = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();
    if (name == QLatin1String("User")) read.User = value;
    if (name == QLatin1String("Group")) read.Group = value;
    if (name == QLatin1String("Home")) read.Home = value;
  }
  // A missing Group takes the account's own name, so User "svc" alone gives "svc:svc".
  if (read.Group.isEmpty()) read.Group = read.User;
  // Root is refused by name here and by id below; the id check also catches another name with id
  // 0.
  if (!validAccount(read.User) || !validAccount(read.Group) || read.User == QLatin1String("root"))
    return fail(QStringLiteral("Soubor %1: neplatný účet služeb „%2:%3“.").arg(file, read.User, read.Group));
  unsigned user = 0, primary = 0, group = 0;
  if (!FileSystem::UserIds(read.User, &user, &primary))
    return fail(QStringLiteral("Soubor %1: účet služeb %2 neexistuje.").arg(file, read.User));
  if (user == 0) return fail(QStringLiteral("Soubor %1: účet služeb %2 je root.").arg(file, read.User));
  // A group named root, or whose name resolves to id 0, is refused.
  if (read.Group == QLatin1String("root") || (FileSystem::GroupId(read.Group, &group) && group == 0))
    return fail(QStringLiteral("Soubor %1: skupina služeb %2 je skupina správce (root).").arg(file, read.Group));
  // Written as pellane-setup was given it: a path that ".." or "." would change is
  // not cleaned into another folder, it is refused.
  const QStringList parts = read.Home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Checked on the text as written, before any cleaning. "/srv/./data" and "/srv/../etc" are
  // refused instead of becoming another path, "srv/data" is not absolute, and "/" leaves no parts.
  if (!QDir::isAbsolutePath(read.Home) || hasControlCharacter(read.Home) || parts.isEmpty() ||
      parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
    return fail(QStringLiteral("Soubor %1: datová složka služeb (Home) musí být úplná cesta bez složek „.“ a „..“: %2")
                    .arg(file, read.Home));
  // With "." and ".." already refused, cleaning only drops repeated and trailing slashes:
  // "/srv//data/" becomes "/srv/data".
  read.Home = QDir::cleanPath(read.Home);
  // Root writes the units for this folder and makes folders in it: every level must be
  // root's or the account's, so that no third account decides where it leads.
  QString level;
  // Levels are checked from the top down: for "/srv/data", first "/srv" and then "/srv/data". The
  // first failing level ends the read.
  for (const QString& part : parts) {
    level += QLatin1Char('/') + part;
    const FileSystem::TStatus st = FileSystem::Status(level, false);
    if (!st.Exists)
      return fail(QStringLiteral("Soubor %1: datová složka služeb %2 neexistuje (%3); připravte ji příkazem pellane-setup.")
                      .arg(file, read.Home, level));
    // A link is judged by its own owner (not followed) and by its target (followed). Only a link
    // owned by root may lead on, and its target must be a folder owned by root or the account.
    const FileSystem::TStatus target = st.Link ? FileSystem::Status(level, true) : st;
    const auto trusted = [user](unsigned owner) { return owner == 0 || owner == user; };
    QString why;
    if (st.Link && st.Owner != 0)
      why = QStringLiteral("je odkaz účtu %1").arg(FileSystem::UserName(st.Owner));
    else if (!target.Exists || !target.Folder)
      why = QStringLiteral("není složka");
    else if (!trusted(target.Owner))
      why = QStringLiteral("patří účtu %1, ne správci (root) ani účtu služeb %2").arg(FileSystem::UserName(target.Owner), read.User);
    if (!why.isEmpty())
      return fail(QStringLiteral("Soubor %1: datovou složku služeb %2 nelze použít: %3 %4.").arg(file, read.Home, level, why));
  }
  *record = read;
  // Record is written only when every check passed; after any refusal it keeps what the caller put
  // in it.
  return true;
}

THelperStep HelperStep(const QStringList& request, const TServiceRecord& record, const QString& folder) {
  THelperStep step;
  // Every program is taken from Folder; the request only supplies a name, which is matched against
  // fixed names.
  const auto program = [&](const QString& name) { return QDir(folder).filePath(name); };
  const QStringList account{QStringLiteral("/user=") + record.User, QStringLiteral("/group=") + record.Group};
  const auto serviceStep = [&](const QString& name, const QString& verb) {
    step.Command = QStringList{program(name), verb};
    // Only an install gets the account switches, taken from Record. With an empty record they are
    // "/user=" and "/group=", which is why RunHelper builds the step again after reading the
    // record.
    if (verb == QLatin1String("/install")) step.Command << account;
  };
  const QString name = request.value(0);
  const QString verb = request.value(1);
  // The request must have exactly two items: one of the three service names and one of the two
  // verbs. Anything else, extra items included, leaves Command empty.
  if (request.size() == 2 && (name == QLatin1String("Lapwing") || name == QLatin1String("KestrelSrvc") ||
                              name == QLatin1String("Heron")) &&
      (verb == QLatin1String("/install") || verb == QLatin1String("/uninstall"))) {
    serviceStep(name, verb);
  } else if (request.size() == 3 && name == QLatin1String("HeronControl")) {
    const QString argument = request[2];
    // Start and stop need a unit name that matches heronUnit. Install and uninstall accept only
    // the one service name and run that service's own /install or /uninstall.
    if ((verb == QLatin1String("StartSvc") || verb == QLatin1String("StopSvc")) && heronUnit(argument))
      step.Command = QStringList{program(name), verb, argument};
    else if (verb == QLatin1String("InstallSvc") && argument == QLatin1String("Heron"))
      serviceStep(argument, QStringLiteral("/install"));
    else if (verb == QLatin1String("UnInstallSvc") && argument == QLatin1String("Heron"))
      serviceStep(argument, QStringLiteral("/uninstall"));
  }
  // OneLineText keeps line breaks and other control characters in the request from splitting the
  // message on stderr.
  if (step.Command.isEmpty())
    step.Error = QStringLiteral("%1: tento krok nelze provést jako root (jen instalace, odinstalace, spuštění a "
                                "zastavení služeb Pellane): %2")
                     .arg(HelperName, OneLineText(request.join(QLatin1Char(' '))));
  return step;
}

int RunHelper(const QStringList& request) {
  QTextStream err(stderr);
  // Nothing of the caller's may reach the programs run as root: the folders they
  // use come from the root-owned record and the install itself.
  ::clearenv();
  qputenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  qputenv("LANG", "C.UTF-8");
  TServiceRecord record;
  QString error;
  const QString folder = QFileInfo(SpecialFolders::programPath()).absolutePath();
  // A refused request is refused before anything is read.
  THelperStep step = HelperStep(request, TServiceRecord{}, folder);
  if (step.Command.isEmpty()) {
    err << step.Error << Qt::endl;
    return 1;
  }
  if (!ReadServiceRecord(ServiceRecordFile(), &record, &error)) {
    err << HelperName << QStringLiteral(": ") << error << Qt::endl;
    return 1;
  }
  // The step is built again now that an install's account switches have their values; the request
  // itself was already accepted.
  step = HelperStep(request, record, folder);
  // encodeName gives the path in the local 8-bit encoding; the documents variable is Home with
  // "Documents" appended.
  qputenv("PELLANE_HOME", QFile::encodeName(record.Home));
  qputenv("PELLANE_PUBLICDOCUMENTS", QFile::encodeName(QDir(record.Home).filePath(QStringLiteral("Documents"))));
  // The step ends with the helper (a caller that gives up ends it) and within its time:
  // whatever the account put in its settings cannot hold a process of root's.
  ProcessControl::TRunOptions options;
  options.TimeLimitMs = kStepLimitMs;
  // The step ends with the helper, so a caller that gives up also ends the step.
  options.EndsWithCaller = true;
  const ProcessControl::TRunResult result = ProcessControl::run(step.Command, options);
  // Timing out is tested first, so a step stopped at the limit reports the limit in seconds (120
  // for 120000 ms) and not another cause.
  if (result.TimedOut) {
    err << HelperName << QStringLiteral(": ")
        << QStringLiteral("%1 neskončil do %2 s; ukončen.").arg(step.Command.first()).arg(kStepLimitMs / 1000)
        << Qt::endl;
    return 1;
  }
  if (!result.Started) {
    err << HelperName << QStringLiteral(": ")
        << QStringLiteral("%1 nelze spustit: %2").arg(step.Command.first(), SystemErrorText(result.ErrorCode))
        << Qt::endl;
    return 1;
  }
  // A step ended by a signal has no exit code of its own and gives 1.
  if (!result.End.Exited) return 1;
  return result.End.Code;
}

}  // namespace Elevation
