// The Qt form of the base library's message boxes and dialogs.
//
// A windowed program creates one TQtPellDialogs after its QApplication and
// installs it (InstallPellDialogs); from then on every ShowMessage... of the base
// library, the managers included, shows a Qt box owned by the given window or the
// active one. GUI thread only.
#pragma once

#include "PellDialogs.h"

class QWidget;

class TQtPellDialogs : public TPellDialogs {
 public:
  void ShowMessageError(const QString& text, QObject* owner) override;
  void ShowMessageInfo(const QString& text, QObject* owner) override;
  int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner) override;
  bool OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                         const QString& initialDir, QStringList* files) override;
  bool SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt) override;
  bool BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner) override;
  QString InputTemplateName(const QString& name) override;
  bool OpenDocument(const QString& file) override;
  bool ExistsTray() override;

  // The Qt file-dialog filter of a Windows filter ("Text|*.txt|All|*.*").
  static QStringList QtFilters(const QString& filter);
};

// The nearest folder that exists on the way up from Path (Path itself when it is
// one); the home folder when none does or Path is empty.
QString NearestExistingFolder(const QString& path);

// A file's size as the file dialogs show it, in Czech: "1 000 bajtů", "1,5 KiB".
QString FileSizeText(qint64 bytes);

// The window that owns a box, so that it opens centred over it: Owner's window
// when Owner is a widget, else the open modal dialog, the active window, or the
// program's visible main window.
QWidget* DialogOwner(QObject* owner);
