#include "QtPellDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

#include "PellSysUtils.h"

QWidget* DialogOwner(QObject* owner) {
  if (auto* w = qobject_cast<QWidget*>(owner)) return w->window();
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  // No window is active (no window manager, or the program is not in front):
  // the program's visible main window still owns the box, so it opens over it.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
  }
  return nullptr;
}

namespace {

void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QObject* owner) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, DialogOwner(owner));
  box.setObjectName(QStringLiteral("PellMessageBox"));
  box.exec();
}

struct ButtonSet {
  QMessageBox::StandardButton first, second, third;
};

ButtonSet buttonSet(int buttons) {
  switch (buttons) {
    case MB_OKCANCEL: return {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::NoButton};
    case MB_ABORTRETRYIGNORE: return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case MB_YESNOCANCEL: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MB_YESNO: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoButton};
    case MB_RETRYCANCEL: return {QMessageBox::Retry, QMessageBox::Cancel, QMessageBox::NoButton};
    default: return {QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::NoButton};
  }
}

int resultOf(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
  }
}

}  // namespace

void TQtPellDialogs::ShowMessageError(const QString& text, QObject* owner) {
  showBox(QMessageBox::Critical, QStringLiteral("Upozornění"), text, owner);
}

void TQtPellDialogs::ShowMessageInfo(const QString& text, QObject* owner) {
  showBox(QMessageBox::Information, QStringLiteral("Oznámení"), text, owner);
}

int TQtPellDialogs::ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner) {
  const ButtonSet set = buttonSet(buttons);
  QMessageBox box(QMessageBox::Question, QStringLiteral("Potvrzení"), text, QMessageBox::NoButton, DialogOwner(owner));
  box.setObjectName(QStringLiteral("PellMessageBox"));
  const auto addButton = [&box](QMessageBox::StandardButton b) {
    if (b == QMessageBox::NoButton) return;
    QAbstractButton* button = box.addButton(b);
    // Czech captions, as the Windows boxes of a Czech system show them.
    switch (b) {
      case QMessageBox::Yes: button->setText(QStringLiteral("&Ano")); break;
      case QMessageBox::No: button->setText(QStringLiteral("&Ne")); break;
      case QMessageBox::Cancel: button->setText(QStringLiteral("Storno")); break;
      case QMessageBox::Abort: button->setText(QStringLiteral("&Přerušit")); break;
      case QMessageBox::Retry: button->setText(QStringLiteral("&Opakovat")); break;
      case QMessageBox::Ignore: button->setText(QStringLiteral("&Ignorovat")); break;
      default: break;
    }
  };
  addButton(set.first);
  addButton(set.second);
  addButton(set.third);
  const auto def = firstIsDefault || set.second == QMessageBox::NoButton ? set.first : set.second;
  box.setDefaultButton(def);
  if (set.third == QMessageBox::Cancel || set.second == QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  return clicked == QMessageBox::NoButton ? resultOf(set.second != QMessageBox::NoButton ? set.second : set.first)
                                          : resultOf(clicked);
}

QStringList TQtPellDialogs::QtFilters(const QString& filter) {
  const QStringList pieces = filter.split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < pieces.size(); i += 2) {
    QString patterns = pieces[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << QStringLiteral("%1 (%2)").arg(pieces[i], patterns);
  }
  return out;
}

bool TQtPellDialogs::OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                                       const QString& initialDir, QStringList* files) {
  QFileDialog dialog(DialogOwner(nullptr));
  dialog.setFileMode(files ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const QFileInfo info(fileName);
  dialog.setDirectory(!initialDir.isEmpty() ? initialDir : info.absolutePath());
  if (!info.fileName().isEmpty()) dialog.selectFile(info.fileName());
  const QStringList filters = QtFilters(filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const int index = PellSysUtils::FilterIndexOf(filter, extension);
    if (index > 0 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  if (files) *files = dialog.selectedFiles();
  return true;
}

bool TQtPellDialogs::SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt) {
  QFileDialog dialog(DialogOwner(nullptr));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultExt);
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  const QStringList filters = QtFilters(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  return true;
}

bool TQtPellDialogs::BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner) {
  const QString chosen = QFileDialog::getExistingDirectory(DialogOwner(owner), title, dir);
  if (chosen.isEmpty()) return false;
  dir = chosen;
  return true;
}

QString TQtPellDialogs::InputTemplateName(const QString& name) {
  QInputDialog dialog(DialogOwner(nullptr));
  dialog.setObjectName(QStringLiteral("InputTemplateName"));
  dialog.setWindowTitle(QStringLiteral("Šablona"));
  dialog.setLabelText(QStringLiteral("Jméno šablony:"));
  dialog.setTextValue(name);
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Storno"));
  // Wide enough for a template name of a few words without scrolling it.
  if (auto* edit = dialog.findChild<QLineEdit*>())
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.textValue();
}

bool TQtPellDialogs::OpenDocument(const QString& file) {
  const QUrl url = QUrl::fromUserInput(file, QString(), QUrl::AssumeLocalFile);
  return QDesktopServices::openUrl(url);
}

bool TQtPellDialogs::ExistsTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }
