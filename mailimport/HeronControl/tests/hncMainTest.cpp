/*
 * Tests of the main settings window TFM_MailSenderControlMain. It reads Heron.ini from a home
 * folder, lists the IMAP accounts, validates and saves the settings, and controls the service. The
 * fixture writes a CP1250 Heron.ini pointing at the test machine's profile. It builds the window
 * with a FakeManager for service state, a runner that records each verb line instead of starting
 * an elevated process, and the temporary home. Tests then click controls, answer boxes through
 * ModalScript and read the saved file back. One test starts the built service program to check
 * saving while it runs.
 */
#include "hncMain.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "OspreyLayoutCheck.h"
#include "Cp1250.h"
#include "FakeServiceManager.h"
#include "LightControls.h"
#include "PanelTestKit.h"
#include "PellPassword.h"
#include "hncIMAP.h"

using PanelTestKit::answer;
using PanelTestKit::record;

namespace {

class hncMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    visualApp();
    ASSERT_TRUE(PanelTestKit::Machine().ready);
    ASSERT_TRUE(home.isValid());
  }
  // Heron.ini of the test with the profile and accounts created by Creators.
  void writeIni(const QStringList& creators, const QString& more = {}) {
    QString text = "[Heron]\r\nConnectionString=" + PanelTestKit::Machine().profilePath + "\r\n" + more;
    for (int i = 0; i < creators.size(); ++i)
      text += QStringLiteral("[Heron.IMAP_%1]\r\nTargetHost=imap%1.firma.cz\r\nUserName=u%1\r\nCreator=%2\r\n")
                  .arg(i)
                  .arg(creators[i]);
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(text));
  }
  QString ini() const { return home.filePath("Heron.ini"); }
  QString iniText() const {
    QFile f(ini());
    // An unreadable file gives an empty string, so the contains checks fail instead of the test
    // stopping.
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  std::unique_ptr<TFM_MailSenderControlMain> window() {
    // The comma operator appends the joined arguments to runs and returns true, so every verb
    // counts as done and nothing is started.
    return std::make_unique<TFM_MailSenderControlMain>(
        manager, [this](const QStringList& p) { return runs << p.join(' '), true; }, home.path());
  }

  QTemporaryDir home;
  FakeManager manager;
  QStringList runs;
};

TEST_F(hncMainTest, AccountLinesShowTheHostInBoldAndDollarsAsTheyStand) {
  // The host is wrapped in the $B1 and $B0 bold markers around " - " and the user name.
  EXPECT_EQ(TFM_MailSenderControlMain::AccountLineText(record({{"TargetHost", "imap.firma.cz"}, {"UserName", "jan"}})),
            "$B1imap.firma.cz$B0 - jan");
  // Every "$" of the data is doubled, so a "$B0" in the host becomes "$$B0" and cannot end the
  // bold part, and "$$x" becomes "$$$$x".
  EXPECT_EQ(TFM_MailSenderControlMain::AccountLineText(record({{"TargetHost", "a$B0b"}, {"UserName", "$$x"}})),
            "$B1a$$B0b$B0 - $$$$x");
  EXPECT_EQ(TFM_MailSenderControlMain::AccountLineText(QString()), "$B1$B0 - ");
}

TEST_F(hncMainTest, CloseButtonTellsWhetherAnythingWasEdited) {
  writeIni({"novak", "adm"});
  auto w = window();
  // With no CheckDelay in the file the field shows 300.
  EXPECT_EQ(w->ED_CheckDelay->text(), "300");
  EXPECT_EQ(w->LX_IMAP->count(), 2);
  EXPECT_EQ(w->BT_Close->text(), "&Zavřít");
  EXPECT_FALSE(w->SB_EditIMAP->isEnabled());
  w->ED_CheckDelay->setText("301");
  EXPECT_EQ(w->BT_Close->text(), "&Uložit");
  w->ED_CheckDelay->setText("300");
  // Setting the field back to its loaded value restores "&Zavřít", so the label compares values
  // instead of remembering that an edit happened.
  EXPECT_EQ(w->BT_Close->text(), "&Zavřít");
  EXPECT_FALSE(w->ED_AttachmentPath->isEnabled());
  w->CX_SaveAttachments->setChecked(true);
  // The attachment path is editable only while the checkbox is on, and toggling the checkbox alone
  // counts as an edit.
  EXPECT_TRUE(w->ED_AttachmentPath->isEnabled());
  EXPECT_EQ(w->BT_Close->text(), "&Uložit");
  w->CX_SaveAttachments->setChecked(false);

  // Deleting asks first; No keeps the account.
  w->LX_IMAP->setCurrentRow(1);
  EXPECT_TRUE(w->SB_DelIMAP->isEnabled());
  QStringList seen;
  {
    // Answers are used in order: No on the first delete keeps both rows, Yes on the second removes
    // row 1 (creator adm).
    ModalScript script({answer(seen, QMessageBox::No), answer(seen, QMessageBox::Yes)});
    w->SB_DelIMAP->click();
    EXPECT_EQ(w->LX_IMAP->count(), 2);
    w->SB_DelIMAP->click();
  }
  EXPECT_EQ(seen.value(0), "Smazat nastavení?: Opravdu si přejete smazat nastavení IMAP serveru?");
  ASSERT_EQ(w->LX_IMAP->count(), 1);
  EXPECT_TRUE(w->LX_IMAP->item(0)->text().contains("imap0.firma.cz"));
  EXPECT_EQ(w->BT_Close->text(), "&Uložit");
}

// A Heron.ini written by hand in UTF-8 with one byte that is no UTF-8 is read as
// before (as CP1250: its accounts are there) and a box names the file and the line;
// a file in UTF-8 throughout opens without a box.
TEST_F(hncMainTest, AUtf8SettingsFileWithABrokenByteIsNamedWithItsLine) {
  const QByteArray settings = ("[Heron]\r\nConnectionString=" + PanelTestKit::Machine().profilePath +
                               "\r\nCheckDelay=301\r\n[Heron.IMAP_0]\r\nTargetHost=imap0.firma.cz\r\nUserName=u0\r\n")
                                  .toUtf8();
  const QByteArray comment = QStringLiteral("; Import pošty – příliš žluťoučký kůň\r\n").toUtf8();
  const struct {
    const char* name;
    QByteArray bytes;
    int line;  // of the broken byte; 0: no warning
  } cases[] = {{"utf-8, a broken byte on line 2", comment + "; \xFF\r\n" + settings, 2}, {"utf-8", comment + settings, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(ini());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
    }
    QStringList seen;
    // The script is in place before the window is built, since the box appears while the file is
    // read.
    ModalScript script({answer(seen)});
    auto w = window();
    EXPECT_EQ(w->ED_CheckDelay->text(), "301");
    EXPECT_EQ(w->LX_IMAP->count(), 1);
    if (c.line == 0) {
      // No box was answered for a file that is UTF-8 throughout.
      EXPECT_EQ(script.Done(), 0u) << seen.join(" | ").toStdString();
    } else {
      ASSERT_EQ(seen.size(), 1);
      EXPECT_TRUE(seen[0].startsWith("Upozornění: Soubor " + ini() + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku %1 ").arg(c.line)))
          << seen[0].toStdString();
    }
  }
}

TEST_F(hncMainTest, CheckSettingsNamesTheFirstFault) {
  // The creators are novak and adm, so both accounts pass.
  writeIni({"NOVAK", "adm"});
  QTemporaryDir attachments;
  const struct {
    const char* what;
    std::function<void(TFM_MailSenderControlMain&)> spoil;
    const char* text;
  } cases[] = {
      {"all fine", [](auto&) {}, ""},
      {"node id", [](auto& w) { w.ED_NodeID->setText("x"), w.ED_StartupDelay->clear(); }, "Chybná hodnota \"NodeID\""},
      {"node count", [](auto& w) { w.ED_NodeCount->setText("1.5"); }, "Chybná hodnota \"NodeCount\""},
      {"startup", [](auto& w) { w.ED_StartupDelay->clear(); }, "Chybná prodleva před startem."},
      {"check", [](auto& w) { w.ED_CheckDelay->setText("5 min"); }, "Chybná prodleva mezi vyhledáváním změn."},
      {"retry", [](auto& w) { w.ED_RetryDelay->setText("-"); }, "Chybná prodleva po chybě."},
      {"days", [](auto& w) { w.ED_MailFilter->setText("dva"); }, "Chybný počet dnů."},
      {"profile", [](auto& w) { w.CB_ProfilPath->setCurrentText("  "); }, "Chybný profil."},
      {"no attachment folder",
       [](auto& w) { w.CX_SaveAttachments->setChecked(true), w.ED_AttachmentPath->setText("/neexistuje/prilohy"); },
       "Chybný adresář příloh."},
      {"attachment folder",
       [&](auto& w) { w.CX_SaveAttachments->setChecked(true), w.ED_AttachmentPath->setText(attachments.path()); }, ""},
      {"users", [](auto& w) { w.CB_ProfilPath->setCurrentText("DIRECT:///neexistuje/profil"); },
       "Nepodařilo se načíst uživatele vybraného profilu"},
      {"creator gone", [](auto& w) { w.LX_IMAP->item(1)->setText(record({{"Creator", "x"}})); },
       "V nastaveni IMAP serveru se nepodařilo ověřit uživatele"},
      {"empty line ends the accounts",
       [](auto& w) { w.LX_IMAP->item(0)->setText({}), w.LX_IMAP->item(1)->setText(record({{"Creator", "x"}})); }, ""},
  };
  for (const auto& c : cases) {
    auto w = window();
    c.spoil(*w);
    // "?" shows that a passing check also clears the error text.
    QString error = "?";
    EXPECT_EQ(w->CheckSettings(error), QString::fromUtf8(c.text).isEmpty()) << c.what;
    EXPECT_EQ(error, QString::fromUtf8(c.text)) << c.what;
  }
}

TEST_F(hncMainTest, ServiceButtonsSaveAndRunTheVerbForTheClusterNode) {
  writeIni({"novak"});
  auto w = window();
  // Without a node id the name has no suffix.
  EXPECT_EQ(w->ServiceName(), "NorvantaHeron");
  w->ED_NodeID->setText("2");
  w->ED_NodeCount->setText("3");
  w->BT_ServiceStart->click();
  // With NodeID 2 the verb takes the _2 suffix, and the click saves first: the [Cluster] section
  // is written, the account is kept and the close label shows nothing left unsaved.
  EXPECT_EQ(runs, QStringList({"StartSvc NorvantaHeron_2"}));
  EXPECT_TRUE(iniText().contains("[Cluster]\r\nNodeID=2\r\nNodeCount=3\r\n")) << iniText().toStdString();
  EXPECT_TRUE(iniText().contains("[Heron.IMAP_0]")) << iniText().toStdString();
  EXPECT_EQ(w->BT_Close->text(), "&Zavřít");

  // Stop saves without the check and keeps the old value of a field that is no number.
  w->ED_CheckDelay->setText("neco");
  w->ED_RetryDelay->setText("60");
  w->BT_ServiceStop->click();
  EXPECT_EQ(runs.last(), "StopSvc NorvantaHeron_2");
  // The stop saves without the check, writing the file's previous 300 for the non-number and
  // putting it back in the field, while the valid 60 is saved.
  EXPECT_TRUE(iniText().contains("CheckDelay=300\r\n")) << iniText().toStdString();
  EXPECT_TRUE(iniText().contains("RetryDelay=60\r\n"));
  EXPECT_EQ(w->ED_CheckDelay->text(), "300");

  // Install is checked first; uninstall saves nothing.
  w->ED_MailFilter->setText("x");
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    w->BT_InstallSvc->click();
  }
  EXPECT_EQ(seen, QStringList({"Chybné nastavení: Chybný počet dnů."}));
  // The failed check shows its box and runs no verb, so runs still holds two lines.
  EXPECT_EQ(runs.size(), 2);
  w->BT_UnInstallSvc->click();
  EXPECT_EQ(runs.last(), "UnInstallSvc Heron");
  // Uninstall runs its verb without saving the edited field.
  EXPECT_FALSE(iniText().contains("MailFilter=x"));
  w->ED_MailFilter->setText("7");
  w->BT_InstallSvc->click();
  EXPECT_EQ(runs.last(), "InstallSvc Heron");
  EXPECT_TRUE(iniText().contains("MailFilter=7\r\n"));
}

TEST_F(hncMainTest, SavingIsReportedOnlyWhenTheFileWasWritten) {
  writeIni({"novak"});
  auto w = window();
  QStringList seen;
  w->ED_RetryDelay->setText("120");
  {
    ModalScript script({answer(seen, QMessageBox::No)});
    // Changes are saved first and then the box asks whether to quit; No keeps the window open.
    w->BT_Close->click();
  }
  EXPECT_EQ(seen.value(0), "Informace: Nastavení bylo úspěšně uloženo.\nUkončit program?");
  EXPECT_TRUE(iniText().contains("RetryDelay=120\r\n"));
  EXPECT_EQ(w->BT_Close->text(), "&Zavřít");

  // The folder of the file is gone: nothing can be written.
  w->ED_RetryDelay->setText("180");
  // Without its folder the file cannot be written, so the next save has to fail.
  ASSERT_TRUE(QDir(home.path()).removeRecursively());
  {
    ModalScript script({answer(seen, QMessageBox::No)});
    w->BT_Close->click();
  }
  ASSERT_EQ(seen.size(), 2);
  EXPECT_TRUE(seen[1].startsWith("Chyba: Nastavení se nepodařilo uložit")) << seen[1].toStdString();
  // And why, in Czech.
  EXPECT_TRUE(seen[1].contains(QStringLiteral("neexistuje"))) << seen[1].toStdString();

  // A failed check offers to close without saving.
  w->ED_NodeID->setText("x");
  {
    ModalScript script({answer(seen, QMessageBox::No)});
    w->BT_Close->click();
  }
  // A failed check saves nothing and offers to quit without saving.
  EXPECT_EQ(seen.value(2), "Chybné nastavení: Chybná hodnota \"NodeID\"\nUkončit program?");
}

// The service holds the guard of Heron.ini for its whole run; the panel saves beside
// it all the same (the service reads the file at its next start), and a further start
// of the service through the saved file is still refused.
TEST_F(hncMainTest, SavingBesideARunningServiceWritesTheFile) {
  // An hour's startup delay keeps the service running for the whole test.
  writeIni({"novak"}, "StartupDelay=3600\r\n");
  QTemporaryDir docs;
  const auto heron = [&] {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PELLANE_HOME", home.path());
    e.insert("PELLANE_PUBLICDOCUMENTS", docs.path());
    p->setProcessEnvironment(e);
    p->setProgram(QStringLiteral(PELL_BUILD_DIR "/bin/Heron"));
    return p;
  };
  auto service = heron();
  service->start();
  ASSERT_TRUE(service->waitForStarted(60000));
  QString said;
  QElapsedTimer timer;
  timer.start();
  // Stderr is read until the service reports that it runs, it exits, or a minute passes.
  while (!said.contains("běží") && timer.elapsed() < 60000 && service->state() == QProcess::Running) {
    service->waitForReadyRead(1000);
    said += QString::fromLocal8Bit(service->readAllStandardError());
  }
  ASSERT_TRUE(said.contains("běží")) << said.toStdString();
  // Were the save to wait for the service, the service is ended after a minute and a
  // half so that the test ends; the box then tells that it waited.
  std::promise<void> done;
  std::atomic<bool> ended{false};
  // The watchdog holds the pid and the future. If the future is not fulfilled within 90 s, it sets
  // ended and kills the service so that a blocked save returns.
  std::thread watchdog([&, pid = service->processId(), finished = done.get_future()] {
    if (finished.wait_for(std::chrono::seconds(90)) == std::future_status::timeout) {
      ended = true;
      ::kill(pid_t(pid), SIGKILL);
    }
  });
  // The guard fulfils the promise and joins the thread on every exit from the test, including a
  // failed ASSERT.
  const auto stopWatchdog = qScopeGuard([&] {
    done.set_value();
    watchdog.join();
  });

  auto w = window();
  manager.before.state = PellWinSvc::ssRunning;
  w->RefreshServiceState();
  w->ED_MailFilter->setText("30");
  QStringList seen;
  // Starting at true makes the check fail if no box ever appears.
  bool endedAtTheBox = true;
  {
    ModalScript script({[&](QWidget* box) {
      // Records whether the watchdog had already killed the service when the box appeared.
      endedAtTheBox = ended;
      answer(seen, QMessageBox::No)(box);
    }});
    w->BT_Close->click();
  }
  EXPECT_FALSE(endedAtTheBox) << "the save waited for the service to end";
  EXPECT_EQ(seen, QStringList({"Informace: Nastavení bylo úspěšně uloženo.\nUkončit program?"}));
  EXPECT_TRUE(iniText().contains("MailFilter=30\r\n")) << iniText().toStdString();
  EXPECT_EQ(w->BT_Close->text(), "&Zavřít");

  // The saved file is a new one; the running service still keeps a second one out.
  auto second = heron();
  second->start();
  ASSERT_TRUE(second->waitForFinished(60000));
  EXPECT_EQ(second->exitCode(), 1);
  const QString refused = QString::fromLocal8Bit(second->readAllStandardError());
  // The refusal ends with 1 and names the pid of the first process.
  EXPECT_TRUE(refused.contains("už běží (proces " + QString::number(service->processId()) + ")")) << refused.toStdString();
  EXPECT_EQ(service->state(), QProcess::Running);
  // The first service is still running and is ended here.
  service->terminate();
  ASSERT_TRUE(service->waitForFinished(60000));
}

TEST_F(hncMainTest, ServiceStatesEnableTheirControls) {
  using namespace PellWinSvc;
  writeIni({});
  auto w = window();
  // State: start, stop, install, uninstall, node fields, profile and delays.
  const struct {
    int state;
    const char* enabled;
    const char* text;
  } cases[] = {
      {ssNotInstalled, "..I.NP", "(Služba není nainstalovaná)"}, {ssStopped, "S..U.P", "(Služba je zastavená)"},
      {ssStartPending, ".T....", "(Služba se spouští)"},          {ssRunning, ".T....", "(Služba je spuštěná)"},
      {ssContinuePending, ".T....", "(Služba se spouští)"},       {ssStopPending, "S....P", "(Služba se zastavuje)"},
      {ssPausePending, "S....P", "(Služba se pozastavuje)"},      {ssPaused, "S....P", "(Služba je pozastavena)"},
      {ssNoManager, "....NP",
       "(?) Správce služeb systému (systemd) není dostupný, službu nelze ovládat; nastavení lze upravit a uložit, "
       "služba je načte při svém startu."},
  };
  for (const auto& c : cases) {
    // Each state is set up on the fake so that the query returns it.
    manager.available = c.state != ssNoManager;
    manager.exists = c.state != ssNotInstalled;
    manager.before.state = c.state;
    w->RefreshServiceState();
    const QString enabled = QString(w->BT_ServiceStart->isEnabled() ? "S" : ".") +
                            (w->BT_ServiceStop->isEnabled() ? "T" : ".") + (w->BT_InstallSvc->isEnabled() ? "I" : ".") +
                            (w->BT_UnInstallSvc->isEnabled() ? "U" : ".") +
                            (w->ED_NodeID->isEnabled() && w->ED_NodeCount->isEnabled() ? "N" : ".") +
                            (w->CB_ProfilPath->isEnabled() && w->ED_RetryDelay->isEnabled() ? "P" : ".");
    EXPECT_EQ(enabled, c.enabled) << c.state;
    EXPECT_EQ(w->LB_ServiceStatus->text(), QString::fromUtf8(c.text)) << c.state;
    // The mail filter stays editable in every state.
    EXPECT_TRUE(w->ED_MailFilter->isEnabled()) << c.state;
  }
  // A manager that answers but cannot read the service's state.
  manager.available = true;
  manager.exists = true;
  manager.readFails = true;
  w->RefreshServiceState();
  // The text names the service, and install and the profile stay disabled.
  EXPECT_EQ(w->LB_ServiceStatus->text(), "(?) Stav služby NorvantaHeron se nepodařilo zjistit.");
  EXPECT_FALSE(w->BT_InstallSvc->isEnabled());
  EXPECT_FALSE(w->CB_ProfilPath->isEnabled());
}

// A machine without a service manager (no systemd: the service started by hand): the
// administrator chooses the profile of tessary.ini, adds an account and saves, as on
// any other machine; only the service buttons wait for a manager.
TEST_F(hncMainTest, WithoutAServiceManagerTheSettingsAreEditedAndSaved) {
  // The list sits in the machine's home folder, which the profile loading searches.
  const QString list = QDir(PanelTestKit::Machine().home()).filePath("tessary.ini");
  {
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode("[Profiles]\r\nCount=1\r\nActive_1=1\r\nName_1=Pošta\r\nPath_1=" +
                           PanelTestKit::Machine().profilePath + "\r\nCP_1=11\r\n"));
  }
  // Removing the list afterwards keeps it out of the other tests.
  const auto removeList = qScopeGuard([&] { QFile::remove(list); });
  {
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // a fresh Heron.ini: no profile yet
    f.write("[Heron]\r\n");
  }
  manager.available = false;
  auto w = window();
  w->show();
  w->RefreshServiceState();
  QCoreApplication::processEvents();
  for (QWidget* off : std::initializer_list<QWidget*>{w->BT_ServiceStart, w->BT_ServiceStop, w->BT_InstallSvc,
                                                      w->BT_UnInstallSvc})
    EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
  for (QWidget* on : std::initializer_list<QWidget*>{w->CB_ProfilPath, w->ED_StartupDelay, w->ED_CheckDelay,
                                                     w->ED_RetryDelay, w->ED_NodeID, w->SB_AddIMAP})
    EXPECT_TRUE(on->isEnabled()) << on->objectName().toStdString();

  // The profile, chosen from the list as a user does: the list opened, Enter on it.
  // The list names it; the field takes its path.
  ASSERT_EQ(w->CB_ProfilPath->count(), 1);
  EXPECT_EQ(w->CB_ProfilPath->itemText(0), "Pošta");
  // The combo names the profile, yet nothing is chosen in a file without a profile.
  EXPECT_EQ(w->CB_ProfilPath->currentText(), "");
  w->CB_ProfilPath->showPopup();
  QTest::keyClick(w->CB_ProfilPath->view(), Qt::Key_Return);
  // Choosing the entry puts the profile's path, not its name, into the field.
  ASSERT_EQ(w->CB_ProfilPath->currentText(), PanelTestKit::Machine().profilePath);

  // An account whose creator comes from that profile.
  QStringList creators;
  {
    ModalScript script({[&](QWidget* d) {
      auto* dialog = qobject_cast<TFM_IMAP*>(d);
      // Any box that is not the account dialog is closed without an answer.
      if (!dialog) return d->close(), void();
      for (int i = 0; i < dialog->CB_Creator->count(); ++i) creators << dialog->CB_Creator->itemText(i);
      dialog->ED_TargetHost->setText("imap.firma.cz");
      dialog->ED_TargetPort->setText("993");
      dialog->ED_UserName->setText("posta");
      dialog->ED_Password->setText("heslo");
      // The creator is chosen by its full name; the account records the login in lower case.
      dialog->CB_Creator->setCurrentIndex(dialog->CB_Creator->findText("Novák Jan"));
      dialog->CLX_Folders->AddCheckItem("INBOX", true);
      dialog->BT_OK->click();
    }});
    w->SB_AddIMAP->click();
  }
  EXPECT_TRUE(creators.contains("Novák Jan")) << creators.join(", ").toStdString();
  ASSERT_EQ(w->LX_IMAP->count(), 1);

  QStringList seen;
  {
    ModalScript script({answer(seen, QMessageBox::No)});
    w->BT_Close->click();
  }
  EXPECT_EQ(seen, QStringList({"Informace: Nastavení bylo úspěšně uloženo.\nUkončit program?"}));
  const QString text = iniText();
  EXPECT_TRUE(text.contains("ConnectionString=" + PanelTestKit::Machine().profilePath + "\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("[Heron.IMAP_0]\r\nTargetHost=imap.firma.cz\r\n")) << text.toStdString();
  // The creator is saved as the login of the chosen full name.
  EXPECT_TRUE(text.contains("Creator=novak\r\n")) << text.toStdString();
}

TEST_F(hncMainTest, OneClickOnAnAccountEnablesEditAndDelete) {
  writeIni({"novak", "novak"});
  auto w = window();
  w->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->SB_EditIMAP->isEnabled());
  // A click on the row that is already current, and on another one.
  for (int row : {w->LX_IMAP->currentRow() < 0 ? 0 : w->LX_IMAP->currentRow(), 1}) {
    w->LX_IMAP->clearSelection();
    EXPECT_FALSE(w->SB_EditIMAP->isEnabled()) << row;
    const QRect rect = w->LX_IMAP->visualItemRect(w->LX_IMAP->item(row));
    QTest::mouseClick(w->LX_IMAP->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(w->LX_IMAP->item(row)->isSelected()) << row;
    EXPECT_TRUE(w->SB_EditIMAP->isEnabled()) << row;
    EXPECT_TRUE(w->SB_DelIMAP->isEnabled()) << row;
  }
}

TEST_F(hncMainTest, AccountsAreEditedThroughTheDialog) {
  writeIni({"novak"});
  auto w = window();
  w->LX_IMAP->setCurrentRow(0);
  // The dialog shows the account with its creator; OK takes the changed record.
  QString shownCreator;
  {
    ModalScript script({[&](QWidget* d) {
      auto* dialog = qobject_cast<TFM_IMAP*>(d);
      ASSERT_TRUE(dialog);
      shownCreator = dialog->CB_Creator->currentText();
      dialog->ED_UserName->setText("nový");
      dialog->ED_TargetPort->setText("993");
      dialog->ED_Password->setText("heslo");
      dialog->CLX_Folders->AddCheckItem("INBOX", true);
      dialog->BT_OK->click();
    }});
    w->SB_EditIMAP->click();
  }
  // The dialog shows the full name of the stored creator.
  EXPECT_EQ(shownCreator, "Novák Jan");
  ASSERT_EQ(w->LX_IMAP->count(), 1);
  EXPECT_EQ(PellCotx::CotxReadString("UserName", w->LX_IMAP->item(0)->text(), {}), "nový");
  // The changed record makes the window unsaved.
  EXPECT_EQ(w->BT_Close->text(), "&Uložit");

  // Without the profile's users no dialog opens.
  w->CB_ProfilPath->setCurrentText("DIRECT:///neexistuje/profil");
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    w->SB_AddIMAP->click();
  }
  // With no users for the profile an error box appears, no dialog opens and the account list is
  // unchanged.
  EXPECT_EQ(seen, QStringList({"Chyba: Nepodařilo se načíst seznam uživatelů.\nZkontrolujte profil."}));
  EXPECT_EQ(w->LX_IMAP->count(), 1);
}

TEST_F(hncMainTest, WindowAndDialogLayOutTheirControlsInEveryState) {
  // Saving attachments is on, so the attachment path field is shown enabled in each layout.
  writeIni({"novak"}, "SaveAttachment=1\r\nAttachmentPath=/srv/prilohy\r\n");
  auto w = window();
  w->show();
  // The loop takes every state from ssNoManager to ssPaused, so each enabling pattern is laid out
  // once.
  for (int state = PellWinSvc::ssNoManager; state <= PellWinSvc::ssPaused; ++state) {
    manager.available = state != PellWinSvc::ssNoManager;
    manager.exists = state != PellWinSvc::ssNotInstalled;
    manager.before.state = state;
    w->RefreshServiceState();
    QCoreApplication::processEvents();
    EXPECT_EQ(OspreyLayoutCheck::layoutProblems(w.get()), QStringList()) << state;
  }
  TFM_IMAP dialog(w.get());
  ASSERT_TRUE(dialog.Prepare(PanelTestKit::Machine().profilePath, "novak"));
  dialog.Fill(w->LX_IMAP->item(0)->text());
  dialog.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(OspreyLayoutCheck::layoutProblems(&dialog), QStringList());
  // Shown size equal to minimum size means the dialog keeps a fixed size.
  EXPECT_EQ(dialog.size(), dialog.minimumSize());  // a fixed dialog
}

}  // namespace
