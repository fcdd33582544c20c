// Screenshots of the backup window (Backup) and the restore window (Restore) in
// the states a user meets: first start, a template chosen, each sheet of the
// operation and settings pages, after a run with its journal, and the restore
// window opened for an archive of the journal.
//
// Usage: BackupScreenshots <output folder>. An embedded profile FIRMA is made
// from the product's script files in a private folder (everything the windows
// write stays there).
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "ScreenshotSupport.h"
#include "BackupForm.h"
#include "PellApplication.h"
#include "PellDBClasses.h"
#include "PellDialogs.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "RestoreForm.h"
#include "ScriptRunnerProfile.h"

namespace {

QString outFolder;
bool allSaved = true;

void save(QWidget* w, const QString& name) { allSaved &= ScreenshotSupport::save(w, outFolder, name); }

// Every sheet of the operation page and, with Settings, of the settings page.
void savePages(TFM_Osprey& form, const QString& prefix, bool settings) {
  form.SetActivePage(form.TS_Operation);
  for (int i = 0; i < form.PC_Operation->count(); ++i) {
    form.PC_Operation->setCurrentIndex(i);
    save(&form, QStringLiteral("%1-operace-%2").arg(prefix).arg(i + 1));
  }
  form.PC_Operation->setCurrentIndex(0);
  if (!settings) return;
  form.SetActivePage(form.TS_Settings);
  for (int i = 0; i < form.PC_Settings->count(); ++i) {
    form.PC_Settings->setCurrentIndex(i);
    save(&form, QStringLiteral("%1-nastaveni-%2").arg(prefix).arg(i + 1));
  }
  form.SetActivePage(form.TS_Operation);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    const QString dir = root.filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, QFile::encodeName(dir));
  }
  TPellApplication application(argc, argv);
  TPellDialogs consoleDialogs;
  InstallPellDialogs(&consoleDialogs);
  outFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(outFolder);
  {
    // A single machine: the embedded engine serves the local profiles.
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(PellTessaryConstants::RegistryServer, true)) reg.WriteBool(QStringLiteral("Protocol_Direct"), true);
    TDBEngine engine;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = root.filePath(QStringLiteral("data/FIRMA"));
    spec.ProfilNum = 1;
    spec.Name = QStringLiteral("Firma");
    spec.Example = true;
    spec.ScriptFolder = QCoreApplication::applicationDirPath();
    if (!ScriptRunnerProfile::CreateProfile(engine, spec, [](const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); }))
      return 1;
    if (!engine.AddAlias(QStringLiteral("FIRMA"), spec.Folder, true)) return 1;
    engine.Close();
  }
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  const QString archives = root.filePath(QStringLiteral("zalohy"));
  const QString ini = home + QStringLiteral("/Backup.ini");
  {
    ScreenshotSupport::writeCp1250(ini, QStringLiteral("[MAIN]\r\nArchivPath=%1\r\n").arg(archives));
    TFM_Backup first;
    first.Initialize({QStringLiteral("/INI=") + ini});
    first.show();
    savePages(first, QStringLiteral("backup-01-prvni-start"), true);
    first.close();
  }
  {
    ScreenshotSupport::writeCp1250(
        ini, QStringLiteral("[MAIN]\r\nArchivPath=%1\r\n\r\n[Denní záloha]\r\nArchivPath=%1\r\nArchivName=firma\r\n"
                            "ArchivSuffix=1\r\nProfilName=FIRMA\r\nProfilPath=DIRECT://%2\r\nTables=FIRM,PERSON,NOTE\r\n")
                 .arg(archives, root.filePath(QStringLiteral("data/FIRMA"))));
    TFM_Backup form;
    form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Denní záloha")});
    form.show();
    savePages(form, QStringLiteral("backup-02-sablona"), false);
    form.AC_Run->trigger();
    form.SetActivePage(form.TS_Finish);
    save(&form, QStringLiteral("backup-03-po-behu"));
    form.SetActivePage(form.TS_Operation);
    form.PC_Backup->setCurrentWidget(form.TS_BackupList);
    if (QTreeWidgetItem* top = form.TV_BackupList->topLevelItem(0); top && top->childCount() > 0)
      form.TV_BackupList->setCurrentItem(top->child(0));
    save(&form, QStringLiteral("backup-04-seznam-zaloh"));
    form.SetActivePage(form.TS_LogCSV);
    save(&form, QStringLiteral("backup-05-protokol-csv"));
    form.close();
  }
  {
    const QString archive = archives + QStringLiteral("/firma_%1.bkz").arg(QDate::currentDate().dayOfWeek());
    TFM_Restore form;
    form.Initialize({QStringLiteral("/INI=") + home + QStringLiteral("/Restore.ini"), QStringLiteral("/FILE=") + archive});
    form.show();
    savePages(form, QStringLiteral("restore-01-soubor"), true);
    if (form.TN_Profiles->childCount() == 0) {
      std::printf("FAILED: the journal is empty\n");
      return 1;
    }
    form.TV_BackupList->setCurrentItem(form.TN_Profiles->child(0)->child(0));
    save(&form, QStringLiteral("restore-02-ze-seznamu"));
    form.TV_BackupList->setCurrentItem(form.TN_Browse);
    form.ED_ArchivFileName->setText(archives + QStringLiteral("/neni.bkz"));
    Q_EMIT form.ED_ArchivFileName->textEdited(form.ED_ArchivFileName->text());
    save(&form, QStringLiteral("restore-03-soubor-neexistuje"));
    // The password box over the window, for an archive whose password is not stored.
    QTimer::singleShot(0, &form, [] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        save(box, QStringLiteral("restore-04-heslo-archivu"));
        box->close();
      }
    });
    QString password;
    form.RestoreManager()->OnAskPassword(archive, password);
    form.close();
  }
  return allSaved ? 0 : 1;
}
