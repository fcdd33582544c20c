// Screenshots of the new-profile wizard Wren: every page on the way of a copy
// of a local profile, the recommended way, the example, the finish page before
// and after a run, and the two dialogs it calls.
//
// Usage: WrenScreenshots <output folder>. The registry, the program's home with
// the script files and the profiles stay in a private folder; message boxes are
// written to the standard output instead of waiting for a person.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "ScreenshotSupport.h"
#include "PellApplication.h"
#include "PellDialogs.h"
#include "Registry.h"
#include "ScriptRunnerProfile.h"
#include "WrenDialogs.h"
#include "VisualTestApp.h"
#include "WrenForm.h"

namespace {

ScreenshotSupport::Output out;

bool makeProfile(const QString& folder, int number, const QString& name, const QString& scripts) {
  TDBEngine engine;
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = folder;
  spec.ProfilNum = number;
  spec.Name = name;
  spec.ScriptFolder = scripts;
  if (!ScriptRunnerProfile::CreateProfile(engine, spec, [](const QString& e) { std::fprintf(stderr, "%s\n", qPrintable(e)); }))
    return false;
  TPellQuery* q = engine.AddQuery(QStringLiteral("Rows"));
  for (const char* sql : {"INSERT INTO FIRM (CPCF, CF, FIRMA) VALUES (1, 1, 'Alfa stavby'), (1, 2, 'Beta obchod')",
                          "INSERT INTO USERSET (DOMNAME, LOGNAME, PASS, FULLNAME) VALUES ('novak', 'jnovak', 'heslo', 'Jan Novák')",
                          "INSERT INTO SYNSITES (CP, NAME) VALUES (2, 'Brno')",
                          "UPDATE SITESET SET READONLY_PERSON = TRUE, DIAR_PATH = 'DIRECT:///srv/pellane/Diar'"}) {
    q->Close();
    q->SQL = QStringList{QString::fromUtf8(sql)};
    if (!q->ExecSQL()) return false;
  }
  return true;
}

void next(TFM_Wren& form) { form.AC_Next->trigger(); }

}  // namespace

int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  privateToolFolders(root);
  TPellApplication application(argc, argv);
  ScreenshotSupport::QuietDialogs dialogs;
  out.open(argv[1]);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  for (const char* file : {"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf"})
    QFile::copy(QCoreApplication::applicationDirPath() + '/' + QLatin1String(file), home + '/' + QLatin1String(file));
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server"), true);
    reg.WriteInteger(QStringLiteral("Protocol_Direct"), 1);
  }
  if (!makeProfile(root.filePath(QStringLiteral("data/Praha")), 1, QStringLiteral("Praha"), home) ||
      !makeProfile(root.filePath(QStringLiteral("data/Brno")), 2, QStringLiteral("Brno"), home)) {
    std::fprintf(stderr, "the profiles could not be made\n");
    return 1;
  }

  {
    // A copy of a local profile with the own settings: every page.
    TFM_Wren form;
    form.show();
    out.save(&form, QStringLiteral("wren-01-uvod"));
    form.RB_InstallCustom->setChecked(true);
    next(form);
    form.RB_LocalProfil->click();
    form.CB_LocalProfiles->setCurrentIndex(form.CB_LocalProfiles->findText(QStringLiteral("Praha"), Qt::MatchFixedString));
    Q_EMIT form.CB_LocalProfiles->activated(form.CB_LocalProfiles->currentIndex());
    out.save(&form, QStringLiteral("wren-02-zdroj-mistni"));
    next(form);
    out.save(&form, QStringLiteral("wren-03-prevzit-data"));
    next(form);
    out.save(&form, QStringLiteral("wren-04-vlastnosti-kopie"));
    next(form);
    out.save(&form, QStringLiteral("wren-05-prava"));
    next(form);
    form.ED_DiarPath->setText(QStringLiteral("DIRECT:///srv/pellane/Diar"));
    out.save(&form, QStringLiteral("wren-06-presmerovani"));
    next(form);
    out.save(&form, QStringLiteral("wren-07-souhrn"));
    form.AC_Finish->trigger();
    out.save(&form, QStringLiteral("wren-08-po-behu"));
  }
  {
    // The recommended settings: welcome, the new profile, the finish page.
    TFM_Wren form;
    form.show();
    next(form);
    form.ED_ProfilName->setText(QStringLiteral("Nová firma / pobočka"));
    Q_EMIT form.ED_ProfilName->textEdited(form.ED_ProfilName->text());
    out.save(&form, QStringLiteral("wren-09-doporucene-vlastnosti"));
    next(form);
    out.save(&form, QStringLiteral("wren-10-doporucene-souhrn"));
  }
  {
    // A remote source and the example.
    TFM_Wren form;
    form.RB_InstallCustom->setChecked(true);
    form.show();
    next(form);
    form.RB_RemoteProfil->click();
    form.ED_SrcProfilPath->setText(QStringLiteral("TCPIP://Pellane@srv01\\CENTRALA"));
    Q_EMIT form.ED_SrcProfilPath->textEdited(form.ED_SrcProfilPath->text());
    out.save(&form, QStringLiteral("wren-11-zdroj-vzdaleny"));
    form.RB_ExampleProfil->click();
    out.save(&form, QStringLiteral("wren-12-zdroj-priklad"));
    next(form);
    out.save(&form, QStringLiteral("wren-13-priklad-vlastnosti"));

    // The dialogs it calls, each saved while it waits and then closed.
    TFM_ListProfil picker(&form);
    picker.SetPath(QStringLiteral("DIRECT://") + root.filePath(QStringLiteral("data/Praha")));
    picker.LoadProfiles();
    out.save(&picker, QStringLiteral("wren-14-vyber-profilu"));
    picker.close();
    QTimer::singleShot(0, [] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        out.save(dialog, QStringLiteral("wren-15-prihlaseni"));
        dialog->close();
      }
    });
    QString name = QStringLiteral("jnovak"), password;
    form.WrenManager().SourceProfil->Name = QStringLiteral("CENTRALA");
    LoginUser(*form.WrenManager().SourceProfil, name, password, form.windowTitle(), &form);
  }
  return out.exitCode();
}
