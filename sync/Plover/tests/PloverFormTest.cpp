// The import window offscreen: its browse buttons start where the user expects
// and put the chosen package or folder into the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QToolButton>

#include "OspreyLayoutCheck.h"
#include "VisualTestApp.h"
#include "PellDialogs.h"
#include "PloverForm.h"
#include "QtPellDialogs.h"

namespace {

QApplication& guiApp() { return visualApp(); }

TEST(PloverForm, BrowseButtonsFillPackageAndFolders) {
  QTemporaryDir root;
  privateToolFolders(root);
  guiApp();
  TFM_Plover form;
  form.Initialize({QStringLiteral("/INI=") + root.filePath(QStringLiteral("Plover.ini"))});
  form.show();
  // Every page and sheet, the archive panel shown: nothing cut off, overlapping or outside its group.
  form.CB_ActionAfterImport->SetObjectValue(2);
  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
  EXPECT_FALSE(form.PN_ArchivPath->isHidden());
  EXPECT_FALSE(form.windowIcon().pixmap(32).isNull());  // the program's icon, as its desktop entry shows it

  AnsweredFileDialogs dialogs;

  form.PloverManager()->ImportPath = root.filePath(QStringLiteral("in"));
  form.ED_ZIPFileName->clear();
  const QString package = root.filePath(QStringLiteral("in/Balik.xpk"));
  dialogs.answer = package;
  form.SB_BrowseZIPFile->click();
  QString importDir = form.PloverManager()->ImportPath;
  if (!importDir.endsWith(QLatin1Char('/'))) importDir += QLatin1Char('/');
  EXPECT_EQ(dialogs.initialDir, importDir);  // an empty edit starts in the import folder
  EXPECT_EQ(dialogs.filter, QStringLiteral("Synchronizační balík (*.xpk)|*.xpk"));
  EXPECT_EQ(form.ED_ZIPFileName->text(), package);
  EXPECT_EQ(form.PloverTemplate()->ImportProfile()->FileName, package);

  // Without an import folder: no start folder, so the dialog opens at home, not at "/".
  form.PloverManager()->ImportPath.clear();
  form.ED_ZIPFileName->clear();
  form.SB_BrowseZIPFile->click();
  EXPECT_EQ(dialogs.initialDir, QString());
  EXPECT_EQ(NearestExistingFolder(dialogs.initialDir), QDir::homePath());
  form.ED_ZIPFileName->SetTextWithoutChange(package);

  const QString other = root.filePath(QStringLiteral("in/Jiny.xpk"));
  dialogs.answer = other;
  form.SB_BrowseZIPFile->click();
  EXPECT_EQ(dialogs.asked, package);  // a named package starts at that package
  EXPECT_EQ(form.ED_ZIPFileName->text(), other);

  const struct {
    QToolButton* button;
    TPlEdit* edit;
  } folders[] = {{form.SB_BrowseArchivPath, form.ED_ArchivPath},
                 {form.SB_BrowseImportPathDef, form.ED_ImportPathDef},
                 {form.SB_BrowseArchivPathDef, form.ED_ArchivPathDef}};
  for (const auto& f : folders) {
    f.edit->SetTextWithoutChange(root.filePath(QStringLiteral("old")));
    dialogs.answer = root.filePath(QStringLiteral("new/") + f.edit->objectName());
    f.button->click();
    EXPECT_EQ(dialogs.asked, root.filePath(QStringLiteral("old"))) << f.edit->objectName().toStdString();
    EXPECT_EQ(f.edit->text(), dialogs.answer);
  }
  form.close();
}

}  // namespace
