// Screenshots of the tool window with each page and of the shared dialogs.
//
// Usage: OspreyScreenshots <output folder>. Runs on whatever Qt platform the
// environment selects (scripts/screenshots.sh uses Xvfb when it is there, else
// the offscreen platform). The demonstration tool gets a private home with two
// templates and a few log rows, so every page has something to show.
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstring>

#include "Cp1250.h"
#include "DemoForm.h"
#include "LightLogin.h"
#include "PellApplication.h"
#include "PellBaseClasses.h"
#include "SaveTemplateForm.h"
#include "ScreenshotSupport.h"
#include "ShortCutForm.h"

using ScreenshotSupport::save;
using ScreenshotSupport::writeCp1250;

// A non-negative code from usage ends the program with that code; otherwise the arguments are
// usable.
int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  // The temporary home, which is removed when main returns, and the environment are set up before
  // the application object is built.
  QTemporaryDir home;
  qputenv("PELLANE_HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("TMPDIR", home.path().toLocal8Bit());
  TPellApplication application(argc, argv);
  // The output folder is made absolute and created if it is missing.
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);

  const QString program = QStringLiteral("OspreyScreenshots");
  // Two templates; only the first one carries log email settings, which fills the settings sheets.
  writeCp1250(home.filePath(program + ".ini"),
              "[MAIN]\r\nEmail=spravce@firma.cz\r\nEmailFrom=server@firma.cz\r\nSMTPHost=smtp.firma.cz\r\n"
              "SMTPPort=25\r\nLogMaxDay=30\r\n"
              "[Denní export]\r\nSteps=5\r\nEmailModeLog=2\r\nEmailLog=spravce@firma.cz\r\n"
              "EmailSubjectLog=Denní export\r\nEmailTypeLog=2\r\n"
              "[Týdenní záloha]\r\nSteps=12\r\n");
  // A semicolon-separated log with a header and three rows, so the CSV log page has content.
  writeCp1250(home.filePath(program + ".csv"),
              "\"číslo úlohy\";\"název šablony\";\"čas spuštění\";\"aktuální čas\";\"text\"\r\n"
              "\"0\";\"Denní export\";\"14.12.2026 06:00:01\";\"14.12.2026 06:00:01\";\"Krok 1 z 2\"\r\n"
              "\"0\";\"Denní export\";\"14.12.2026 06:00:01\";\"14.12.2026 06:00:02\";\"Krok 2 z 2\"\r\n"
              "\"0\";\"Denní export\";\"14.12.2026 06:00:01\";\"14.12.2026 06:00:02\";\"Zpracování bylo dokončeno.\"\r\n");

  // Collects the result of every save; one failed screenshot makes the exit code 1.
  bool ok = true;
  TFM_Demo form;
  // The /TEMPLATE argument makes that template current when the window opens.
  form.Initialize({QStringLiteral("/TEMPLATE=Denní export")});
  form.show();
  QCoreApplication::processEvents();
  // Monitor lines and progress are set by hand, so the pages show a run in progress without
  // executing anything.
  form.AddMonitor(QStringLiteral("Krok 1 z 5"));
  form.AddMonitor(QStringLiteral("Krok 2 z 5"));
  form.ShowProgress(QString(), 5, 2);
  form.ShowSmallProgress(QStringLiteral("Krok 2"), 5, 2);
  form.SetActivePage(form.TS_Operation);
  ok &= save(&form, out, "01-operace");
  form.SetActivePage(form.TS_Finish);
  ok &= save(&form, out, "02-prubeh");
  form.SetActivePage(form.TS_LogCSV);
  ok &= save(&form, out, "03-protokol-csv");
  form.SetActivePage(form.TS_LogXML);
  ok &= save(&form, out, "04-protokol-xml");
  form.SetActivePage(form.TS_Settings);
  const char* tabs[] = {"05-nastaveni-email", "06-nastaveni-odeslat", "07-nastaveni-spusteni", "08-nastaveni-special"};
  // Each sheet of the settings page is captured in turn under its own file name.
  for (int i = 0; i < form.PC_Settings->count(); ++i) {
    form.PC_Settings->setCurrentIndex(i);
    ok &= save(&form, out, tabs[i]);
  }

  TFM_SaveTemplate saveTemplate;
  saveTemplate.ED_TemplateName->setText(QStringLiteral("Denní export"));
  saveTemplate.adjustSize();
  // The dialog keeps its size hint but is at least 298 by 191.
  saveTemplate.setFixedSize(saveTemplate.sizeHint().expandedTo(QSize(298, 191)));
  ok &= save(&saveTemplate, out, "10-ulozeni-sablony");
  TFM_ShortCut shortCut;
  // The shortcut dialog is captured without its template panel.
  shortCut.HideTemplatePanel();
  shortCut.adjustSize();
  ok &= save(&shortCut, out, "11-zastupce");
  // The login dialog gets one profile and a user name so its fields are not empty.
  TFM_LightLogin login(true);
  login.CB_Profiles->addItem(QStringLiteral("Praha"));
  login.ED_LogName->setText(QStringLiteral("novak"));
  login.adjustSize();
  ok &= save(&login, out, "12-prihlaseni");
  // The window is closed before the exit code is returned.
  form.close();
  return ok ? 0 : 1;
}
