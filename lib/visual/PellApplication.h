// Start-up of a windowed program and bringing its window to the front.
//
// A tool may be started by a service with no desktop: before QApplication exists,
// PrepareGuiPlatform selects Qt's offscreen platform when there is neither an X
// nor a Wayland display (ExistsTray then answers false, so the program behaves as
// without a task bar). TPellApplication does that, creates the QApplication and,
// unless it runs offscreen, installs the Qt message boxes for the life of the
// object (offscreen, messages go to the standard error output); every file and folder
// the program makes from then on is private (FileSystem::KeepNewFilesPrivate). Qt's standard
// buttons and dialogs speak Czech through Qt's own translations. GUI thread only.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <memory>

#include "QtPellDialogs.h"

// True when the offscreen platform was selected because no display exists.
bool PrepareGuiPlatform();
// Whether the program runs without a display (Qt's offscreen platform): no one
// can see a window or answer a box.
bool NoDisplay();

class TPellApplication {
 public:
  TPellApplication(int& argc, char** argv);
  ~TPellApplication();
  TPellApplication(const TPellApplication&) = delete;
  TPellApplication& operator=(const TPellApplication&) = delete;
  QApplication& App() { return *app_; }

 private:
  std::unique_ptr<QApplication> app_;
  QTranslator qtTexts_;
  TQtPellDialogs dialogs_;
};

// Whether the window may keep its settings in the program home: false, after
// saying where it looked (a box on a display, and the standard error output), for a
// program of an installation that has no data home for the running account, and
// for a program run as root on a data home in another account's tree.
bool SettingsHomeUsable();
// The second rule alone, for the programs that keep their files beside the
// program when no PELLANE_HOME is given (the wizards, run as root by design).
bool HomeOwnerUsable();

// Restores a minimised window, raises and activates it; true when it is the active
// window afterwards. The answer of a running program to a second start.
bool ForceForegroundWindow(QWidget* window);

// Installs Qt's Czech texts (qtbase_cs from Qt's translations folder) into the
// running application; false, with nothing changed, when they are not installed.
bool InstallQtCzechTexts(QTranslator& translator);
