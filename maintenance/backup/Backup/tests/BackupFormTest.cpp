// The backup window offscreen on a real embedded profile: the first start's
// choices, the journal tree, and the layout of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>
#include <csignal>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "OspreyLayoutCheck.h"
#include "OspreyRunHint.h"
#include "VisualTestApp.h"
#include "BackupForm.h"
#include "Cp1250.h"
#include "ProcessControl.h"

namespace {

// Runs the PellSyncSites tool and gives its exit code, or -1 when it does not finish within 60 s
// or does not exit normally, so callers can assert on 0.
int sites(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(PELL_BUILD_DIR "/bin/PellSyncSites"), args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The ASSERT only leaves this helper, not the test, when the file cannot be opened; the text is
// stored in CP1250, the encoding the program reads its ini files in.
void writeCp1250(const QString& file, const QString& text) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Cp1250::encode(text));
}

TEST(BackupForm, FirstStartOffersTheProfileWithAllTablesAndShowsTheJournal) {
  QTemporaryDir root;
  privateToolFolders(root);
  // Two embedded profiles: FIRMA should be listed, and the one whose folder starts with "$" should
  // not appear in the profile list.
  ASSERT_EQ(sites({"create", root.filePath(QStringLiteral("data/FIRMA")), "1", "Firma"}), 0);
  ASSERT_EQ(sites({"create", root.filePath(QStringLiteral("data/$SKRYTY")), "3", "Skrytý"}), 0);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  const QString kept = root.filePath(QStringLiteral("firma_1.bkz"));
  // An empty file is enough for the journal to count this archive as present, so its node is not
  // struck through.
  QFile(kept).open(QIODevice::WriteOnly);
  // The journal names the same profile twice with different case, FIRMA and firma, and the test
  // expects them under one node; the second entry points to a path that does not exist.
  writeCp1250(home + QStringLiteral("/BackupList.ini"),
              QStringLiteral("[MAIN]\r\nCount=3\r\n[1]\r\nProfilName=FIRMA\r\nDateTime=1.12.2026 8:00:00\r\nArchivName=%1\r\n"
                             "[3]\r\nProfilName=firma\r\nDateTime=2.12.2026 8:00:00\r\nArchivName=/nikde/firma_2.bkz\r\n")
                  .arg(kept));
  visualApp();
  TFM_Backup form;
  // The /INI= switch points the window at a settings file inside the temporary home, so nothing
  // outside the test folder is read or written.
  form.Initialize({QStringLiteral("/INI=") + home + QStringLiteral("/Backup.ini")});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();

  ASSERT_EQ(form.LB_Profiles->count(), 1);  // not "$SKRYTY"
  EXPECT_EQ(form.LB_Profiles->currentRow(), 0);
  EXPECT_TRUE(form.BackupTemplate()->Profil.Tables.split(QLatin1Char(',')).contains(QStringLiteral("FIRM")));
  EXPECT_EQ(form.LB_Tables->GetCheckedText(), form.BackupTemplate()->Profil.Tables);
  EXPECT_EQ(form.ED_ArchivName->text(), QStringLiteral("FIRMA"));
  EXPECT_EQ(form.CB_ArchivSuffix->currentText(), QStringLiteral("den v týdnu"));
  EXPECT_FALSE(form.LB_Tables->isEnabled());  // "Povolit výběr tabulek" is off
  EXPECT_TRUE(form.AC_Run->isEnabled());
  // Without a name and numbering there is no archive to write.
  form.ED_ArchivName->setText(QString());
  // setText does not emit textEdited, so the signal is sent by hand to make the window react as it
  // would to typing.
  Q_EMIT form.ED_ArchivName->textEdited(QString());
  form.CB_ArchivSuffix->SetObjectValue(bsNone);
  // Likewise activated is emitted by hand after the value is set, as a user's pick in the combo
  // box would emit it.
  Q_EMIT form.CB_ArchivSuffix->activated(0);
  EXPECT_FALSE(form.AC_Run->isEnabled());
  EXPECT_EQ(form.LB_RunHint->text(), QStringLiteral("Není vyplněno jméno archivního souboru."));
  // No profile chosen: the button itself is disabled, with the reason beside it.
  form.ED_ArchivName->setText(QStringLiteral("FIRMA"));
  Q_EMIT form.ED_ArchivName->textEdited(form.ED_ArchivName->text());
  ExpectRunNeedsProfile(form, form.LB_Profiles, QStringLiteral("Vyberte profil, který se má zálohovat."));

  // One node per profile without regard to case, the newest first; a file that is gone struck through.
  form.PC_Backup->setCurrentWidget(form.TS_BackupList);
  ASSERT_EQ(form.TV_BackupList->topLevelItemCount(), 1);
  QTreeWidgetItem* profile = form.TV_BackupList->topLevelItem(0);
  ASSERT_EQ(profile->childCount(), 2);
  // The entry dated 2.12 comes first because it is the newer one; its file is missing, so its font
  // is struck through.
  EXPECT_EQ(profile->child(0)->text(0), QStringLiteral("2.12.2026 8:00:00  /nikde/firma_2.bkz"));
  EXPECT_TRUE(profile->child(0)->font(0).strikeOut());
  EXPECT_FALSE(profile->child(1)->font(0).strikeOut());
  EXPECT_FALSE(form.BT_Restore->isEnabled());
  // Choosing the entry whose file exists gives SelectedArchive its path and enables the Restore
  // button.
  form.TV_BackupList->setCurrentItem(profile->child(1));
  EXPECT_EQ(form.SelectedArchive(), kept);
  EXPECT_TRUE(form.BT_Restore->isEnabled());

  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();

  // "Obnov&it ..." starts Restore beside the program with the archive. Restore
  // ends at once without a display, so it gets a real one (Xvfb, on a free
  // display number) and stays open until it is found.
  QProcess xvfb;
  // With -displayfd 1, Xvfb picks a free display number itself and writes it, ended by a newline,
  // to its standard output.
  xvfb.start(QStringLiteral("/usr/bin/Xvfb"), {"-displayfd", "1", "-nolisten", "tcp"});
  ASSERT_TRUE(xvfb.waitForStarted(60000));
  // The guard stops Xvfb even when a later ASSERT leaves the test early.
  const auto stopXvfb = qScopeGuard([&xvfb] {
    xvfb.terminate();
    xvfb.waitForFinished(60000);
  });
  QByteArray displayNumber;
  // Reads the output until the newline arrives or 60 s pass.
  for (QDeadlineTimer deadline(60000); !displayNumber.endsWith('\n') && !deadline.hasExpired();) {
    xvfb.waitForReadyRead(1000);
    displayNumber += xvfb.readAllStandardOutput();
  }
  ASSERT_FALSE(displayNumber.trimmed().isEmpty());
  // These values are kept so the environment can be put back after the click; the child process
  // inherits the environment that is set at the moment it starts.
  const QByteArray display = qgetenv("DISPLAY"), platform = qgetenv("QT_QPA_PLATFORM");
  qputenv("DISPLAY", ":" + displayNumber.trimmed());
  qunsetenv("QT_QPA_PLATFORM");
  form.PC_Backup->setCurrentWidget(form.TS_BackupList);  // the tree is made anew
  ASSERT_EQ(form.TV_BackupList->topLevelItemCount(), 1);
  form.TV_BackupList->setCurrentItem(form.TV_BackupList->topLevelItem(0)->child(1));
  ASSERT_EQ(form.SelectedArchive(), kept);
  form.BT_Restore->click();
  display.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", display);
  qputenv("QT_QPA_PLATFORM", platform);
  const QByteArray wanted = QByteArray("/FILE=") + QFile::encodeName(kept);
  qint64 restore = 0;
  QByteArrayList args;
  // Polls the process list every 20 ms for up to 60 s, looking for a Restore whose /proc cmdline,
  // split at NUL bytes, carries the wanted /FILE argument.
  for (QDeadlineTimer deadline(60000); !restore && !deadline.hasExpired(); QThread::msleep(20)) {
    QList<ProcessControl::TProcessInfo> list;
    ASSERT_TRUE(ProcessControl::listProcesses(list));
    for (const ProcessControl::TProcessInfo& p : list) {
      if (p.ExePath != QStringLiteral(PELL_BUILD_DIR "/bin/Restore")) continue;
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.ProcessId));
      if (!cmdline.open(QIODevice::ReadOnly)) continue;
      const QByteArrayList a = cmdline.readAll().split('\0');
      if (a.contains(wanted)) {
        restore = p.ProcessId;
        args = a;
      }
    }
  }
  ASSERT_NE(restore, 0) << "Restore was not started with " << wanted.constData();
  // Index 1 is the first argument after the program path, so /FILE has to come first.
  EXPECT_EQ(args.value(1), wanted);
  ::kill(pid_t(restore), SIGKILL);
  // Waits until the killed Restore is gone before the form closes and the guard stops Xvfb.
  for (QDeadlineTimer deadline(60000); ProcessControl::isAlive(restore) && !deadline.hasExpired();) QThread::msleep(20);
  form.close();
}

}  // namespace
