// Screenshots of the upgrade tool Curlew: every page of the wizard on the way of
// a conversion of a fixture old profile, the finish page after the run, and the
// browse dialog.
//
// Usage: CurlewScreenshots <output folder>. The registry, the program's home with
// the script files, the old profile and the new profile stay in a private
// folder; message boxes are written to the standard output.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>

#include "ScreenshotSupport.h"
#include "CurlewForm.h"
#include "FFBrowseProfil.h"
#include "OldProfileFixture.h"
#include "PellApplication.h"
#include "PellDialogs.h"
#include "Registry.h"
#include "VisualTestApp.h"

namespace {

QString outFolder;
bool allSaved = true;

void save(QWidget* w, const QString& name) { allSaved &= ScreenshotSupport::save(w, outFolder, name); }

}  // namespace

int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  privateToolFolders(root);
  TPellApplication application(argc, argv);
  ScreenshotSupport::QuietDialogs dialogs;
  outFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(outFolder);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  for (const char* file : {"TessaryScript.qsf", "TessaryData.qsf"})
    QFile::copy(QCoreApplication::applicationDirPath() + '/' + QLatin1String(file), home + '/' + QLatin1String(file));
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server"), true);
    reg.WriteInteger(QStringLiteral("Protocol_Direct"), 1);
  }
  MakeOldProfile(root.filePath(QStringLiteral("old/FIRMA")));
  WriteOldServers(home + QStringLiteral("/OldServers.ini"), {QStringLiteral("FIRMA=") + root.filePath(QStringLiteral("old/FIRMA"))},
                  {{QStringLiteral("SRV1"), QStringLiteral("TCPIP"),
                    {QStringLiteral("FIRMA=") + root.filePath(QStringLiteral("old/FIRMA")), QStringLiteral("POBOCKA=/nikde")}}});
  {
    TFM_Upgrade form;
    form.show();
    save(&form, QStringLiteral("curlew-01-uvod"));
    form.AC_Next->trigger();
    form.ED_SourceProfilPath->setText(QStringLiteral("LOCAL://Lokální server\\FIRMA"));
    save(&form, QStringLiteral("curlew-02-zdroj"));
    form.AC_Next->trigger();
    save(&form, QStringLiteral("curlew-03-cil"));
    form.AC_Next->trigger();
    save(&form, QStringLiteral("curlew-04-dodatky"));
    form.CX_ConvertDIC->setChecked(false);  // no add-set of type 1 holds the DIČ
    form.AC_Next->trigger();
    save(&form, QStringLiteral("curlew-05-souhrn"));
    form.AC_Finish->trigger();
    save(&form, QStringLiteral("curlew-06-po-behu"));
  }
  {
    TFM_BrowseProfilFF browse;
    browse.CB_Protocol->setCurrentIndex(2);
    browse.show();
    save(&browse, QStringLiteral("curlew-07-nalistovat-profil"));
  }
  return allSaved ? 0 : 1;
}
