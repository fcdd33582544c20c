// Screenshots of the two base forms (wizard and controller) on their demonstration
// descendants: LightScreenshots <folder>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include "IniFile.h"
#include "LightDemoForms.h"
#include "PellApplication.h"

namespace {

void save(QWidget& window, const QString& folder, const QString& name) {
  QCoreApplication::processEvents();
  window.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

int main(int argc, char** argv) {
  TPellApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);
  QTemporaryDir settings;  // the wizard's registry and the controller's files
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());

  TFM_DemoWizard wizard;
  wizard.show();
  save(wizard, folder, QStringLiteral("LightWizard-1-welcome"));
  wizard.AC_Next->trigger();
  wizard.ED_Name->setText(QStringLiteral("Pobočka Brno"));
  wizard.OnControlManagerChange();
  save(wizard, folder, QStringLiteral("LightWizard-2-page"));
  wizard.AC_Next->trigger();
  wizard.AC_Finish->trigger();
  save(wizard, folder, QStringLiteral("LightWizard-3-finish"));
  wizard.hide();

  const QString ini = settings.filePath(QStringLiteral("Demo.ini"));
  {
    TIniFile file(ini);
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("AutoStart"), QStringLiteral("0"));
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPHost"), QStringLiteral("smtp.example.cz"));
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("EmailFrom"), QStringLiteral("kontrolor@example.cz"));
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("TestPause"), QStringLiteral("1"));
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("PauseFrom"), QStringLiteral("22:00:00"));
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("PauseTo"), QStringLiteral("6:00:00"));
  }
  TFM_DemoController controller;
  controller.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + settings.filePath("Demo.log")});
  controller.show();
  controller.AC_Start->trigger();
  for (int i = 1; i <= 3; ++i) controller.AddMonitor(QStringLiteral("Kontrola %1").arg(i));
  save(controller, folder, QStringLiteral("LightController-1-result"));
  controller.AC_Stop->trigger();
  controller.AC_Settings->trigger();
  save(controller, folder, QStringLiteral("LightController-2-email"));
  controller.TS_Settings->setCurrentWidget(controller.TS_Special);
  save(controller, folder, QStringLiteral("LightController-3-special"));
  controller.AC_Log->trigger();
  save(controller, folder, QStringLiteral("LightController-4-log"));
  return 0;
}
