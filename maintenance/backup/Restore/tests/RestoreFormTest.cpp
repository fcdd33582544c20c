// The restore window offscreen: started with /FILE and /EXECUTE it only opens,
// with the archive examined; the journal's nodes choose archive and target; the
// layout of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "OspreyLayoutCheck.h"
#include "VisualTestApp.h"
#include "Cp1250.h"
#include "PellZip.h"
#include "RestoreForm.h"

namespace {

int sites(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(PELL_BUILD_DIR "/bin/PellSyncSites"), args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(RestoreForm, FileSwitchOpensTheArchiveAndExecuteRunsNothing) {
  QTemporaryDir root;
  privateToolFolders(root);
  ASSERT_EQ(sites({"create", root.filePath(QStringLiteral("data/FIRMA")), "1", "Firma"}), 0);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  // An archive of two "tables" (the window only lists its entries).
  const QString files = root.filePath(QStringLiteral("files"));
  QDir().mkpath(files);
  for (const char* name : {"FIRM.tbl", "NOTE.tbl"}) QFile(files + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
  const QString archive = root.filePath(QStringLiteral("firma 3.bkz"));
  TPellZip zip;
  zip.SetFileName(archive);
  zip.SetBaseDirectory(files);
  zip.FileMasks = {QStringLiteral("*.tbl")};
  zip.TempDirectory = root.filePath(QStringLiteral("ziptmp"));
  ASSERT_TRUE(zip.Compress());
  {
    QFile journal(home + QStringLiteral("/BackupList.ini"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(Cp1250::encode(QStringLiteral("[MAIN]\r\nCount=1\r\n[1]\r\nProfilName=FIRMA\r\nDateTime=3.12.2026 8:00:00\r\n"
                                                "ArchivName=%1\r\n").arg(archive)));
  }
  visualApp();
  TFM_Restore form;
  form.Initialize({QStringLiteral("/INI=") + home + QStringLiteral("/Restore.ini"), QStringLiteral("/FILE=") + archive,
                   QStringLiteral("/EXECUTE")});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();
  EXPECT_FALSE(form.SilentMode());
  EXPECT_EQ(form.ExitCode(), 0);
  EXPECT_EQ(form.TV_BackupList->currentItem(), form.TN_Browse);
  EXPECT_EQ(form.ED_ArchivFileName->text(), archive);
  EXPECT_TRUE(form.ED_ArchivFileName->isEnabled());
  EXPECT_EQ(form.RestoreTemplate()->Tables, QStringLiteral("FIRM,NOTE"));
  EXPECT_FALSE(form.LB_BackupDateTime->text().isEmpty());
  // An archive browsed to names no profile, even one that the journal knows.
  EXPECT_EQ(form.LB_BackupProfilName->text(), QString());
  // No target yet: a new profile without a name cannot run.
  EXPECT_EQ(form.CB_DestProfil->currentIndex(), 0);
  EXPECT_TRUE(form.ED_DestProfil->isVisible());
  EXPECT_FALSE(form.AC_Run->isEnabled());
  EXPECT_FALSE(form.BT_Run->isEnabled());  // the button, not only its action
  EXPECT_EQ(form.LB_RunHint->text(), QStringLiteral("Není zadán profil, do kterého se má záloha obnovit."));
  form.ED_DestProfil->setText(QStringLiteral("Nový"));
  Q_EMIT form.ED_DestProfil->textEdited(form.ED_DestProfil->text());
  EXPECT_EQ(form.RestoreTemplate()->ProfilName, QStringLiteral("Nový"));
  EXPECT_TRUE(form.AC_Run->isEnabled());
  EXPECT_TRUE(form.BT_Run->isEnabled());
  EXPECT_EQ(form.LB_RunHint->text(), QString());

  // A backup of the journal: its archive and its profile as the target.
  QTreeWidgetItem* backup = form.TN_Profiles->child(0)->child(0);
  form.TV_BackupList->setCurrentItem(backup);
  EXPECT_EQ(form.RestoreTemplate()->ProfilName, QStringLiteral("FIRMA"));
  EXPECT_EQ(form.CB_DestProfil->currentText(), QStringLiteral("FIRMA"));
  EXPECT_FALSE(form.ED_DestProfil->isVisible());
  EXPECT_EQ(form.LB_BackupProfilName->text(), QStringLiteral("FIRMA"));
  EXPECT_FALSE(form.ED_ArchivFileName->isEnabled());
  // Back to browsing: the /FILE value is forgotten once another node was chosen.
  form.TV_BackupList->setCurrentItem(form.TN_Browse);
  EXPECT_TRUE(form.ED_ArchivFileName->text().isEmpty());
  EXPECT_TRUE(form.LB_BackupDateTime->text().isEmpty());
  EXPECT_EQ(form.LB_BackupProfilName->text(), QString());

  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
  form.close();
}

TEST(RestoreForm, ThePasswordBoxStaysWithinTheWindow) {
  QTemporaryDir root;
  privateToolFolders(root);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  visualApp();
  TFM_Restore form;
  form.Initialize({QStringLiteral("/INI=") + home + QStringLiteral("/Restore.ini")});
  form.resize(780, 560);
  form.show();
  QApplication::processEvents();
  QRect box;
  QTimer::singleShot(0, &form, [&box] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    box = dialog->frameGeometry();
    dialog->close();
  });
  QString password;
  const QString archive = root.filePath(QStringLiteral("zalohy/Firma_2026-12-03_08-00-00.bkz"));
  EXPECT_FALSE(form.RestoreManager()->OnAskPassword(archive, password));
  ASSERT_TRUE(box.isValid());
  EXPECT_LE(box.width(), form.frameGeometry().width());
  form.close();
}

}  // namespace
