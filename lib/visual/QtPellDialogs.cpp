/*
 * Implements the base library's dialog interface with Qt widgets: message boxes with Czech
 * captions, Windows-style button sets and return codes, Qt's non-native file dialogs with a Czech
 * proxy over the file list, a template-name prompt and document opening. DialogOwner picks the
 * parent for every box. NearestExistingFolder gives each file dialog a starting folder that
 * exists, and QtFilters turns the '|'-separated filter string into Qt name filters. Each file
 * dialog sets its modes before prepareFileDialog, because changing a mode rebuilds the buttons
 * that prepareFileDialog relabels.
 */
#include "QtPellDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QUrl>

#include "CzechCounts.h"
#include "PellSysUtils.h"

// Order of preference: Owner's top-level window, then the open modal dialog (so a box raised from
// inside a dialog stays above it), then the active window.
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
  // The box lives on the stack and is shown modally; it is destroyed when exec returns.
  QMessageBox box(icon, caption, text, QMessageBox::Ok, DialogOwner(owner));
  box.setObjectName(QStringLiteral("PellMessageBox"));
  box.exec();
}

struct ButtonSet {
  QMessageBox::StandardButton first, second, third;
};

// Maps a Windows MB_ button code to up to three Qt buttons in display order. NoButton marks an
// unused slot, and any unknown code gives OK alone.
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
    // Any other button reads as IDCANCEL.
    default: return IDCANCEL;
  }
}

}  // namespace

QString FileSizeText(qint64 bytes) {
  // Example: 1000 is below 1024, so it is written with the Czech locale's digit grouping and the
  // word form CzechCounts::Form picks for it; 1536 goes to Qt's formatter, which uses binary units
  // by default.
  const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
  // Below a kibibyte Qt's words ("%1 bytes", translated) do not agree with the number.
  if (bytes < 1024) return czech.toString(bytes) + QLatin1Char(' ') + CzechCounts::Form(bytes, QStringLiteral("bajt"), QStringLiteral("bajty"), QStringLiteral("bajtů"));
  return czech.formattedDataSize(bytes);
}

namespace {

// Qt's file list writes sizes, dates and kinds in the host's locale and in English;
// this one writes them, and the column titles, in Czech, from the file itself.
class TCzechFileListModel : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  // Only the display text of columns 1 to 3 is replaced, and only over a QFileSystemModel; names,
  // icons, sort data and other roles come from the source unchanged.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || index.column() == 0 || !files) return QIdentityProxyModel::data(index, role);
    const QFileInfo info(files->filePath(mapToSource(index)));
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    switch (index.column()) {
      case 1: return info.isDir() ? QString() : FileSizeText(info.size());
      case 2:
        if (info.isDir()) return QStringLiteral("Složka");
        // The kind is built from the suffix: "report.PDF" shows "Soubor PDF", and a file without a
        // suffix shows "Soubor".
        return info.suffix().isEmpty() ? QStringLiteral("Soubor") : QStringLiteral("Soubor %1").arg(info.suffix());
      // Dates use the Czech locale's short format regardless of the host's locale.
      case 3: return czech.toString(info.lastModified(), QLocale::ShortFormat);
      default: return QIdentityProxyModel::data(index, role);
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
      switch (section) {
        case 0: return QStringLiteral("Název");
        case 1: return QStringLiteral("Velikost");
        case 2: return QStringLiteral("Typ");
        case 3: return QStringLiteral("Změněno");
        default: break;
      }
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
  }
};

// Qt's own file dialog (the same on every desktop) with Czech texts, "Storno" as in
// every other box of the system, and columns wide enough for what they hold. After
// the dialog's modes: setting them makes its buttons anew.
void prepareFileDialog(QFileDialog& dialog, bool save) {
  dialog.setObjectName(QStringLiteral("PellFileDialog"));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Hledat v:"));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Název souboru:"));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Typ souboru:"));
  dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("&Uložit") : QStringLiteral("&Otevřít"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Storno"));
  // The dialog is the proxy's parent, so the proxy is deleted with the dialog.
  dialog.setProxyModel(new TCzechFileListModel(&dialog));
  // The detail view is looked up by the object name "treeView"; when no such child exists, the
  // columns keep Qt's sizing.
  if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    // The name column takes the spare width, while the size, kind and date columns shrink to their
    // contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // At least 760×460, or larger when the dialog's own size hint asks for more.
  dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 460)));
}

}  // namespace

QString NearestExistingFolder(const QString& path) {
  // A relative path is first made absolute against the current directory.
  QString folder = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
  while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    const QString parent = QFileInfo(folder).path();
    // At a root the parent equals the path itself, so the walk stops with an empty folder and
    // falls back to home. Example: "/tmp/a/b.txt" with only /tmp existing steps to "/tmp/a", then
    // to "/tmp".
    folder = parent == folder ? QString() : parent;
  }
  return folder.isEmpty() ? QDir::homePath() : folder;
}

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
  // The first button is the default when asked for or when it is the only one; otherwise the
  // second is. Example: MB_YESNO with firstIsDefault false makes No the default.
  const auto def = firstIsDefault || set.second == QMessageBox::NoButton ? set.first : set.second;
  box.setDefaultButton(def);
  // Esc maps to Cancel only where a Cancel button exists; Yes/No and Abort/Retry/Ignore boxes get
  // no escape button here.
  if (set.third == QMessageBox::Cancel || set.second == QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  // A box closed without a click answers as its second button, or as the first when there is only
  // one: MB_YESNOCANCEL gives IDNO, and MB_OK gives IDOK.
  return clicked == QMessageBox::NoButton ? resultOf(set.second != QMessageBox::NoButton ? set.second : set.first)
                                          : resultOf(clicked);
}

QStringList TQtPellDialogs::QtFilters(const QString& filter) {
  const QStringList pieces = filter.split(QLatin1Char('|'));
  QStringList out;
  // Pieces come in description/pattern pairs, and a trailing unpaired piece is dropped. Example:
  // "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All (*.*)".
  for (int i = 0; i + 1 < pieces.size(); i += 2) {
    QString patterns = pieces[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // A description that already shows its patterns ("Balík (*.xpk)") keeps them once.
    const QString shown = QStringLiteral("(%1)").arg(patterns);
    out << (pieces[i].trimmed().endsWith(shown) ? pieces[i].trimmed() : QStringLiteral("%1 %2").arg(pieces[i], shown));
  }
  return out;
}

bool TQtPellDialogs::OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                                       const QString& initialDir, QStringList* files) {
  QFileDialog dialog(DialogOwner(nullptr));
  // Qt's own dialog is needed for the labels, the proxy model and the column lookup in
  // prepareFileDialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Multiple selection is allowed only when the caller supplies a list to receive it.
  dialog.setFileMode(files ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  prepareFileDialog(dialog, false);
  // A name that ends in a slash is a folder, not a file to offer.
  const bool named = !fileName.isEmpty() && !fileName.endsWith(QLatin1Char('/'));
  const QFileInfo info(fileName);
  // Start folder: InitialDir if given, else the named file's folder, else FileName itself (a
  // folder path, or empty, which falls back to home).
  dialog.setDirectory(NearestExistingFolder(!initialDir.isEmpty() ? initialDir : named ? info.absolutePath() : fileName));
  // The file is preselected only when the start folder is the file's own folder, that is, when it
  // was not replaced by a folder higher up.
  if (named && QFileInfo(dialog.directory().absolutePath()) == QFileInfo(info.absolutePath()))
    dialog.selectFile(info.fileName());
  const QStringList filters = QtFilters(filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const int index = PellSysUtils::FilterIndexOf(filter, extension);
    // FilterIndexOf's result is used as a 1-based position; zero or an out-of-range value keeps
    // Qt's first filter.
    if (index > 0 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // FileName takes the first selection even in multi-selection mode, and Files gets all of them.
  fileName = dialog.selectedFiles().constFirst();
  if (files) *files = dialog.selectedFiles();
  return true;
}

bool TQtPellDialogs::SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt) {
  QFileDialog dialog(DialogOwner(nullptr));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  prepareFileDialog(dialog, true);
  // Qt appends this suffix when the typed name has none.
  dialog.setDefaultSuffix(defaultExt);
  const QStringList filters = QtFilters(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  // The proposed file's folder, or the nearest one above it that exists (the file
  // is saved where the user then is); the name field holds the file's name alone.
  const bool named = !fileName.isEmpty() && !fileName.endsWith(QLatin1Char('/'));
  const QFileInfo info(fileName);
  // With an empty FileName the dialog keeps its default directory.
  if (!fileName.isEmpty()) dialog.setDirectory(NearestExistingFolder(named ? info.absolutePath() : fileName));
  // The name is proposed even when its folder did not exist and a folder above it was opened.
  if (named) dialog.selectFile(info.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  return true;
}

bool TQtPellDialogs::BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner) {
  QFileDialog dialog(DialogOwner(owner), title);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  prepareFileDialog(dialog, false);
  // Set after prepareFileDialog, which labels Accept for opening.
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("&Vybrat"));
  dialog.setDirectory(NearestExistingFolder(dir));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  dir = dialog.selectedFiles().constFirst();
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
  // Cancel returns an empty string, the same value an accepted empty name gives.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.textValue();
}

bool TQtPellDialogs::OpenDocument(const QString& file) {
  // AssumeLocalFile turns a plain or relative path into a file URL rather than a web address.
  const QUrl url = QUrl::fromUserInput(file, QString(), QUrl::AssumeLocalFile);
  return QDesktopServices::openUrl(url);
}

bool TQtPellDialogs::ExistsTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }
