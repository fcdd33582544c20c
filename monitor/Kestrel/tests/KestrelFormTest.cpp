// The monitor's window: its pages' layout, the settings it edits and writes, the
// source lists' rules, starting and stopping, closing to the tray, the service's
// installation, and the connection tests against real servers (dovecot POP3,
// pyftpdlib, aiosmtpd) started by the tests.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <functional>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include "OspreyLayoutCheck.h"
#include "FtpTestServer.h"
#include "IniFile.h"
#include "KestrelForm.h"
#include "MailTestServers.h"
#include "MonitorTestSupport.h"
#include "PellMutexes.h"
#include "PellDialogs.h"
#include "PellVelUtils.h"
#include "SharedMemory.h"
#include "SpecialFolders.h"
#include "PendingCallProbe.h"
#include "Pop3TestServer.h"
#include "VisualTestApp.h"

namespace {

// A private X server (Xvfb) for a window program that refuses to run without a
// display; Xvfb picks a free display number and tells it on its output.
class TPrivateDisplay {
 public:
  ~TPrivateDisplay() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(60000)) xvfb_.kill();
    xvfb_.waitForFinished(60000);
  }
  bool Start() {
    xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!xvfb_.waitForStarted(60000)) {
      error_ = QStringLiteral("Xvfb did not start: ") + xvfb_.errorString();
      return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(60000);
    while (!number.contains('\n') && !deadline.hasExpired() && xvfb_.state() == QProcess::Running) {
      xvfb_.waitForReadyRead(1000);
      number += xvfb_.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
      error_ = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(xvfb_.readAllStandardError());
      return false;
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
  }
  QString Name() const { return name_; }
  QString Error() const { return error_; }

 private:
  QProcess xvfb_;
  QString name_, error_;
};

class KestrelFormTest : public MonitorFixture {
 protected:
  void SetUp() override {
    visualApp();
    MonitorFixture::SetUp();
    ini = Path("home/Kestrel.ini");
    log = Path("home/Kestrel.csv");
    QDir().mkpath(Path("home"));
    TIniFile settings(ini);
    settings.WriteString("MAIN", "WorkPath", Dir("work"));
    settings.WriteBool("MAIN", "AutoStart", false);
  }
  void TearDown() override {
    for (const QString& f : immutable) chattr(f, false);
    form.reset();
    MonitorFixture::TearDown();
  }
  // An immutable file cannot be written or replaced, even by root.
  bool chattr(const QString& file, bool on) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && on) immutable << file;
    return ok;
  }
  QStringList immutable;
  TFM_Kestrel& Open(const QStringList& extra = {}) {
    auto clock = std::make_unique<TTestClock>();
    formClock = clock.get();
    form = std::make_unique<TFM_Kestrel>(QStringList{"/INI=" + ini, "/LOG=" + log} + extra, std::move(clock));
    form->show();
    QCoreApplication::processEvents();
    return *form;
  }
  // A manager that reads the settings file as the service would.
  std::unique_ptr<TKestrelManager> Reread() {
    auto m = std::make_unique<TKestrelManager>(std::make_unique<TTestClock>());
    m->IniFileName = ini;
    m->LoadFromIni();
    return m;
  }

  RecordedDialogs dialogs{IDYES};
  QString ini, log;
  std::unique_ptr<TFM_Kestrel> form;
  TTestClock* formClock = nullptr;
};

// Every page and sub-page: no cut-off text, no overlapping controls.
TEST_F(KestrelFormTest, EveryPageIsLaidOutCleanly) {
  TFM_Kestrel& w = Open();
  w.resize(820, 600);
  const auto check = [&](const QString& page) {
    QCoreApplication::processEvents();
    EXPECT_EQ(OspreyLayoutCheck::layoutProblems(&w), QStringList()) << page.toStdString();
  };
  for (int i = 0; i < w.PC_Operation->count(); ++i) {
    w.ShowPage(TFM_Kestrel::pgOperation);
    w.PC_Operation->setCurrentIndex(i);
    check(w.PC_Operation->tabText(i));
  }
  for (int i = 0; i < w.PC_Settings->count(); ++i) {
    w.ShowPage(TFM_Kestrel::pgSettings);
    w.PC_Settings->setCurrentIndex(i);
    check(w.PC_Settings->tabText(i));
  }
  for (int page : {TFM_Kestrel::pgProgress, TFM_Kestrel::pgCsvLog, TFM_Kestrel::pgXmlLog}) {
    w.ShowPage(page);
    check(QString::number(page));
  }
}

// Settings typed into the window reach Kestrel.ini, which the service reads.
TEST_F(KestrelFormTest, SettingsAreSavedForTheService) {
  TFM_Kestrel& w = Open();
  w.ED_FolderInterval->setValue(15);
  w.CX_TestPause->setChecked(true);
  w.ED_PauseFrom->setTime(QTime(22, 30));
  w.ED_PauseTo->setTime(QTime(5, 0));
  w.CB_EmailModeLog->setCurrentIndex(2);
  w.CB_Email->setEditText("spravce@firma.cz");
  w.CB_EmailModeLog->setCurrentIndex(1);  // fills the empty recipient with the default one
  w.CB_ActionAfterImport->setCurrentIndex(2);
  w.ED_ArchivPath->setText(Dir("archiv"));
  w.SaveSettings();
  auto m = Reread();
  EXPECT_EQ(m->FolderInterval, 15);
  EXPECT_TRUE(m->TestPause);
  EXPECT_EQ(PellDateTime::formatLongTime(m->PauseFrom), "22:30:00");
  EXPECT_EQ(PellDateTime::formatLongTime(m->PauseTo), "5:00:00");
  EXPECT_EQ(m->ActionAfterImport, TAfterImport::Archive);
  EXPECT_EQ(m->ArchivPath, Dir("archiv"));
  EXPECT_EQ(m->Template().Mail().EmailModeLog, seSuccess);
  EXPECT_EQ(m->Template().Mail().EmailLog, "spravce@firma.cz");
  EXPECT_EQ(m->Email, "spravce@firma.cz");
}

// The CSV page shows the log's text; the XML page writes Kestrel.xml beside it and
// shows its rows grouped by action.
TEST_F(KestrelFormTest, LogPagesShowTheLog) {
  WriteFile(log, Cp1250::encode("\"kód\";\"akce\";\"aktuální čas\";\"text\"\r\n"
                                "\"\";\"DIR\";\"14.12.2026 08:00:11\";\"Kontrola adresáře a\"\r\n"
                                "\"\";\"DIR\";\"14.12.2026 08:00:12\";\"Kontrola adresáře b\"\r\n"
                                "\"ERROR\";\"MAIL\";\"14.12.2026 08:00:15\";\"Nelze se připojit k účtu synchro.\"\r\n"));
  TFM_Kestrel& w = Open();
  w.ShowPage(TFM_Kestrel::pgCsvLog);
  EXPECT_TRUE(w.ME_Log->toPlainText().endsWith("\"Nelze se připojit k účtu synchro.\"\n")) << w.ME_Log->toPlainText().toStdString();
  w.ShowPage(TFM_Kestrel::pgXmlLog);
  EXPECT_TRUE(QFile::exists(Path("home/Kestrel.xml")));
  const QString shown = w.WB_XML->toPlainText();
  EXPECT_EQ(shown.count("DIR"), 1) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Kontrola adresáře b") && shown.contains("MAIL")) << shown.toStdString();
}

// The watched folders: the work folder is refused, an existing folder in other
// letter case is selected instead of added, a check mark is saved at once.
TEST_F(KestrelFormTest, WatchedFolderRules) {
  TFM_Kestrel& w = Open();
  w.ED_Folder->setText(Dir("a"));
  w.BT_FolderAdd->click();
  ASSERT_EQ(w.Manager().Folders.Count(), 1);
  w.ED_Folder->setText(Dir("work"));
  EXPECT_TRUE(w.BT_FolderAdd->isEnabled());
  w.BT_FolderAdd->click();
  EXPECT_EQ(dialogs.errors, QStringList{"Nelze monitorovat pracovní adresář " + Dir("work") + "."});
  w.ED_Folder->setText(Dir("b"));
  w.BT_FolderAdd->click();
  w.ED_Folder->setText(Dir("a").toUpper());
  w.BT_FolderAdd->click();
  EXPECT_EQ(w.Manager().Folders.Count(), 2);
  EXPECT_EQ(w.LX_Folders->currentRow(), 0);
  w.LX_Folders->item(1)->setCheckState(Qt::Unchecked);
  auto m = Reread();
  ASSERT_EQ(m->Folders.Count(), 2);
  EXPECT_TRUE(m->Folders.GetItem(0)->Enabled);
  EXPECT_FALSE(m->Folders.GetItem(1)->Enabled);
}

// Start locks the sources and writes the start row; the close button then only
// hides the window and monitoring goes on; "Ukončit" stops it and saves.
TEST_F(KestrelFormTest, StartLocksSourcesAndCloseOnlyHides) {
  TFM_Kestrel& w = Open();
  w.ED_Folder->setText(Dir("a"));
  w.Start();
  EXPECT_TRUE(w.Manager().Running);
  EXPECT_FALSE(w.BT_FolderAdd->isEnabled());
  EXPECT_FALSE(w.LV_Mails->isEnabled());
  EXPECT_EQ(w.PC_Main->currentIndex(), int(TFM_Kestrel::pgProgress));
  EXPECT_EQ(w.LX_Log->item(0)->text(), "Spuštěno monitorování");
  w.close();
  EXPECT_TRUE(w.Manager().Running);
  w.Quit();
  EXPECT_FALSE(w.Manager().Running);
  const QString rows = Cp1250::decode(ReadFile(log));
  EXPECT_TRUE(rows.contains("\"START\";") && rows.contains("Ukončeno monitorování")) << rows.toStdString();
}

TEST_F(KestrelFormTest, HelpOpensThePageInTheProgramsHelpFolder) {
  TFM_Kestrel& w = Open();
  w.findChild<QPushButton*>("BT_Help")->click();
  // The pages come with the program: the folder HELPS beside it.
  EXPECT_EQ(dialogs.documents,
            QStringList{QFileInfo(SpecialFolders::programPath()).absolutePath() + "/HELPS/KestrelCZ.html"});
}

// Started with /EXECUTE, monitoring starts at the first activation whatever AutoStart says.
TEST_F(KestrelFormTest, ExecuteStartsMonitoring) {
  TFM_Kestrel& w = Open({"/EXECUTE"});
  w.activateWindow();
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&w, &activate);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.Manager().ExecuteMode);
  EXPECT_TRUE(w.Manager().Running);
}

// A user's answers to the questions, one reply per question in turn.
class ScriptedAnswers : public RecordedDialogs {
 public:
  explicit ScriptedAnswers(std::function<int(const QString&)> reply) : reply_(std::move(reply)) {}
  int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner) override {
    RecordedDialogs::ShowMessageConfirm(text, buttons, firstIsDefault, owner);
    return reply_(text);
  }

 private:
  std::function<int(const QString&)> reply_;
};

// A Kestrel.ini that cannot be written: a change or "Minimalizovat" says so in a
// box and the window goes on; "Ukončit" offers to try again (which saves once the
// file can be written) or to end without saving.
TEST_F(KestrelFormTest, ASettingsFileThatCannotBeWrittenIsToldNotFatal) {
  TFM_Kestrel& w = Open();
  ASSERT_TRUE(chattr(ini, true));
  const QByteArray before = ReadFile(ini);
  w.ED_Folder->setText(Dir("a"));
  w.BT_FolderAdd->click();
  w.Minimize();
  ASSERT_EQ(dialogs.errors.size(), 2);
  for (const QString& error : dialogs.errors) {
    EXPECT_TRUE(error.contains("nebylo uloženo") && error.contains(ini)) << error.toStdString();
  }
  EXPECT_EQ(ReadFile(ini), before);

  w.CX_AutoStart->setChecked(true);
  int asked = 0;
  ScriptedAnswers user([&](const QString&) {
    // The user frees the file and tries again.
    if (++asked == 1) {
      EXPECT_TRUE(chattr(ini, false));
    }
    return IDRETRY;
  });
  w.showNormal();
  w.Quit();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(Reread()->AutoStart);
  EXPECT_EQ(Reread()->Folders.Count(), 1);
}

TEST_F(KestrelFormTest, EndingWithoutSavingLeavesTheFileAsItWas) {
  TFM_Kestrel& w = Open();
  w.CX_AutoStart->setChecked(true);
  ASSERT_TRUE(chattr(ini, true));
  const QByteArray before = ReadFile(ini);
  ScriptedAnswers user([](const QString&) { return IDCANCEL; });
  w.Quit();
  ASSERT_EQ(user.questions.size(), 1);
  EXPECT_TRUE(user.questions[0].contains(ini)) << user.questions[0].toStdString();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(ReadFile(ini), before);
}

// Deleting the only watched folder empties the list and the editor and is saved.
TEST_F(KestrelFormTest, DeletingTheOnlyFolderIsSaved) {
  {
    TIniFile settings(ini);
    settings.WriteInteger("MAIN", "FolderCount", 1);
    settings.WriteString("MAIN", "FolderPath_1", Dir("a"));
  }
  TFM_Kestrel& w = Open();
  ASSERT_EQ(w.LX_Folders->count(), 1);
  w.LX_Folders->setCurrentRow(0);
  ASSERT_TRUE(w.BT_FolderDelete->isEnabled());
  w.BT_FolderDelete->click();
  EXPECT_EQ(w.LX_Folders->count(), 0);
  EXPECT_EQ(w.ED_Folder->text(), "");
  EXPECT_FALSE(w.BT_FolderDelete->isEnabled());
  EXPECT_EQ(Reread()->Folders.Count(), 0);
}

// AutoStart starts monitoring as the window opens, whether or not anything
// activates it; a later activation leaves the page the user chose.
TEST_F(KestrelFormTest, AutoStartBeginsAsTheWindowOpensNotAtALaterActivation) {
  TIniFile(ini).WriteBool("MAIN", "AutoStart", true);
  TFM_Kestrel& w = Open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.Manager().Running);
  EXPECT_EQ(w.PC_Main->currentIndex(), int(TFM_Kestrel::pgProgress));
  w.Stop();
  w.ShowPage(TFM_Kestrel::pgOperation);
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&w, &activate);
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.Manager().Running);
  EXPECT_EQ(w.PC_Main->currentIndex(), int(TFM_Kestrel::pgOperation));
}

// A start of the monitoring by the program itself (AutoStart) with a settings file
// that cannot be written says nothing: nothing was changed, nothing is saved. A
// start by the user saves what the window shows and says that it could not.
TEST_F(KestrelFormTest, AutoStartWithASettingsFileThatCannotBeWrittenSaysNothing) {
  TIniFile(ini).WriteBool("MAIN", "AutoStart", true);
  ASSERT_TRUE(chattr(ini, true));
  TFM_Kestrel& w = Open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.Manager().Running);
  EXPECT_EQ(dialogs.errors, QStringList());
  w.Stop();
  w.Start();
  ASSERT_EQ(dialogs.errors.size(), 1);
  // The file and the reason, in Czech.
  EXPECT_TRUE(dialogs.errors[0].contains("nebylo uloženo") && dialogs.errors[0].contains(ini) &&
              dialogs.errors[0].contains(QStringLiteral("operace není povolena")))
      << dialogs.errors[0].toStdString();
  w.Stop();
}

// The service program is run with /install and /uninstall (directly as root,
// else through pkexec), from its own folder; a failure is shown.
TEST_F(KestrelFormTest, ServiceIsInstalledAndRemovedByItsProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "pkexec would ask for a password";
  const QString program = Path("bin/KestrelSrvc");
  QDir().mkpath(Path("bin"));
  WriteFile(program, QStringLiteral("#!/bin/sh\npwd >> '%1'\necho \"$@\" >> '%1'\n[ \"$1\" = /install ]\n")
                         .arg(Path("calls"))
                         .toUtf8());
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  TFM_Kestrel& w = Open();
  w.ED_ServiceFileName->setText(program);
  ASSERT_TRUE(w.BT_ServiceInstall->isEnabled());
  w.BT_ServiceInstall->click();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  w.BT_ServiceUninstall->click();
  EXPECT_EQ(QString::fromUtf8(ReadFile(Path("calls"))).split('\n', Qt::SkipEmptyParts),
            (QStringList{Path("bin"), "/install", Path("bin"), "/uninstall"}));
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith("KestrelSrvc /uninstall skončil s chybou 1.")) << dialogs.errors[0].toStdString();
  w.Start();
  EXPECT_FALSE(w.BT_ServiceInstall->isEnabled());
  w.Stop();
}

// "Přidat" runs Tern's plan dialog in its folder and waits for it; a Tern that is not
// there is named, one that answers nothing adds nothing.
TEST_F(KestrelFormTest, ExportTemplateIsChosenInTernsPlanDialog) {
  // A task table of this test's own, which no program or other test answers in.
  const QString block = QStringLiteral("PELLANE-TEST-KESTREL-PLAN-%1").arg(getpid());
  qputenv("PELLANE_TASK_TABLE", block.toUtf8());
  const auto removeTable = qScopeGuard([block] {
    qunsetenv("PELLANE_TASK_TABLE");
    TSharedMemoryBlock::remove(block);
  });
  TFM_Kestrel& w = Open();
  // Tern is looked for in the folder of the programs, not in the program home.
  EXPECT_EQ(w.Manager().ProgramFolder, QCoreApplication::applicationDirPath());
  EXPECT_NE(w.Manager().ProgramFolder, qEnvironmentVariable("PELLANE_HOME"));
  w.Manager().ProgramFolder = Dir("programs");
  const QString tern = QDir(Path("programs")).filePath("Tern");
  w.CX_FTPExport->setChecked(true);
  ASSERT_TRUE(w.BT_ExportAdd->isEnabled());
  w.BT_ExportAdd->click();
  EXPECT_EQ(dialogs.errors, QStringList{"Nebylo možné spustit aplikaci: " + tern});
  dialogs.errors.clear();
  WriteFile(tern, QStringLiteral("#!/bin/sh\npwd > '%1'\necho \"$@\" >> '%1'\n").arg(Path("calls")).toUtf8());
  QFile::setPermissions(tern, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  w.BT_ExportAdd->click();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(QString::fromUtf8(ReadFile(Path("calls"))).split('\n', Qt::SkipEmptyParts),
            (QStringList{QFileInfo(tern).absolutePath(), "/PLAN"}));
  EXPECT_EQ(w.LX_ExportTemplates->count(), 0);
}

// The mailbox test: required fields named by their labels, then a real login.
TEST_F(KestrelFormTest, MailboxConnectionTest) {
  TPop3TestServer server;
  ASSERT_TRUE(server.running()) << server.log().toStdString();
  TFM_Kestrel& w = Open();
  w.ED_POPAccount->setText(TPop3TestServer::kUser);
  w.CB_POPPort->setEditText(QString::number(server.port()));
  w.BT_MailTest->click();
  EXPECT_EQ(dialogs.errors, QStringList{"Položka POP3 server: musí být vyplněna."});
  dialogs.errors.clear();
  w.CB_POPHost->setEditText("127.0.0.1");
  w.ED_POPPassword->setText(TPop3TestServer::kPassword);
  w.BT_MailTest->click();
  EXPECT_EQ(dialogs.infos, QStringList{"Připojení k poštovnímu účtu se zdařilo."});
  w.ED_POPPassword->setText("spatne");
  w.BT_MailTest->click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith("Nepodařilo se připojit k poštovnímu účtu synchro\n")) << dialogs.errors[0].toStdString();
  EXPECT_FALSE(dialogs.errors[0].contains("spatne"));
  // Added, it is the monitor's mailbox, with its password stored scrambled.
  w.ED_POPPassword->setText(TPop3TestServer::kPassword);
  w.BT_MailAdd->click();
  auto m = Reread();
  ASSERT_EQ(m->Mails.Count(), 1);
  EXPECT_EQ(m->Mails.GetItem(0)->Password, TPop3TestServer::kPassword);
  EXPECT_FALSE(QString::fromLatin1(ReadFile(ini)).contains(TPop3TestServer::kPassword));
}

// Beside each TLS box: the hint that the login goes unencrypted, while TLS is off
// and the server is another machine.
TEST_F(KestrelFormTest, TlsHintShowsWhileALoginToAnotherMachineIsUnencrypted) {
  TFM_Kestrel& w = Open();
  const struct {
    QComboBox* host;
    QCheckBox* tls;
    const char* hint;
  } rows[] = {{w.CB_POPHost, w.CX_POPUseTLS, "LB_POPUseTLSHint"}, {w.CB_FTPHost, w.CX_FTPUseTLS, "LB_FTPUseTLSHint"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hint);
    auto* hint = w.findChild<QLabel*>(QString::fromLatin1(r.hint));
    ASSERT_NE(hint, nullptr);
    r.host->setEditText("server.example.cz");
    r.tls->setChecked(false);
    EXPECT_FALSE(hint->isHidden());
    r.tls->setChecked(true);
    EXPECT_TRUE(hint->isHidden());
    r.tls->setChecked(false);
    r.host->setEditText("127.0.0.1");
    EXPECT_TRUE(hint->isHidden());
  }
}

// The FTP test logs in, changes into the folder, uploads and deletes test.txt.
TEST_F(KestrelFormTest, FtpConnectionTest) {
  TFtpTestServer server;
  ASSERT_TRUE(server.running());
  QDir(server.folder()).mkpath("in");
  TFM_Kestrel& w = Open();
  w.CB_FTPHost->setEditText("127.0.0.1");
  w.CB_FTPPort->setEditText(QString::number(server.port()));
  w.ED_FTPAccount->setText(server.user());
  w.ED_FTPPassword->setText(server.password());
  w.ED_FTPSubdir->setText("in");
  w.BT_FTPTest->click();
  EXPECT_EQ(dialogs.infos, QStringList{"Připojení k FTP účtu se zdařilo."});
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(QDir(server.path("in")).isEmpty());
  w.ED_FTPSubdir->setText("chybi");
  w.BT_FTPTest->click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith("Nepodařilo se nastavit do adresáře chybi FTP účtu synchro.")) << dialogs.errors[0].toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor ends with the test, failed or not
}

// The mail server test sends one mail to the default recipient.
TEST_F(KestrelFormTest, MailServerConnectionTest) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  TFM_Kestrel& w = Open();
  w.CB_Email->setEditText("spravce@firma.cz");
  w.CB_EmailFrom->setEditText("kestrel@firma.cz");
  w.CB_EmailHost->setEditText("127.0.0.1");
  w.CB_EmailPort->setEditText(QString::number(smtp.port()));
  w.BT_SMTPTest->click();
  EXPECT_EQ(dialogs.infos, QStringList{"Zkušební zpráva byla odeslána na spravce@firma.cz."}) << dialogs.errors.join("\n").toStdString();
  const QList<QJsonObject> messages = smtp.messages(1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].value("rcpt_tos").toArray().at(0).toString(), "spravce@firma.cz");
}

// A server that takes the connection and never answers: each test waits off the
// window's thread (the window's timers keep firing) and "Storno" ends it without a box.
TEST_F(KestrelFormTest, ConnectionTestsWaitOffTheWindowAndStornoEndsThem) {
  TSilentServer server;
  ASSERT_NE(server.port(), 0);
  const QString port = QString::number(server.port());
  TFM_Kestrel& w = Open();
  w.ED_POPAccount->setText("synchro");
  w.CB_POPHost->setEditText("127.0.0.1");
  w.CB_POPPort->setEditText(port);
  w.CB_FTPHost->setEditText("127.0.0.1");
  w.CB_FTPPort->setEditText(port);
  w.ED_FTPAccount->setText("synchro");
  w.CB_Email->setEditText("spravce@firma.cz");
  w.CB_EmailFrom->setEditText("kestrel@firma.cz");
  w.CB_EmailHost->setEditText("127.0.0.1");
  w.CB_EmailPort->setEditText(port);
  const struct {
    QPushButton* button;
    const char* text;
  } cases[] = {
      {w.BT_MailTest, "Zkouším připojení k poštovnímu účtu synchro ..."},
      {w.BT_FTPTest, "Zkouším připojení k FTP účtu synchro ..."},
      {w.BT_SMTPTest, "Odesílám zkušební zprávu na spravce@firma.cz ..."},
  };
  for (const auto& c : cases) {
    TPendingCallProbe probe;
    c.button->click();
    EXPECT_TRUE(probe.cancelled) << c.text;
    EXPECT_GE(probe.ticksWhileShown, 5) << c.text;
    EXPECT_EQ(probe.text, QString::fromUtf8(c.text));
    EXPECT_EQ(dialogs.infos, QStringList()) << c.text;
    EXPECT_EQ(dialogs.errors, QStringList()) << c.text;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.text;
  }
}

}  // namespace

namespace {

// A settings file that cannot be read: the window names it and the reason, starts
// nothing, and closing writes nothing over it; the program without a display ends
// with 1 before it reads or writes anything.
TEST_F(KestrelFormTest, DamagedSettingsFileIsRefusedAndKept) {
  QByteArray damaged = ReadFile(ini);
  damaged.insert(8, QByteArray("\0\0\0\0", 4));
  damaged += "[MAIN]\r\nFolderCount=1\r\nFolderPath_1=/data/in\r\n";
  WriteFile(ini, damaged);
  TFM_Kestrel& f = Open({"/EXECUTE"});
  ASSERT_FALSE(f.SettingsError().isEmpty());
  f.Launch();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains(ini)) << dialogs.errors[0].toStdString();
  EXPECT_TRUE(dialogs.errors[0].contains(f.SettingsError()));
  f.Start();
  EXPECT_FALSE(f.Manager().Running);
  f.Quit();
  form.reset();
  EXPECT_EQ(ReadFile(ini), damaged);

  const QString home = Path("damaged_home");
  QDir().mkpath(home);
  WriteFile(home + "/Kestrel.ini", damaged);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PELLANE_HOME", home);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(PELL_BUILD_DIR "/bin/Kestrel"), {});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("bez displeje"))) << err.toStdString();
  EXPECT_EQ(ReadFile(home + "/Kestrel.ini"), damaged);
}

// A Kestrel.ini written by hand in UTF-8 with one byte that is no UTF-8 is read as
// before (as CP1250), and the window names the file and the line in a box before it
// shows; a file in one encoding throughout opens without a word.
TEST_F(KestrelFormTest, AUtf8SettingsFileWithABrokenByteIsNamedWithItsLine) {
  const QString settings = Cp1250::decode(ReadFile(ini));
  const QByteArray comment = QStringLiteral("; Nastavení monitoru – příliš žluťoučký kůň\r\n").toUtf8();
  const struct {
    const char* name;
    QByteArray bytes;
    int line;  // of the broken byte; 0: no warning
  } cases[] = {
      {"utf-8, a broken byte on line 2", comment + "; \xFF\r\n" + settings.toUtf8(), 2},
      {"utf-8, a broken byte in a value", comment + settings.toUtf8() + "[EMAIL]\r\nSubjectPrefix=Br\xF8no\r\n",
       int(settings.count(QLatin1Char('\n'))) + 3},
      {"utf-8", comment + settings.toUtf8(), 0},
      {"cp1250", Cp1250::encode(QStringLiteral("; Nastavení monitoru\r\n") + settings), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ini, c.bytes);
    dialogs.errors.clear();
    dialogs.errorOwners.clear();
    form = std::make_unique<TFM_Kestrel>(QStringList{"/INI=" + ini, "/LOG=" + log}, std::make_unique<TTestClock>());
    form->Launch();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->SettingsError().isEmpty()) << form->SettingsError().toStdString();
    EXPECT_TRUE(form->isVisible());
    // Read as before: the settings of the file hold.
    EXPECT_EQ(form->Manager().WorkPath, Dir("work"));
    EXPECT_FALSE(form->Manager().AutoStart);
    if (c.line == 0) {
      EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    } else {
      ASSERT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
      EXPECT_TRUE(dialogs.errors[0].contains(ini + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku %1 ").arg(c.line)))
          << dialogs.errors[0].toStdString();
      EXPECT_EQ(dialogs.errorOwners.value(0), form.get());
    }
    form->Quit();
    form.reset();
  }
}

// The program: a second start brings the first forward and ends at once; SIGTERM
// ends the first with monitoring stopped.
TEST_F(KestrelFormTest, ProgramRunsOnceAndEndsOnSigterm) {
  const QString home = Path("pellane_home");
  {
    TIniFile settings(home + "/Kestrel.ini");
    settings.WriteString("MAIN", "WorkPath", Dir("work"));
    settings.WriteInteger("MAIN", "StartDelay", 3600);
  }
  const QString program = QStringLiteral(PELL_BUILD_DIR "/bin/Kestrel");
  // The window program needs a display: a private X server of its own.
  TPrivateDisplay display;
  ASSERT_TRUE(display.Start()) << display.Error().toStdString();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  env.insert("DISPLAY", display.Name());
  QProcess first;
  first.setProcessEnvironment(env);
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start(program, {});
  ASSERT_TRUE(first.waitForStarted(60000));
  // The single-instance lock is its sign of life.
  const auto waitFor = [&first](const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired() && first.state() == QProcess::Running) first.waitForFinished(20);
    return condition();
  };
  ASSERT_TRUE(waitFor([] { return InstanceRunning("PellaneKestrel"); }));
  // A second start brings the window forward and ends at once; brought forward,
  // the window is active (on a bare X server nothing else activates it) and
  // AutoStart begins monitoring. The lock is taken before the window is shown,
  // and a window not yet shown cannot be brought forward: the second start is
  // repeated until monitoring runs.
  const auto started = [&home] { return Cp1250::decode(ReadFile(home + "/Kestrel.csv")).contains("Spuštěno monitorování"); };
  const QDeadlineTimer deadline(60000);
  while (!started() && !deadline.hasExpired() && first.state() == QProcess::Running) {
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    waitFor([&started, waited = QDeadlineTimer(2000)] { return started() || waited.hasExpired(); });
  }
  EXPECT_TRUE(started());
  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(Cp1250::decode(ReadFile(home + "/Kestrel.csv")).contains("Ukončeno monitorování"));
}

}  // namespace

namespace {

// SIGTERM with a Kestrel.ini that cannot be written: no one is asked, the failed
// save is told on the error output, and the program ends normally.
TEST_F(KestrelFormTest, SigtermWithASettingsFileThatCannotBeWrittenEndsNormally) {
  const QString home = Path("pellane_home");
  {
    TIniFile settings(home + "/Kestrel.ini");
    settings.WriteString("MAIN", "WorkPath", Dir("work"));
    settings.WriteBool("MAIN", "AutoStart", false);
  }
  ASSERT_TRUE(chattr(home + "/Kestrel.ini", true));
  TPrivateDisplay display;
  ASSERT_TRUE(display.Start()) << display.Error().toStdString();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  env.insert("DISPLAY", display.Name());
  env.insert("PELLANE_HOME", home);
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(PELL_BUILD_DIR "/bin/Kestrel"), {});
  ASSERT_TRUE(program.waitForStarted(60000));
  // SIGTERM is only a close request once the program catches it.
  const auto catchesSigterm = [pid = program.processId()] {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    return false;
  };
  const QDeadlineTimer deadline(60000);
  while (!catchesSigterm() && !deadline.hasExpired() && program.state() == QProcess::Running) program.waitForFinished(20);
  ASSERT_TRUE(catchesSigterm());
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("nebylo uloženo")) && err.contains(home + "/Kestrel.ini")) << err.toStdString();
}

}  // namespace
