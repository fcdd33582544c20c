#include "PellApplication.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>
#include <cstdio>

#include "FileSystem.h"
#include "PellDialogs.h"
#include "SpecialFolders.h"

bool PrepareGuiPlatform() {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

namespace {

QtMessageHandler gQtHandler = nullptr;

// Offscreen, Qt warns about the missing session folder and the missing window
// manager on every start; an unattended run's standard error is for our messages.
void quietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
                               message.startsWith(QLatin1String("This plugin does not support"))))
    return;
  if (gQtHandler) gQtHandler(type, context, message);
}

}  // namespace

bool NoDisplay() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

TPellApplication::TPellApplication(int& argc, char** argv) {
  PrepareGuiPlatform();
  // The platform plugin warns while the application is made.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen") gQtHandler = qInstallMessageHandler(quietOffscreenHandler);
  app_ = std::make_unique<QApplication>(argc, argv);
  FileSystem::KeepNewFilesPrivate();
  // The system speaks Czech whatever the host's language is.
  if (!InstallQtCzechTexts(qtTexts_))
    qWarning("Qt's Czech translations (qtbase_cs) are missing: standard buttons stay in English.");
  // Without a display no one can answer a box: messages then go to the standard
  // error output and questions take their default answer (the console dialogs).
  if (!NoDisplay()) InstallPellDialogs(&dialogs_);
}

TPellApplication::~TPellApplication() { InstallPellDialogs(nullptr); }

namespace {

bool homeUsable(const QString& problem) {
  if (problem.isEmpty()) return true;
  std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
  if (!NoDisplay()) ShowMessageError(problem);
  return false;
}

}  // namespace

bool SettingsHomeUsable() { return homeUsable(SpecialFolders::programHomeProblem()); }

bool HomeOwnerUsable() { return homeUsable(SpecialFolders::foreignHomeProblem()); }

bool ForceForegroundWindow(QWidget* window) {
  if (!window) return false;
  if (window->isMinimized()) window->showNormal();
  if (!window->isVisible()) window->show();
  window->raise();
  window->activateWindow();
  return window->isActiveWindow();
}

bool InstallQtCzechTexts(QTranslator& translator) {
  if (!translator.load(QLocale(QLocale::Czech, QLocale::CzechRepublic), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  return QCoreApplication::installTranslator(&translator);
}
