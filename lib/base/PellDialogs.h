// Message boxes and file dialogs of the base library.
//
// The routines below are called from non-window code too (managers, engines). They
// go through one process-wide TPellDialogs object: windowed programs install a
// Qt implementation at start (lib/visual); without one, messages go to the
// standard error output and questions take their default answer, which is what an
// unattended program needs.
#pragma once

#include <QString>
#include <QStringList>

class QObject;

// Button sets and answers, with the values of the Windows message box that stored
// settings and callers use.
enum TMsgButtons { MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4, MB_RETRYCANCEL = 5 };
enum TMsgResult { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class TPellDialogs {
 public:
  virtual ~TPellDialogs() = default;
  // Caption "Upozornění", error icon.
  virtual void ShowMessageError(const QString& text, QObject* owner);
  // Caption "Oznámení", information icon.
  virtual void ShowMessageInfo(const QString& text, QObject* owner);
  // Caption "Potvrzení", question icon; returns the TMsgResult of the pressed button.
  virtual int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner);
  virtual bool OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                                 const QString& initialDir, QStringList* files);
  virtual bool SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt);
  virtual bool BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner);
  // The entered template name, or an empty text when the user cancels.
  virtual QString InputTemplateName(const QString& name);
  // Opens a document or folder with the desktop's handler; false when that failed
  // (no handler, nothing to start it with): the caller tells the user.
  [[nodiscard]] virtual bool OpenDocument(const QString& file);
  // Whether a system tray is there to minimise to (asked only when a display exists).
  virtual bool ExistsTray() { return false; }
};

// The installed implementation (never null). Install takes no ownership; pass
// nullptr to go back to the console form.
TPellDialogs& PellDialogs();
void InstallPellDialogs(TPellDialogs* dialogs);

void ShowMessageError(const QString& text, QObject* owner = nullptr);
void ShowMessageInfo(const QString& text, QObject* owner = nullptr);
int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault = true, QObject* owner = nullptr);
