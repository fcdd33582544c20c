#include "PellApplication.h"

#include <QWidget>

bool PrepareGuiPlatform() {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

TPellApplication::TPellApplication(int& argc, char** argv) {
  PrepareGuiPlatform();
  app_ = std::make_unique<QApplication>(argc, argv);
  InstallPellDialogs(&dialogs_);
}

TPellApplication::~TPellApplication() { InstallPellDialogs(nullptr); }

bool ForceForegroundWindow(QWidget* window) {
  if (!window) return false;
  if (window->isMinimized()) window->showNormal();
  if (!window->isVisible()) window->show();
  window->raise();
  window->activateWindow();
  return window->isActiveWindow();
}
