// Repair beside the services, for a set time (scripts/repair-soak.sh): Brno's
// profile is imported into by a running KestrelSrvc (a package of Praha's new firms
// in its watched folder every few seconds, written by Tern) and stored into by a
// running Heron (a mail from a contact delivered to a private dovecot every few
// seconds), while Repair checks the whole profile again and again. At the end
// every firm of Praha and every mail is in Brno's profile, and no old file was
// kept for the intact profile; the figures go to standard output.
//   repair_soak SECONDS
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "Cp1250.h"
#include "HeronTestKit.h"
#include "ImapTestServer.h"
#include "IniFile.h"
#include "RunProgram.h"

namespace {

const QString kBin = QStringLiteral(PELL_BUILD_DIR "/bin/");

QTextStream out(stdout);

int run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
  return RunProgram(kBin + program, args, output, 600000);
}

// The first value of a statement on the profile in Folder, read by a connection of its own.
qint64 count(const QString& folder, const QString& sql) {
  TDBEngine engine;
  engine.PrivateFolderAliases = true;
  engine.SetProfilPath(QStringLiteral("DIRECT://") + folder);
  if (!engine.Open()) return -1;
  TPellQuery* q = engine.AddQuery(QStringLiteral("Count"));
  q->SQL = QStringList{sql};
  qint64 n = -1;
  if (q->OpenQuery() && !q->Eof()) n = q->Fields(0)->Value().toLongLong();
  q->Close();
  return n;
}

void writeText(const QString& file, const QString& text) {
  QFile f(file);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(Cp1250::encode(QString(text).replace("\n", "\r\n")));
}

QStringList rowsWith(const QString& csv, const QString& part) {
  QFile f(csv);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return Cp1250::decode(f.readAll()).split(QStringLiteral("\r\n")).filter(part);
}

// A machine of its own under Root: the program's home (Home, with the script
// files beside the settings, as the set-up links them into the data home), the
// user's folders, a task table no running program uses, no display.
void privateMachine(const QTemporaryDir& root, const QString& home) {
  HeronTestKit::PrivateMachine(root.path());
  qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("user"))));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
  qputenv("PELLANE_PUBLICDOCUMENTS", QFile::encodeName(root.filePath(QStringLiteral("docs"))));
  qputenv("PELLANE_TASK_TABLE", QStringLiteral("PELLSOAK-REPAIR-%1").arg(QCoreApplication::applicationPid()).toLatin1());
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  for (const char* sub : {"user", "docs", "data", "watched", "work", "tern"}) QDir(root.path()).mkpath(QLatin1String(sub));
  for (const char* qsf : {"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf", "TessarySystem.qsf"})
    QFile::link(kBin + QLatin1String(qsf), QDir(home).filePath(QLatin1String(qsf)));
}

// Praha and Brno, partners of each other, with the mail contact at Brno.
bool makeSites(const QString& praha, const QString& brno) {
  for (const QStringList& args : {QStringList{"create", praha, "1", "Praha"}, QStringList{"create", brno, "2", "Brno"},
                                  QStringList{"partner", praha, "2", "Brno", brno}, QStringList{"partner", brno, "1", "Praha", praha},
                                  QStringList{"contact", brno, "2", "info@firma.cz"}}) {
    QByteArray said;
    if (run(QStringLiteral("PellSyncSites"), args, &said) != 0) {
      out << "PellSyncSites " << args.join(' ') << ": " << said << "\n";
      return false;
    }
  }
  return true;
}

// The settings of Heron (the mailbox on ImapPort, into Brno), KestrelSrvc (the
// watched folder), Tern (Praha's firms for Brno into it) and Repair (Brno whole).
bool writeSettings(const QString& home, const QTemporaryDir& root, quint16 imapPort, const QString& praha, const QString& brno) {
  const QString heronIni = QDir(home).filePath(QStringLiteral("Heron.ini"));
  const QString watched = root.filePath(QStringLiteral("watched"));
  if (!HeronTestKit::WriteSettings(heronIni, QStringLiteral("DIRECT://") + brno,
                                   {HeronTestKit::Account(imapPort, false, QStringLiteral("INBOX"))}, QString()))
    return false;
  {
    TPlStorageIni storage(heronIni, true);
    storage.WriteInteger(QStringLiteral("StartupDelay"), 0, QStringLiteral("Heron"));
    storage.WriteInteger(QStringLiteral("CheckDelay"), 3, QStringLiteral("Heron"));
    storage.WriteInteger(QStringLiteral("RetryDelay"), 3, QStringLiteral("Heron"));
  }
  writeText(QDir(home).filePath(QStringLiteral("Kestrel.ini")),
            QStringLiteral("[MAIN]\nWorkPath=%1\nFolderInterval=1\nFolderCount=1\nFolderPath_1=%2\nFolderEnabled_1=1\n"
                           "ActionAfterImport=0\nMailCount=0\nFTPCount=0\n")
                .arg(root.filePath(QStringLiteral("work")), watched));
  writeText(QDir(home).filePath(QStringLiteral("Tern.ini")),
            QStringLiteral("[MAIN]\nExportPath=%1\nMinimizeOnExecute=2\n[Praha pro Brno]\nSourceProfilNum=1\n"
                           "SourceProfilName=PRAHA\nSourceProfilPath=DIRECT://%2\nTables=FIRM\nFilterTime=0\nSkip=0\n"
                           "FileName=%1/Od Praha pro Brno.xpk\nDestProfilNum=2\nDestProfilName=Brno\n"
                           "DestProfilPath=DIRECT://%3\nSendDataEmail=0\nSendDataFTP=0\n")
                .arg(watched, praha, brno));
  writeText(QDir(home).filePath(QStringLiteral("Repair.ini")),
            QStringLiteral("[MAIN]\nMinimizeOnExecute=2\n[Noc]\nProfilCount=1\nProfilName_1=BRNO\n"
                           "ProfilPath_1=DIRECT://%1\nTables_1=FIRM,PERSON,CONNECT,EMAIL,EMAILFILES\nCheckSelections=1\n")
                .arg(brno));
  return true;
}

struct TSoakCounts {
  int mails = 0, exports = 0, exportsFailed = 0, repairs = 0, repairsFailed = 0;
};

// For Seconds: a mail to Brno, new firms at Praha exported by Tern every few
// seconds, and a Repair of Brno every ten.
TSoakCounts soak(int seconds, TImapTestServer& imap, const QString& praha) {
  TSoakCounts n;
  QElapsedTimer clock;
  clock.start();
  qint64 nextRepair = 0;
  while (clock.elapsed() < qint64(seconds) * 1000) {
    ++n.mails;
    imap.deliver(TestMail::Plain(QStringLiteral("info@firma.cz"), QStringLiteral("brno@example.cz"),
                                 QStringLiteral("Zpráva %1").arg(n.mails), QStringLiteral("text %1").arg(n.mails),
                                 QStringLiteral("<soak%1@firma.cz>").arg(n.mails)));
    run(QStringLiteral("PellSyncSites"), {QStringLiteral("change"), praha, QStringLiteral("1"), QStringLiteral("3")});
    ++n.exports;
    if (run(QStringLiteral("Tern"), {QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")}) != 0) ++n.exportsFailed;
    if (clock.elapsed() >= nextRepair) {
      ++n.repairs;
      if (run(QStringLiteral("Repair"), {QStringLiteral("/TEMPLATE=Noc"), QStringLiteral("/EXECUTE")}) != 0) ++n.repairsFailed;
      nextRepair = clock.elapsed() + 10000;
    }
    QThread::msleep(2000);
  }
  return n;
}

qint64 firmsAt(const QString& folder) { return count(folder, QStringLiteral("SELECT COUNT(*) FROM \"FIRM\" WHERE \"CPCF\" = 1")); }
qint64 mailsAt(const QString& folder) { return count(folder, QStringLiteral("SELECT COUNT(*) FROM \"EMAIL\"")); }

// The figures of the run; true when every firm of Praha and every mail reached
// Brno and no old file was kept for the intact profile.
bool report(int seconds, const TSoakCounts& n, const QString& home, const QString& praha, const QString& brno) {
  const QStringList kept = QDir(brno).entryList({QStringLiteral("profile_puvodni_*")}, QDir::Files);
  const qint64 firmsPraha = firmsAt(praha), firmsBrno = firmsAt(brno), stored = mailsAt(brno);
  const QString repairLog = QDir(home).filePath(QStringLiteral("Repair.csv"));
  out << "Doba: " << seconds << " s\n"
      << "Exporty Tern: " << n.exports << " (neúspěšné " << n.exportsFailed << ")\n"
      << "Firmy Prahy: v Praze " << firmsPraha << ", v Brně " << firmsBrno << "\n"
      << "Zprávy: doručené " << n.mails << ", uložené " << stored << "\n"
      << "Běhy Repair: " << n.repairs << " (neúspěšné " << n.repairsFailed << ")\n"
      << "Uchované původní soubory: " << kept.size() << "\n";
  for (const QString& row : rowsWith(repairLog, QStringLiteral("uchovává"))) out << "  " << row << "\n";
  for (const QString& row : rowsWith(repairLog, QStringLiteral("nezdařila")).mid(0, 5)) out << "  " << row << "\n";
  const QStringList kestrelErrors = rowsWith(QDir(home).filePath(QStringLiteral("Kestrel.csv")), QStringLiteral("\"ERROR\""));
  out << "Chybové řádky Kestrel.csv: " << kestrelErrors.size() << "\n";
  for (const QString& row : kestrelErrors.mid(0, 6)) out << "  " << row << "\n";
  const bool ok = firmsPraha > 0 && firmsPraha == firmsBrno && stored == n.mails && kept.isEmpty();
  out << (ok ? "V pořádku.\n" : "CHYBA.\n");
  out.flush();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 600;
  QTemporaryDir root;
  const QString home = root.filePath(QStringLiteral("home"));
  privateMachine(root, home);
  const QString praha = root.filePath(QStringLiteral("data/PRAHA")), brno = root.filePath(QStringLiteral("data/BRNO"));
  if (!makeSites(praha, brno)) return 1;
  TImapTestServer imap(false);
  if (!imap.running()) {
    out << "dovecot nenaběhl: " << imap.log() << "\n";
    return 1;
  }
  if (!writeSettings(home, root, imap.plainPort(), praha, brno)) return 1;

  QProcess kestrel, heron;
  for (QProcess* p : {&kestrel, &heron}) p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  kestrel.start(kBin + QStringLiteral("KestrelSrvc"), {});
  heron.start(kBin + QStringLiteral("Heron"), {});
  if (!kestrel.waitForStarted(60000) || !heron.waitForStarted(60000)) {
    out << "služby nenaběhly\n";
    return 1;
  }
  const TSoakCounts n = soak(seconds, imap, praha);
  // The services catch up: every firm of Praha and every mail at Brno, or three minutes.
  QDeadlineTimer deadline(180000);
  while (!deadline.hasExpired() && (firmsAt(brno) != firmsAt(praha) || mailsAt(brno) != n.mails)) QThread::msleep(1000);
  for (QProcess* p : {&kestrel, &heron}) {
    ::kill(pid_t(p->processId()), SIGTERM);
    if (!p->waitForFinished(60000)) p->kill();
  }
  return report(seconds, n, home, praha, brno) ? 0 : 1;
}
