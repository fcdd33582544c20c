// Screenshots of the monitor's window Kestrel: every page and sub-page with
// watched folders, mailboxes, FTP sources, a running report, packages waiting in
// the work folder and a log, before and while monitoring.
//
// Usage: KestrelScreenshots <output folder>. Everything the window reads and
// writes (Kestrel.ini, Kestrel.csv, the work folder) stays in a private folder.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "ScreenshotSupport.h"
#include "IniFile.h"
#include "KestrelForm.h"
#include "PellApplication.h"
#include "PendingCallProbe.h"

namespace {

// Set from the first argument before any shot is taken; every save writes into it.
QString outFolder;
// Becomes false after any failed save, and main then returns 1; the later shots are still taken.
bool allSaved = true;

// The result is ANDed in, so one failed shot is enough to make the run fail.
void save(QWidget* w, const QString& name) { allSaved &= ScreenshotSupport::save(w, outFolder, name); }

// Builds everything the window reads, all under the private folder. The settings hold two watched
// folders (the second disabled), one mailbox that checks the subject, one FTP source with FTP
// export and one template, and the notification addresses. It also writes a CSV log and creates
// the folders and packages that the pages list.
void writeSettings(const QString& base) {
  TIniFile ini(base + QStringLiteral("/home/Kestrel.ini"));
  const QString main = QStringLiteral("MAIN");
  ini.WriteString(main, QStringLiteral("WorkPath"), base + QStringLiteral("/work"));
  ini.WriteBool(main, QStringLiteral("AutoStart"), false);
  ini.WriteInteger(main, QStringLiteral("FolderCount"), 2);
  ini.WriteString(main, QStringLiteral("FolderPath_1"), base + QStringLiteral("/prichozi"));
  ini.WriteString(main, QStringLiteral("FolderPath_2"), QStringLiteral("/mnt/server/balicky"));
  ini.WriteBool(main, QStringLiteral("FolderEnabled_2"), false);
  ini.WriteInteger(main, QStringLiteral("MailCount"), 1);
  ini.WriteString(main, QStringLiteral("MailHost_1"), QStringLiteral("posta.firma.cz"));
  ini.WriteString(main, QStringLiteral("MailAccount_1"), QStringLiteral("synchro"));
  ini.WriteBool(main, QStringLiteral("MailTestSubject_1"), true);
  ini.WriteInteger(main, QStringLiteral("FTPCount"), 1);
  ini.WriteString(main, QStringLiteral("FTPHost_1"), QStringLiteral("ftp.firma.cz"));
  ini.WriteString(main, QStringLiteral("FTPAccount_1"), QStringLiteral("brno"));
  ini.WriteString(main, QStringLiteral("FTPSubdir1"), QStringLiteral("balicky"));
  ini.WriteBool(main, QStringLiteral("FTPExport"), true);
  ini.WriteString(QStringLiteral("EXPORT"), QStringLiteral("Template_1"), QStringLiteral("Brno pro Prahu"));
  ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("SMTPHost"), QStringLiteral("smtp.firma.cz"));
  ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("EmailFrom"), QStringLiteral("kestrel@firma.cz"));
  ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Email"), QStringLiteral("spravce@firma.cz"));
  // The log is written in CP1250 with CRLF rows, and each row has the four quoted columns named in
  // the header row.
  ScreenshotSupport::writeCp1250(
      base + QStringLiteral("/home/Kestrel.csv"),
      QStringLiteral("\"kód\";\"akce\";\"aktuální čas\";\"text\"\r\n"
                     "\"\";\"START\";\"14.12.2026 08:00:00\";\"Spuštěno monitorování\"\r\n"
                     "\"\";\"DIR\";\"14.12.2026 08:00:11\";\"Kontrola adresáře /srv/prichozi\"\r\n"
                     "\"\";\"DIR\";\"14.12.2026 08:00:11\";\" -adresář /srv/prichozi - převzato 1 souborů z 1\"\r\n"
                     "\"\";\"IMPORT\";\"14.12.2026 08:00:13\";\"-soubor Od Praha_20261214_080011.xpk - spuštěno zpracování\"\r\n"
                     "\"\";\"IMPORT\";\"14.12.2026 08:00:14\";\"-soubor Od Praha_20261214_080011.xpk - ukončeno zpracování\"\r\n"
                     "\"ERROR\";\"MAIL\";\"14.12.2026 08:00:15\";\"Nelze se připojit k účtu synchro.\"\r\n"));
  // The first watched folder must exist, so that checking it later finds a directory.
  QDir(base).mkpath(QStringLiteral("work"));
  QDir(base).mkpath(QStringLiteral("prichozi"));
  // Opening for writing creates each file empty, which is enough for the work-folder list. The
  // list takes only names ending in ".xpk", without regard to case.
  for (const char* name : {"Od Praha_20261214_080011.xpb", "Od Praha_20261214_090000.xpk", "Mail_Od Ostrava_20261214_091500.xpk"}) {
    QFile f(base + QStringLiteral("/work/") + QLatin1String(name));
    f.open(QIODevice::WriteOnly);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A non-negative value from usage ends the program with that code; otherwise the arguments are
  // good and argv[1] can be read.
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  // Everything below, settings and log included, lives in this folder, which is removed when main
  // returns.
  QTemporaryDir dir;
  const QString base = dir.path();
  // Each variable gets its own owner-only folder (read, write and search for the owner alone),
  // named after the variable in lower case.
  for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    const QString folder = base + QLatin1Char('/') + QString::fromLatin1(name).toLower();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(name, QFile::encodeName(folder));
  }
  // Set after the loop, so this value replaces the one the loop gave: the home is the folder where
  // Kestrel.ini and Kestrel.csv are written.
  qputenv("PELLANE_HOME", QFile::encodeName(base + QStringLiteral("/home")));
  QDir().mkpath(base + QStringLiteral("/home"));
  // Made after the environment is set, so it sees the private folders.
  TPellApplication application(argc, argv);
  outFolder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outFolder);
  writeSettings(base);

  // The /INI= and /LOG= arguments point the window at the private settings and log instead of the
  // user's.
  TFM_Kestrel form({QStringLiteral("/INI=") + base + QStringLiteral("/home/Kestrel.ini"),
                    QStringLiteral("/LOG=") + base + QStringLiteral("/home/Kestrel.csv")});
  form.resize(820, 600);
  form.show();
  // The names follow the sub-page indexes 0 to 2 (folders, mail, FTP).
  const char* operation[] = {"Kestrel-Operace-Adresare", "Kestrel-Operace-Posta", "Kestrel-Operace-FTP"};
  for (int i = 0; i < 3; ++i) {
    // Shown again on every round, so each shot starts from the operation page.
    form.ShowPage(TFM_Kestrel::pgOperation);
    form.PC_Operation->setCurrentIndex(i);
    save(&form, QLatin1String(operation[i]));
  }
  // The six settings tabs, in index order.
  const char* settings[] = {"Kestrel-Nastaveni-Email",  "Kestrel-Nastaveni-OdeslatEmail", "Kestrel-Nastaveni-Spusteni",
                            "Kestrel-Nastaveni-Special", "Kestrel-Nastaveni-FTP",         "Kestrel-Nastaveni-Import"};
  for (int i = 0; i < 6; ++i) {
    form.ShowPage(TFM_Kestrel::pgSettings);
    form.PC_Settings->setCurrentIndex(i);
    save(&form, QLatin1String(settings[i]));
  }
  form.ShowPage(TFM_Kestrel::pgCsvLog);
  save(&form, QStringLiteral("Kestrel-Protokol-CSV"));
  form.ShowPage(TFM_Kestrel::pgXmlLog);
  save(&form, QStringLiteral("Kestrel-Protokol-XML"));
  // The FTP test waiting for a server that does not answer, then "Storno".
  {
    TSilentServer silent;
    form.ShowPage(TFM_Kestrel::pgOperation);
    form.PC_Operation->setCurrentIndex(2);
    form.CB_FTPHost->setEditText(QStringLiteral("127.0.0.1"));
    form.CB_FTPPort->setEditText(QString::number(silent.port()));
    // Clicking the test button blocks while the modal dialog runs, so this timer fires from inside
    // that loop. Every 50 ms it looks for the progress dialog, photographs it, then presses its
    // button to cancel the test.
    QTimer shot;
    QObject::connect(&shot, &QTimer::timeout, [&shot] {
      auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!box) return;
      // Stopped first, so a later tick cannot take a second shot of the same dialog.
      shot.stop();
      save(box, QStringLiteral("Kestrel-Test-FTP-ceka"));
      if (auto* storno = box->findChild<QPushButton*>()) storno->click();
    });
    shot.start(50);
    form.BT_FTPTest->click();
  }
  // The FTP test against a port where nothing listens (the silent server's, closed
  // again): the box says why in Czech.
  {
    // The server is created and destroyed at once, which leaves a port number where nothing
    // listens any more, so the connection is refused.
    quint16 closed = 0;
    {
      const TSilentServer gone;
      closed = gone.port();
    }
    form.ShowPage(TFM_Kestrel::pgOperation);
    form.PC_Operation->setCurrentIndex(2);
    form.CB_FTPHost->setEditText(QStringLiteral("127.0.0.1"));
    form.CB_FTPPort->setEditText(QString::number(closed));
    QTimer shot;
    QObject::connect(&shot, &QTimer::timeout, [&shot] {
      // This time the test ends in a message box; accept closes it and lets the click return.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shot.stop();
      save(box, QStringLiteral("Kestrel-Test-FTP-chyba"));
      box->accept();
    });
    shot.start(50);
    form.BT_FTPTest->click();
  }
  // Monitoring: the report and the packages waiting, the sources locked.
  form.Manager().StartDelay = 3600;
  form.Start();
  // Passing false only lists the work folder to the window (the two ".xpk" files) and imports
  // nothing.
  form.Manager().Template().ScanWorkFolder(false);
  save(&form, QStringLiteral("Kestrel-Prubeh"));
  form.ShowPage(TFM_Kestrel::pgOperation);
  form.PC_Operation->setCurrentIndex(1);
  save(&form, QStringLiteral("Kestrel-Operace-Posta-Monitorovani"));
  form.Stop();
  form.CloseMinimizes = false;
  // Fails the run when any shot could not be saved.
  return allSaved ? 0 : 1;
}
