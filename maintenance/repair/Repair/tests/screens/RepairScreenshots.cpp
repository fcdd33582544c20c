// Screenshots of the repair window in the states a user meets: the first start
// without a template (each sheet of the operation page and each settings
// sheet), a template with a checked profile and its tables, and the monitor
// after a run that rebuilt two tables and cleaned the selections.
//
// Usage: RepairScreenshots <output folder>. Two embedded profiles, Praha and
// Brno, are made by PellSyncSites in a private folder (everything the window
// writes stays there).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "OspreyPageShots.h"
#include "SyncSitesRun.h"
#include "PellApplication.h"
#include "PellDialogs.h"
#include "RepairForm.h"

namespace {

ScreenshotSupport::Output out;

bool sites(const QStringList& args) { return RunSyncSites(QCoreApplication::applicationDirPath(), args) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  ScreenshotSupport::privateFolders(root.path(), {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"});
  TPellApplication application(argc, argv);
  TPellDialogs consoleDialogs;  // messages go to the output, no box waits
  InstallPellDialogs(&consoleDialogs);
  out.open(argv[1]);
  const QString praha = root.filePath(QStringLiteral("data/PRAHA")), brno = root.filePath(QStringLiteral("data/BRNO"));
  if (!sites({"create", praha, "1", "Praha"}) || !sites({"create", brno, "2", "Brno"}) ||
      !sites({"change", praha, "1", "25"})) {
    std::fprintf(stderr, "the profiles could not be made\n");
    return 1;
  }
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/TessaryScript.qsf"), home + "/TessaryScript.qsf");
  const QString ini = home + QStringLiteral("/Repair.ini");
  {
    TFM_Repair first;
    first.Initialize({QStringLiteral("/INI=") + ini});
    first.resize(900, 600);
    first.show();
    savePages(first, out, QStringLiteral("repair-01-prvni-start"), true);
  }
  ScreenshotSupport::writeCp1250(
      ini, QStringLiteral("[MAIN]\r\n[Noční kontrola]\r\nCheckSelections=1\r\nProfilCount=1\r\nProfilName_1=PRAHA\r\n"
                          "ProfilPath_1=DIRECT://%1\r\nTables_1=FIRM,PERSON\r\n")
               .arg(praha));
  TFM_Repair form;
  form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Noční kontrola")});
  form.resize(900, 600);
  form.show();
  savePages(form, out, QStringLiteral("repair-02-sablona"), false);
  form.AC_Run->trigger();
  QApplication::processEvents();
  form.SetActivePage(form.TS_Finish);
  out.save(&form, QStringLiteral("repair-03-po-behu"));
  form.SetActivePage(form.TS_LogCSV);
  out.save(&form, QStringLiteral("repair-04-protokol"));
  return out.exitCode();
}
