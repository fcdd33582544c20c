/*
 * Gives the console fallback for the process-wide dialog object, and free functions that forward
 * to whichever object is installed. Messages print to standard error under a Czech caption.
 * Confirmations return the answer of the first or second button of the set, depending on
 * firstIsDefault. The file, folder and name prompts report cancellation.
 */
#include "PellDialogs.h"

#include <cstdio>

#include "ProcessControl.h"

namespace {

TPellDialogs gConsoleDialogs;
TPellDialogs* gDialogs = nullptr;

void printLine(const char* kind, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", kind, text.toUtf8().constData());
}

// The answer of the first button of a set; MB_OK and unknown sets give IDOK.
int firstButton(int buttons) {
  switch (buttons) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

// The answer of the second button; for MB_ABORTRETRYIGNORE that is IDRETRY, and a single-button
// set still gives IDOK.
int secondButton(int buttons) {
  switch (buttons) {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDRETRY;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDNO;
    case MB_RETRYCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

}  // namespace

void TPellDialogs::ShowMessageError(const QString& text, QObject*) { printLine("Upozornění", text); }
void TPellDialogs::ShowMessageInfo(const QString& text, QObject*) { printLine("Oznámení", text); }

int TPellDialogs::ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject*) {
  printLine("Potvrzení", text);
  return firstIsDefault ? firstButton(buttons) : secondButton(buttons);
}

bool TPellDialogs::OpenDialogExecute(QString&, const QString&, const QString&, const QString&, QStringList*) { return false; }
bool TPellDialogs::SaveDialogExecute(QString&, const QString&, const QString&) { return false; }
bool TPellDialogs::BrowseDirectoryExecute(QString&, const QString&, QObject*) { return false; }
QString TPellDialogs::InputTemplateName(const QString&) { return {}; }

bool TPellDialogs::OpenDocument(const QString& file) {
  // Succeeds only when ProcessControl::start returns a positive value for the xdg-open command.
  return ProcessControl::start({QStringLiteral("xdg-open"), file}, QString()) > 0;
}

// Falls back to the static console object when none is installed, so the reference is never null.
TPellDialogs& PellDialogs() { return gDialogs ? *gDialogs : gConsoleDialogs; }
void InstallPellDialogs(TPellDialogs* dialogs) { gDialogs = dialogs; }

void ShowMessageError(const QString& text, QObject* owner) { PellDialogs().ShowMessageError(text, owner); }
void ShowMessageInfo(const QString& text, QObject* owner) { PellDialogs().ShowMessageInfo(text, owner); }
int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner) {
  return PellDialogs().ShowMessageConfirm(text, buttons, firstIsDefault, owner);
}
