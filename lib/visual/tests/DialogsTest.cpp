/*
 * Checks the program's dialogs through their Qt forms: the template-name rule, the save-template
 * and shortcut dialogs, the login dialog, the Qt message and file boxes, and the file size text.
 * Each window test first calls visualApp, then builds a ModalScript whose steps run in the order
 * the modal windows open; each step reads controls by object name and closes its window. The code
 * under test is called only after the script exists, because the script's timer must already be
 * running when the blocking modal call starts. Tests that go through the global dialog routines
 * install TQtPellDialogs for their duration through QtDialogsInstalled.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAbstractProxyModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "LightLogin.h"
#include "LightTexts.h"
#include "PellBaseClasses.h"
#include "PellSysUtils.h"
#include "QtPellDialogs.h"
#include "SaveTemplateForm.h"
#include "ShortCutForm.h"
#include "VisualTestApp.h"

using namespace PellSysUtils;

namespace {

// Installs the Qt boxes for one test.
struct QtDialogsInstalled {
  // The member dialogs is fully built before this body runs, so the installed pointer is valid;
  // the destructor uninstalls it, so the Qt boxes are active only while this object lives.
  QtDialogsInstalled() { InstallPellDialogs(&dialogs); }
  ~QtDialogsInstalled() { InstallPellDialogs(nullptr); }
  TQtPellDialogs dialogs;
};

}  // namespace

// Each case states whether TemplateNameError returns an empty text, meaning the name is accepted.
// Refused here are square brackets, a double quote, MAIN in any letter case, and leading, trailing
// or tab white space; the empty name counts as accepted by this rule.
TEST(TemplateNames, RefusedNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"Export Brno", true}, {"Záloha 1.2", true}, {"", true},
      {"A[1]", false},       {"x]", false},        {"MAIN", false},  {"main", false}, {"Main ", false},
      {"Say \"hi\"", false}, {" lead", false},     {"trail ", false}, {"tab\there", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LightTexts::TemplateNameError(c.name).isEmpty(), c.ok) << c.name;
  // The message for a name with a bracket lists all three refused characters [ ] and " together.
  EXPECT_EQ(LightTexts::TemplateNameError("a[b"), "Jméno šablony nesmí obsahovat znaky []\"");
}

// Script order: the dialog with a bad name and Desktop checked, then the error box that name
// raises, then the dialog opened again. The third step checks that the reopened dialog kept both
// the typed name and the checkbox, and then submits a good name.
TEST(SaveTemplateDialog, BadNameShowsTheErrorAndReopensWithTheEnteredValues) {
  visualApp();
  QtDialogsInstalled installed;
  QString reopenedWith;
  bool desktopKept = false;
  ModalScript script({
      [](QWidget* w) {
        child<QLineEdit>(w, "ED_TemplateName")->setText("Export [1]");
        child<QCheckBox>(w, "CX_Desktop")->setChecked(true);
        // OK with "Export [1]" fails the name rule, so the next modal window the script sees is
        // the error box, checked below as seen[1].
        child<QPushButton>(w, "BT_OK")->click();
      },
      [](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); },
      [&](QWidget* w) {
        reopenedWith = child<QLineEdit>(w, "ED_TemplateName")->text();
        desktopKept = child<QCheckBox>(w, "CX_Desktop")->isChecked();
        child<QLineEdit>(w, "ED_TemplateName")->setText("Export 1");
        child<QPushButton>(w, "BT_OK")->click();
      },
  });
  QString name = "Nová";
  // The start-up place goes in, but after OK only the Desktop place checked in the first step is
  // expected back.
  TShortcutKinds places = ShortcutKindSet(skStartUp);
  bool autoExecute = false, openProfil = false;
  // True because the third step's OK went through; Done() of 3 confirms that all three steps ran.
  ASSERT_TRUE(GetInputTemplateNameWithShortCuts(name, places, autoExecute, openProfil, false));
  EXPECT_EQ(script.Done(), 3u);
  // The error box is told apart from the dialog by its object name.
  EXPECT_EQ(script.seen[1], "PellMessageBox");
  EXPECT_EQ(reopenedWith, "Export [1]");
  EXPECT_TRUE(desktopKept);
  EXPECT_EQ(name, "Export 1");
  EXPECT_EQ(places, ShortcutKindSet(skDesktop));  // the start-up member is cleared
}

// OK is read after clearing the name while no place is checked yet, and is expected to be
// disabled. After Start Menu is checked, the click is accepted, so an empty name alone does not
// stop the dialog from closing.
TEST(SaveTemplateDialog, EmptyNameWithAPlaceIsAccepted) {
  visualApp();
  bool okEnabledWhenEmpty = true;
  ModalScript script({[&](QWidget* w) {
    child<QLineEdit>(w, "ED_TemplateName")->clear();
    okEnabledWhenEmpty = child<QPushButton>(w, "BT_OK")->isEnabled();
    child<QCheckBox>(w, "CX_StartMenu")->setChecked(true);
    child<QPushButton>(w, "BT_OK")->click();
  }});
  QString name = "x";
  // No place on entry, so the only place after OK is the one the step checked.
  TShortcutKinds places = 0;
  bool autoExecute = false, openProfil = false;
  ASSERT_TRUE(GetInputTemplateNameWithShortCuts(name, places, autoExecute, openProfil, true));
  EXPECT_FALSE(okEnabledWhenEmpty);
  EXPECT_EQ(name, "");
  EXPECT_EQ(places, ShortcutKindSet(skStartMenu));
}

// The same dialog runs twice. The first run is cancelled after changing the boxes, and the second
// is confirmed with the same changes, so any difference in the variables comes only from Cancel
// versus OK.
TEST(ShortCutDialog, OkNeedsAPlaceAndCancelKeepsTheValues) {
  visualApp();
  bool okWithout = true, templateShown = true, openProfilShown = true;
  ModalScript script({
      [&](QWidget* w) {
        okWithout = child<QPushButton>(w, "BT_OK")->isEnabled();
        // Read while the dialog is shown modally, so false means the panel and the box are hidden,
        // not that the window is still off screen.
        templateShown = child<QWidget>(w, "PL_Template")->isVisible();
        openProfilShown = child<QCheckBox>(w, "CX_OpenProfil")->isVisible();
        child<QCheckBox>(w, "CX_Desktop")->setChecked(true);
        child<QCheckBox>(w, "CX_AutoExecute")->setChecked(true);
        child<QPushButton>(w, "BT_Cancel")->click();
      },
      [&](QWidget* w) {
        child<QCheckBox>(w, "CX_Desktop")->setChecked(true);
        child<QCheckBox>(w, "CX_AutoExecute")->setChecked(true);
        child<QPushButton>(w, "BT_OK")->click();
      },
  });
  TShortcutKinds places = 0;
  bool autoExecute = false;
  // Cancel returns false and leaves places at 0 and autoExecute false, although both boxes were
  // checked before it.
  EXPECT_FALSE(ShowShortCutsForm_Execute(places, autoExecute));
  EXPECT_FALSE(okWithout);
  EXPECT_FALSE(templateShown);
  EXPECT_FALSE(openProfilShown);
  EXPECT_EQ(places, 0u);
  EXPECT_FALSE(autoExecute);
  // The same variables, still holding their first values, are passed again, so the second dialog
  // starts with nothing checked.
  EXPECT_TRUE(ShowShortCutsForm_Execute(places, autoExecute));
  EXPECT_EQ(places, ShortcutKindSet(skDesktop));
  EXPECT_TRUE(autoExecute);
}

// First an empty profile list: OK is expected disabled, and a reject makes the call return false.
// Then a two-profile list: the selected row, the focus and the values written back are checked.
TEST(LoginDialog, ProfilesNameAndPassword) {
  visualApp();
  TPellBaseProfilList empty;
  bool okEnabled = true;
  {
    ModalScript script({[&](QWidget* w) {
      okEnabled = child<QPushButton>(w, "BT_OK")->isEnabled();
      static_cast<QDialog*>(w)->reject();
    }});
    TPellBaseProfil* profile = nullptr;
    // profile stays null, since an empty list offers nothing to select.
    QString name = "novak", password;
    EXPECT_FALSE(ShowLoginDialog(empty, profile, name, password, false));
    EXPECT_FALSE(okEnabled);
  }
  TPellBaseProfilList list;
  list.AddProfil()->Name = "Praha";
  list.AddProfil()->Name = "Brno";
  // A null profile is not in the list, so the dialog is expected to select row 0. The chosen
  // profile comes back through this reference.
  TPellBaseProfil* outside = nullptr;
  int selected = -1;
  bool passwordFocused = false;
  ModalScript script({[&](QWidget* w) {
    selected = child<QComboBox>(w, "CB_Profiles")->currentIndex();
    // Lets the shown dialog move its focus before the focus is read; the password field is
    // expected to hold it.
    QCoreApplication::processEvents();
    passwordFocused = QApplication::focusWidget() == child<QLineEdit>(w, "ED_LogPass");
    // Row 1 is Brno, the second profile added, so the profile expected back is list.GetItem(1).
    child<QComboBox>(w, "CB_Profiles")->setCurrentIndex(1);
    child<QLineEdit>(w, "ED_LogPass")->setText("tajne");
    child<QPushButton>(w, "BT_OK")->click();
  }});
  // The old password is expected to be replaced by the typed one. The name is passed in but not
  // checked afterwards.
  QString name = "novak", password = "old";
  ASSERT_TRUE(ShowLoginDialog(list, outside, name, password, true));
  EXPECT_EQ(selected, 0);  // a profile not in the list selects the first
  EXPECT_TRUE(passwordFocused);
  EXPECT_EQ(outside, list.GetItem(1));
  EXPECT_EQ(password, "tajne");
}

// The Qt box answers with the Windows-style IDNO code when No is clicked. QtFilters turns a
// "caption|patterns|caption|patterns" filter into one Qt filter per pair, with ';' between
// patterns becoming a space.
TEST(QtDialogs, ConfirmReturnsTheWindowsCodesAndUsesTheCaptions) {
  visualApp();
  TQtPellDialogs dialogs;
  QString caption;
  QString defaultText;
  ModalScript script({[&](QWidget* w) {
    auto* box = static_cast<QMessageBox*>(w);
    caption = box->windowTitle();
    defaultText = box->defaultButton()->text();
    box->button(QMessageBox::No)->click();
  }});
  EXPECT_EQ(dialogs.ShowMessageConfirm("Smazat?", MB_YESNO, false, nullptr), IDNO);
  EXPECT_EQ(caption, "Potvrzení");
  // The default button is No; its text carries the mnemonic ampersand.
  EXPECT_EQ(defaultText, "&Ne");
  EXPECT_EQ(TQtPellDialogs::QtFilters("Text|*.txt;*.csv|Vše|*.*"),
            (QStringList{"Text (*.txt *.csv)", "Vše (*.*)"}));
}

// Every dialog opens centred over the program's window, also when no window is
// active (no window manager) and the caller names no owner.
TEST(QtDialogs, DialogsOpenCentredOverTheMainWindow) {
  visualApp();
  QtDialogsInstalled installed;
  QMainWindow window;
  window.setGeometry(60, 40, 620, 480);  // inside the 800 x 600 offscreen screen
  window.show();
  QApplication::processEvents();
  // No window is active, so the dialogs cannot take an owner from the active window. The main
  // window, named "main", is still expected as the parent of each.
  QApplication::setActiveWindow(nullptr);
  std::vector<QPoint> offsets;
  std::vector<QString> parents;
  // Records the modal window's centre relative to the main window's centre and its parent's object
  // name, then closes it: a message box with Ok, any other window by reject.
  const auto measure = [&](QWidget* w) {
    QApplication::processEvents();
    offsets.push_back(w->frameGeometry().center() - window.frameGeometry().center());
    parents.push_back(w->parentWidget() ? w->parentWidget()->objectName() : QStringLiteral("none"));
    if (auto* box = qobject_cast<QMessageBox*>(w))
      box->button(QMessageBox::Ok)->click();
    else
      static_cast<QDialog*>(w)->reject();
  };
  // Set before any dialog opens, because each step compares the parent's object name with it.
  window.setObjectName(QStringLiteral("main"));
  ModalScript script({measure, measure, measure});
  TShortcutKinds places = 0;
  bool autoExecute = false, openProfil = false;
  QString name;
  // Three modal windows in this order: the shortcut dialog, the save-template dialog and an
  // information box with no owner. Their results are ignored, since none is closed with OK.
  ShowShortCutsForm_Execute(places, autoExecute);
  GetInputTemplateNameWithShortCuts(name, places, autoExecute, openProfil, false);
  ShowMessageInfo(QStringLiteral("Zpráva bez vlastníka"));
  ASSERT_EQ(script.Done(), 3u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(parents[i], QStringLiteral("main")) << i;
    // Centres may differ by at most 4 pixels counted over both axes (Manhattan length).
    EXPECT_LE(offsets[i].manhattanLength(), 4) << i << ": " << offsets[i].x() << "," << offsets[i].y();
  }
}

// The file dialogs: the filter shows its pattern once, the dialog starts in the
// nearest folder that exists with the file's name alone in the name field, its
// texts and the file list's columns are Czech, and cancelling is "Storno".
TEST(QtDialogs, FileDialogsStartInTheNearestFolderAndSpeakCzech) {
  visualApp();
  QtDialogsInstalled installed;
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // Made absolute so it compares equal with directory().absolutePath() in the steps.
  const QString folder = QDir(root.path()).absolutePath();
  QDir().mkpath(folder + "/balíky");
  QFile file(folder + "/balik.xpk");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 931 bytes is under 1024, so the size column is expected to show the plain count with its Czech
  // word, "931 bajtů".
  file.write(QByteArray(931, 'x'));
  file.close();
  // Description, then after '|' the pattern. The description already shows the pattern, and the
  // expected Qt filter keeps it only once.
  const QString filter = QStringLiteral("Synchronizační balík (*.xpk)|*.xpk");
  EXPECT_EQ(TQtPellDialogs::QtFilters(filter), QStringList{"Synchronizační balík (*.xpk)"});
  EXPECT_EQ(TQtPellDialogs::QtFilters("Vše|*.*"), QStringList{"Vše (*.*)"});

  struct TSeen {
    QString dir, name, cancel, labels;
    QStringList filters, columns, fileRow, folderRow;
  };
  // look(seen) returns a step that fills seen from the file dialog and rejects it. seen is
  // captured by reference, so the three TSeen objects are declared before the script and outlive
  // it.
  const auto look = [&folder](TSeen& seen) {
    return [&seen, &folder](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      seen.dir = dialog->directory().absolutePath();
      // fileNameEdit and buttonBox are child names inside Qt's own drawn QFileDialog; these
      // lookups rely on that form.
      seen.name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
      seen.cancel = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->text();
      seen.labels = dialog->labelText(QFileDialog::LookIn) + "|" + dialog->labelText(QFileDialog::FileName) + "|" +
                    dialog->labelText(QFileDialog::FileType);
      seen.filters = dialog->nameFilters();
      QAbstractProxyModel* list = dialog->proxyModel();
      auto* files = dialog->findChild<QFileSystemModel*>();
      ASSERT_TRUE(list && files);
      for (int c = 0; c < 4; ++c) seen.columns << list->headerData(c, Qt::Horizontal).toString();
      // Rows are found in the source QFileSystemModel and mapped into the proxy that the view
      // shows; columns 1 to 3 then give size, type and modification date.
      const QModelIndex fileIndex = list->mapFromSource(files->index(folder + "/balik.xpk"));
      const QModelIndex folderIndex = list->mapFromSource(files->index(folder + "/balíky"));
      for (int c = 1; c < 4; ++c) {
        seen.fileRow << fileIndex.siblingAtColumn(c).data().toString();
        seen.folderRow << folderIndex.siblingAtColumn(c).data().toString();
      }
      dialog->reject();
    };
  };
  TSeen save, saveFolder, open;
  {
    ModalScript script({look(save), look(saveFolder), look(open)});
    // The file sits two missing folders deep. The dialog is expected to start in folder, the
    // nearest existing ancestor, with only the file name, brackets kept, in the name field.
    QString name = folder + "/chybí/ještě/Od [Praha] pro [Brno].xpk";
    EXPECT_FALSE(PellSysUtils::SaveDialogExecute(name, filter, "xpk"));
    // A trailing slash names a folder, so the dialog starts in it with an empty name field.
    name = folder + "/balíky/";
    EXPECT_FALSE(PellSysUtils::SaveDialogExecute(name, filter, "xpk"));
    name.clear();
    // A missing start folder for Open falls back to its nearest existing parent, folder. Every
    // call returns false because each step rejects.
    EXPECT_FALSE(PellSysUtils::OpenDialogExecute(name, filter, "xpk", folder + "/chybí/"));
    ASSERT_EQ(script.Done(), 3u);
  }
  EXPECT_EQ(save.dir, folder);
  EXPECT_EQ(save.name, "Od [Praha] pro [Brno].xpk");
  EXPECT_EQ(saveFolder.dir, folder + "/balíky");
  EXPECT_EQ(saveFolder.name, "");
  EXPECT_EQ(open.dir, folder);
  EXPECT_EQ(open.name, "");
  for (const TSeen* seen : {&save, &saveFolder, &open}) {
    EXPECT_EQ(seen->cancel, "Storno");
    EXPECT_EQ(seen->labels, "Hledat v:|Název souboru:|Typ souboru:");
    EXPECT_EQ(seen->filters, QStringList{"Synchronizační balík (*.xpk)"});
    EXPECT_EQ(seen->columns, (QStringList{"Název", "Velikost", "Typ", "Změněno"}));
  }
  // The date column is compared with the Czech short-format text of the file's own modification
  // time, not with a fixed string.
  const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
  EXPECT_EQ(save.fileRow, (QStringList{"931 bajtů", "Soubor xpk",
                                       czech.toString(QFileInfo(folder + "/balik.xpk").lastModified(), QLocale::ShortFormat)}));
  EXPECT_EQ(save.folderRow.value(1), "Složka");
  // Guards against an English size word anywhere in the file's row.
  EXPECT_FALSE(save.fileRow.join(' ').contains("bytes")) << save.fileRow.join('|').toStdString();
}

// The size column agrees with its number, thousands grouped as Czech writes them.
TEST(QtDialogs, FileSizesAgreeWithTheirNumber) {
  // In these cases, a size below 1024 gives the Czech-formatted number plus the matching form of
  // the word: bajt for 1, bajty for 3, bajtů for 0, 5, 1000 and 1023. At 1024 the text is
  // QLocale's formattedDataSize instead.
  const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
  const struct {
    qint64 bytes;
    QString text;
  } cases[] = {
      {0, "0 bajtů"}, {1, "1 bajt"}, {3, "3 bajty"}, {5, "5 bajtů"}, {1000, czech.toString(1000) + " bajtů"},
      {1023, czech.toString(1023) + " bajtů"}, {1024, czech.formattedDataSize(1024)},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeText(c.bytes), c.text) << c.bytes;
}
