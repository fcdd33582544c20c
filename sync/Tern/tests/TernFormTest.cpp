// The export window offscreen on two real sites: the source and partner lists,
// the tables of the pair, the sending switches that exclude each other, and a
// screenshot of the operation page (build/screenshots/Tern.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "OspreyLayoutCheck.h"
#include "VisualTestApp.h"
#include "SyncSitesRun.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellVelUtils.h"
#include "PendingCallProbe.h"
#include "TernForm.h"

namespace {

QApplication& guiApp() { return visualApp(); }

int sites(const QStringList& args) { return RunSyncSites(QStringLiteral(PELL_BUILD_DIR "/bin"), args); }

// Praha (1) and Brno (2) in Root's data folder, Brno a partner of Praha.
struct TPairSites {
  explicit TPairSites(const QTemporaryDir& root)
      : praha(root.filePath(QStringLiteral("data/PRAHA"))), brno(root.filePath(QStringLiteral("data/BRNO"))) {}
  bool Make() const {
    return sites({"create", praha, "1", "Praha"}) == 0 && sites({"create", brno, "2", "Brno"}) == 0 &&
           sites({"partner", praha, "2", "Brno", brno}) == 0;
  }
  const QString praha, brno;
};

// Root's Tern.ini holding Text; its path.
QString writeTernIni(const QTemporaryDir& root, const QString& text) {
  const QString ini = root.filePath(QStringLiteral("Tern.ini"));
  QFile f(ini);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  return ini;
}

TEST(TernForm, ChoosesSourcePartnerTablesAndSending) {
  QTemporaryDir root;
  privateToolFolders(root);
  const TPairSites pair(root);
  ASSERT_TRUE(pair.Make());
  ASSERT_EQ(sites({"create", root.filePath(QStringLiteral("data/$SKRYTY")), "3", "Skrytý"}), 0);
  guiApp();
  TFM_Tern form;
  form.Initialize({QStringLiteral("/INI=") + root.filePath(QStringLiteral("Tern.ini"))});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();

  QStringList sources;
  for (int i = 0; i < form.LB_Profiles->count(); ++i) sources << form.LB_Profiles->item(i)->text();
  QStringList sorted = sources;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{QStringLiteral("BRNO"), QStringLiteral("PRAHA")}));  // not "$SKRYTY"
  form.SelectSource(sources.indexOf(QStringLiteral("PRAHA")));
  ASSERT_EQ(form.LB_DestProfiles->count(), 1);
  EXPECT_EQ(form.LB_DestProfiles->item(0)->text(), QStringLiteral("Brno"));
  EXPECT_TRUE(form.LB_Tables->GetCheckedText().contains(QStringLiteral("FIRM")));
  EXPECT_EQ(form.TernTemplate()->Source()->Tables, form.LB_Tables->GetCheckedText());
  EXPECT_TRUE(form.ED_ZIPFileName->text().endsWith(QStringLiteral(".xpk"))) << form.ED_ZIPFileName->text().toStdString();
  EXPECT_FALSE(form.LB_Tables->isEnabled());  // "Povolit výběr tabulek" is off

  form.CX_SendDataEmail->setChecked(true);
  form.CX_SendDataFTP->setChecked(true);
  EXPECT_FALSE(form.CX_SendDataEmail->isChecked());
  form.CX_SendDataEmail->setChecked(true);
  EXPECT_FALSE(form.CX_SendDataFTP->isChecked());
  QApplication::processEvents();

  // "Označit tabulky" / "Odoznačit tabulky" act only while table choice is allowed.
  const QString all = form.LB_Tables->GetCheckedText();
  form.AC_UnSelectAllTables->trigger();
  EXPECT_EQ(form.LB_Tables->GetCheckedText(), all);
  form.CX_SelectTables->setChecked(true);
  EXPECT_TRUE(form.LB_Tables->isEnabled());
  form.AC_UnSelectAllTables->trigger();
  EXPECT_EQ(form.LB_Tables->GetCheckedText(), QString());
  EXPECT_EQ(form.TernTemplate()->Source()->Tables, QString());
  form.AC_SelectAllTables->trigger();
  EXPECT_EQ(form.LB_Tables->GetCheckedText(), all);
  EXPECT_EQ(form.TernTemplate()->Source()->Tables, all);

  // The settings page: the connection shown read-only, the protocol days only when the protocol is mailed.
  EXPECT_TRUE(form.ED_ServerProtocol->isReadOnly());
  EXPECT_FALSE(form.ED_ServerProtocol->text().isEmpty());
  EXPECT_EQ(form.ED_DaysLog->text(), QStringLiteral("7"));
  form.SetActivePage(form.TS_Settings);
  form.CB_EmailModeLog->setCurrentIndex(PellControlUtils::ComboBox_IndexOfNumber(form.CB_EmailModeLog, seNo));
  EXPECT_FALSE(form.ED_DaysLog->isEnabled());
  form.CB_EmailModeLog->setCurrentIndex(PellControlUtils::ComboBox_IndexOfNumber(form.CB_EmailModeLog, seYes));
  EXPECT_TRUE(form.ED_DaysLog->isEnabled());
  form.ED_DaysLog->setText(QStringLiteral("3"));
  Q_EMIT form.ED_DaysLog->textEdited(QStringLiteral("3"));
  EXPECT_EQ(form.TernTemplate()->DaysLog, 3);
  form.SetActivePage(form.TS_Operation);

  // The browse buttons: the package file through the save dialog, the folder through the folder dialog.
  AnsweredFileDialogs dialogs;
  const QString zip = root.filePath(QStringLiteral("out/Balik.xpk"));
  dialogs.answer = zip;
  const QString before = form.ED_ZIPFileName->text();
  form.SB_BrowseZIPFile->click();
  EXPECT_EQ(dialogs.asked, before);
  EXPECT_EQ(dialogs.filter, QStringLiteral("Synchronizační balík (*.xpk)|*.xpk"));
  EXPECT_EQ(dialogs.ext, QStringLiteral("xpk"));
  EXPECT_EQ(form.ED_ZIPFileName->text(), zip);
  EXPECT_EQ(form.TernTemplate()->Source()->FileName, zip);
  form.ED_ZIPFileName->clear();
  form.SB_BrowseZIPFile->click();  // an empty name starts in the export folder, with the default name
  QString exportDir = form.TernManager()->ExportPath;
  if (!exportDir.endsWith(QLatin1Char('/'))) exportDir += QLatin1Char('/');
  const QString defaultName = form.TernTemplate()->Source()->DefaultPackageName();
  EXPECT_EQ(dialogs.asked, exportDir + (defaultName.isEmpty() ? QString() : defaultName + QStringLiteral(".xpk")));
  dialogs.answer = root.filePath(QStringLiteral("export"));
  form.SB_BrowseExportPath->click();
  EXPECT_EQ(form.ED_ExportPathDef->text(), dialogs.answer);

  // Packing shows the table being compressed on the small progress, and clears it at the end.
  ASSERT_TRUE(form.TernTemplate()->Source()->OnPackProgress);
  form.TernTemplate()->Source()->OnPackProgress(QStringLiteral("/tmp/work/FIRM.txt"), 4, 2);
  EXPECT_EQ(form.LB_Progress->text(), QStringLiteral("Komprimuji tabulku FIRM.txt"));
  form.TernTemplate()->Source()->OnPackProgress(QString(), -1, -1);
  EXPECT_EQ(form.LB_Progress->text(), QString());

  // Every page and sheet of a loaded window: nothing cut off, overlapping or outside its group;
  // the operation page also with the event list and with the two dates.
  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
  for (int mode : {1, 2}) {
    form.CB_FilterTime->SetObjectValue(mode);
    QApplication::processEvents();
    const QStringList filterProblems = OspreyLayoutCheck::layoutProblems(form.TS_Operation);
    EXPECT_TRUE(filterProblems.isEmpty()) << mode << ": " << filterProblems.join("; ").toStdString();
  }
  EXPECT_TRUE(form.CB_SynEvents->isVisibleTo(&form) == false && form.ED_DateFrom->isVisibleTo(&form));
  form.CB_FilterTime->SetObjectValue(0);
  EXPECT_FALSE(form.windowIcon().pixmap(32).isNull());  // the program's icon, as its desktop entry shows it

  QDir().mkpath(QStringLiteral(PELL_BUILD_DIR "/screenshots"));
  EXPECT_TRUE(form.grab().save(QStringLiteral(PELL_BUILD_DIR "/screenshots/Tern.png")));
  form.close();
}

// After a run the window shows the export it just made: the last-export line, the
// interval from it, and the stored template unchanged; also when the edited
// settings ran once and the stored ones came back (the question answered No).
TEST(TernForm, AfterARunShowsTheNewExportAndKeepsTheTemplate) {
  QTemporaryDir root;
  privateToolFolders(root);
  const TPairSites pair(root);
  const QString &praha = pair.praha, &brno = pair.brno;
  const QString shared = root.filePath(QStringLiteral("shared"));
  QDir().mkpath(shared);
  ASSERT_TRUE(pair.Make());
  const QString ini = writeTernIni(root, QStringLiteral("[MAIN]\r\nExportPath=%1\r\n\r\n[Praha pro Brno]\r\nSourceProfilNum=1\r\nSourceProfilName=PRAHA\r\n"
                         "SourceProfilPath=DIRECT://%2\r\nTables=FIRM,PERSON\r\nFilterTime=0\r\nSkip=0\r\n"
                         "FileName=%1/Balik.xpk\r\nDaysLog=7\r\nDestProfilNum=2\r\nDestProfilName=Brno\r\n"
                         "DestProfilPath=DIRECT://%3\r\n")
              .arg(shared, praha, brno));
  guiApp();
  RecordedDialogs answers;
  TFM_Tern form;
  form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno")});
  form.show();
  QApplication::processEvents();
  EXPECT_TRUE(form.LB_LastExportImport->text().startsWith(QStringLiteral("<neproveden>")));
  EXPECT_EQ(form.LB_DateFrom->text(), QStringLiteral("od vzniku profilu"));

  form.AC_Run->trigger();
  EXPECT_EQ(form.ExitCode(), 0);
  EXPECT_FALSE(form.LB_LastExportImport->text().startsWith(QStringLiteral("<neproveden>")))
      << form.LB_LastExportImport->text().toStdString();
  const QString since = form.LB_DateFrom->text();
  EXPECT_TRUE(since.startsWith(QStringLiteral("od data: "))) << since.toStdString();
  EXPECT_FALSE(form.AC_SaveTemplate->isEnabled());
  EXPECT_EQ(form.TernTemplate()->Source()->Tables, QStringLiteral("FIRM,PERSON"));

  // Changed settings run once, then the stored ones come back, with the partner's events.
  form.ED_DaysLog->setText(QStringLiteral("14"));
  Q_EMIT form.ED_DaysLog->textEdited(form.ED_DaysLog->text());
  EXPECT_TRUE(form.AC_SaveTemplate->isEnabled());
  form.AC_Run->trigger();
  EXPECT_EQ(answers.questions.size(), 1);
  EXPECT_EQ(form.ED_DaysLog->text(), QStringLiteral("7"));
  EXPECT_FALSE(form.AC_SaveTemplate->isEnabled());
  EXPECT_TRUE(form.LB_DateFrom->text().startsWith(QStringLiteral("od data: "))) << form.LB_DateFrom->text().toStdString();
  form.close();
}

// A stored template whose source or partner is no longer offered names the
// missing profile.
TEST(TernForm, AStoredTemplateWhoseProfileIsGoneNamesIt) {
  QTemporaryDir root;
  privateToolFolders(root);
  const TPairSites pair(root);
  const QString &praha = pair.praha, &brno = pair.brno;
  ASSERT_TRUE(pair.Make());
  const QString section = QStringLiteral(
      "[%1]\r\nSourceProfilNum=%2\r\nSourceProfilName=%3\r\nSourceProfilPath=DIRECT://%4\r\nTables=FIRM\r\n"
      "DestProfilNum=%5\r\nDestProfilName=%6\r\nDestProfilPath=DIRECT://%7\r\n\r\n");
  const QString ini =
      writeTernIni(root, section.arg(QStringLiteral("Bez cíle")).arg(1).arg(QStringLiteral("PRAHA"), praha).arg(9).arg(QStringLiteral("Olomouc"), brno) +
                             section.arg(QStringLiteral("Bez zdroje")).arg(7).arg(QStringLiteral("KOLIN"), praha).arg(2).arg(QStringLiteral("Brno"), brno));
  guiApp();
  RecordedDialogs dialogs;
  TFM_Tern form;
  form.Initialize({QStringLiteral("/INI=") + ini});
  form.show();
  QApplication::processEvents();
  const std::pair<const char*, const char*> cases[] = {{"Bez cíle", "Profil Olomouc nenalezen v seznamu profilů."},
                                                       {"Bez zdroje", "Profil KOLIN nenalezen v seznamu profilů."}};
  for (const auto& [name, error] : cases) {
    form.CB_Template->setCurrentIndex(form.CB_Template->findText(QString::fromUtf8(name)));
    QApplication::processEvents();
    EXPECT_EQ(form.LB_Log->currentItem()->text(), QString::fromUtf8(error)) << name;
  }
  form.close();
}

// A server that takes the connection and never answers: the test of the FTP account
// waits off the window's thread (its timers keep firing) and "Storno" ends it.
// The settings as Tern.ini holds them decide the hints beside the TLS boxes: shown
// for a login without TLS to another machine, not for TLS on nor for this machine.
TEST(TernForm, TlsHintsFollowTheLoadedSettings) {
  guiApp();
  const struct {
    const char* main;
    bool ftpHint, smtpHint;
  } cases[] = {
      {"FTPHost=ftp.example.cz\r\nFTPTLS=0\r\nSMTPHost=smtp.example.cz\r\nSMTPTLS=0\r\n", true, true},
      {"FTPHost=ftp.example.cz\r\nFTPTLS=1\r\nSMTPHost=smtp.example.cz\r\nSMTPTLS=1\r\n", false, false},
      {"FTPHost=localhost\r\nFTPTLS=0\r\nSMTPHost=127.0.0.1\r\nSMTPTLS=0\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    QTemporaryDir root;
    privateToolFolders(root);
    const QString ini = writeTernIni(root, QStringLiteral("[MAIN]\r\n") + QString::fromLatin1(c.main));
    TFM_Tern form;
    form.Initialize({QStringLiteral("/INI=") + ini});
    form.show();
    QApplication::processEvents();
    auto* ftp = form.findChild<QLabel*>(QStringLiteral("LB_FTPTLSHint"));
    auto* smtp = form.findChild<QLabel*>(QStringLiteral("LB_EmailTLSHint"));
    ASSERT_NE(ftp, nullptr);
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(!ftp->isHidden(), c.ftpHint);
    EXPECT_EQ(!smtp->isHidden(), c.smtpHint);
  }
}

TEST(TernForm, TheFtpTestWaitsOffTheWindowAndStornoEndsIt) {
  QTemporaryDir root;
  privateToolFolders(root);
  TSilentServer server;
  ASSERT_NE(server.port(), 0);
  guiApp();
  RecordedDialogs dialogs;
  TFM_Tern form;
  form.Initialize({QStringLiteral("/INI=") + root.filePath(QStringLiteral("Tern.ini"))});
  form.show();
  QApplication::processEvents();
  form.ED_FTPUserName->setText(QStringLiteral("synchro"));
  form.CB_FTPHost->setEditText(QStringLiteral("127.0.0.1"));
  form.CB_FTPPort->setEditText(QString::number(server.port()));
  TPendingCallProbe probe;
  form.BT_ConnectFTP->click();
  EXPECT_TRUE(probe.cancelled);
  EXPECT_GE(probe.ticksWhileShown, 5);
  EXPECT_EQ(probe.text, QStringLiteral("Zkouším připojení k FTP účtu synchro ..."));
  EXPECT_EQ(dialogs.errors, QStringList());
  EXPECT_EQ(dialogs.infos, QStringList());
  form.close();
}

}  // namespace
