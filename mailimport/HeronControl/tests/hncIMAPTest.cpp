/*
 * Tests of the IMAP account dialog TFM_IMAP. Prepare loads the creator list from a profile, Fill
 * shows a stored account record of name=value pairs, GetAccountRecord writes the fields back,
 * CheckText validates them, and LoadFolders logs in to the server to refill the folder list. The
 * fixture needs the visual app and the prepared test machine. The network tests use a local IMAP
 * test server, a server that never answers and a closed port. ModalScript answers every message
 * box, collecting its title and text, and a probe watches the progress box of a pending load.
 */
#include "hncIMAP.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "ImapTestServer.h"
#include "LightControls.h"
#include "PanelTestKit.h"
#include "PellCotx.h"
#include "PellDebug.h"
#include "PellPassword.h"
#include "PendingCallProbe.h"
#include "TestPorts.h"
#include "VisualTestApp.h"

using PanelTestKit::answer;
using PanelTestKit::record;
using PellCotx::CotxReadString;

namespace {

class hncIMAPTest : public ::testing::Test {
 protected:
  // A fatal failure here stops the test body, so no test runs without the machine's profile.
  void SetUp() override {
    visualApp();
    ASSERT_TRUE(PanelTestKit::Machine().ready);
  }
  static QString profile() { return PanelTestKit::Machine().profilePath; }
  // The dialog shown with a plain account of jan on this machine's Port.
  static void showAccountOf(TFM_IMAP& d, quint16 port) {
    // ASSERT inside a void helper only ends the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(d.Prepare(profile(), {}));
    d.Fill(record({{"TargetHost", "127.0.0.1"}, {"TargetPort", QString::number(port)}, {"UserName", "jan"},
                   {"Password", PellPassword::EncodePassword("heslo")}, {"FullSSL", "0"}, {"Folders", "INBOX"}}));
    d.show();
  }
  // Each item text gets a "+" when checked, so "INBOX+" reads as INBOX selected.
  static QStringList folders(const TFM_IMAP& d) {
    QStringList items;
    for (int i = 0; i < d.CLX_Folders->count(); ++i)
      items << d.CLX_Folders->item(i)->text() + (d.CLX_Folders->item(i)->checkState() == Qt::Checked ? "+" : "");
    return items;
  }
};

TEST_F(hncIMAPTest, RecordKeepsAnUntouchedPasswordAndTheServicesFullSslDefault) {
  const QString stored = PellPassword::EncodePassword("tajné");
  TFM_IMAP d;
  ASSERT_TRUE(d.Prepare(profile(), "NOVAK"));
  // The quoted folder holds a comma yet stays one folder, and AutoTLS is given while FullSSL is
  // left out.
  d.Fill(record({{"TargetHost", "imap.firma.cz"}, {"UserName", "jan"}, {"Password", stored},
                 {"Folders", "INBOX,\"Přijaté, staré\""}, {"Creator", "NOVAK"}, {"AutoTLS", "1"}}));
  // The creator login NOVAK is shown as the full name that the profile's user list holds for it.
  EXPECT_EQ(d.CB_Creator->currentText(), "Novák Jan");
  EXPECT_EQ(d.ED_Password->text(), "tajné");
  EXPECT_TRUE(d.CX_FullSSL->isChecked());  // a missing key connects with TLS from the start
  EXPECT_EQ(folders(d), QStringList({"INBOX+", "Přijaté, staré+"}));

  const QString out = d.GetAccountRecord();
  QStringList names;
  // CotxNextPair eats rest one pair at a time, collecting the key names in the order they were
  // written.
  for (QString rest = out, name, value; PellCotx::CotxNextPair(rest, name, value);) names << name;
  // The key order is fixed and includes TargetPort and MarkUnimported even though the filled
  // record had neither.
  EXPECT_EQ(names, QStringList({"TargetHost", "TargetPort", "UserName", "Password", "AutoTLS", "FullSSL", "Folders",
                                "Creator", "MarkUnimported"}));
  // An untouched password is written back as the same encoded string.
  EXPECT_EQ(CotxReadString("Password", out, {}), stored);
  EXPECT_EQ(CotxReadString("FullSSL", out, {}), "1");
  EXPECT_EQ(CotxReadString("AutoTLS", out, {}), "1");
  EXPECT_EQ(CotxReadString("Folders", out, {}), "INBOX,\"Přijaté, staré\"");
  // The creator is written in lower case even though it was filled as NOVAK.
  EXPECT_EQ(CotxReadString("Creator", out, {}), "novak");
  // TargetPort is present with an empty value: the "chybí" default would only come back for a
  // missing key.
  EXPECT_EQ(CotxReadString("TargetPort", out, "chybí"), "");

  d.ED_Password->setText("nové");
  const QString changed = CotxReadString("Password", d.GetAccountRecord(), {});
  // An edited password is encoded anew, so it differs from the stored one and decodes to the new
  // text.
  EXPECT_NE(changed, stored);
  EXPECT_EQ(PellPassword::DecodePassword(changed), "nové");

  TFM_IMAP fresh;  // a new account
  EXPECT_TRUE(fresh.CX_FullSSL->isChecked());
  EXPECT_FALSE(fresh.CX_AutoTLS->isChecked());
  // Prepare fails for a profile that does not exist.
  EXPECT_FALSE(fresh.Prepare(profile() + "_CHYBI", {}));
}

// The hint the other windows show beside their TLS settings: while neither "Auto TLS"
// nor "Full SSL" is on and the server is another machine.
TEST_F(hncIMAPTest, TlsHintShowsWhileBothAreOffForAnotherMachine) {
  TFM_IMAP d;
  d.Fill(record({{"TargetHost", "imap.firma.cz"}, {"UserName", "jan"}, {"AutoTLS", "0"}, {"FullSSL", "0"}}));
  d.show();
  auto* hint = d.findChild<QLabel*>(QStringLiteral("LB_TLSHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "(vypnuto: jméno a heslo jdou sítí nešifrovaně)");
  // The hint follows each checkbox change at once, with no event processing between.
  d.CX_AutoTLS->setChecked(true);
  EXPECT_FALSE(hint->isVisible());
  d.CX_AutoTLS->setChecked(false);
  d.CX_FullSSL->setChecked(true);
  EXPECT_FALSE(hint->isVisible());
  d.CX_FullSSL->setChecked(false);
  EXPECT_TRUE(hint->isVisible());
  // A local host hides the hint even with both options off.
  d.ED_TargetHost->setText("localhost");
  EXPECT_FALSE(hint->isVisible());
}

TEST_F(hncIMAPTest, OkNeedsEveryFieldACreatorAndAFolder) {
  const auto filled = [](TFM_IMAP& d) {
    // Creator adm and the folder INBOX make a record that passes the check; each case then spoils
    // one field.
    ASSERT_TRUE(d.Prepare(profile(), "adm"));
    d.Fill("TargetHost=h,TargetPort=143,UserName=u,Password=" + PellPassword::EncodePassword("p") + ",Folders=INBOX");
  };
  const struct {
    const char* what;
    std::function<void(TFM_IMAP&)> spoil;
    const char* text;
  } cases[] = {
      {"nothing", [](TFM_IMAP&) {}, ""},
      {"host", [](TFM_IMAP& d) { d.ED_TargetHost->clear(); }, "Vyplňte editační pole: Adresa serveru"},
      {"port", [](TFM_IMAP& d) { d.ED_TargetPort->clear(); }, "Vyplňte editační pole: Port"},
      {"user", [](TFM_IMAP& d) { d.ED_UserName->clear(); }, "Vyplňte editační pole: Jméno uživatele"},
      {"password", [](TFM_IMAP& d) { d.ED_Password->clear(); }, "Vyplňte editační pole: Heslo"},
      {"creator", [](TFM_IMAP& d) { d.CB_Creator->setCurrentIndex(0); }, "Vyplňte editační pole: Uživatel v Tessaryu"},
      {"folder", [](TFM_IMAP& d) { d.CLX_Folders->item(0)->setCheckState(Qt::Unchecked); }, "Vyberte alespoň jednu složku"},
  };
  for (const auto& c : cases) {
    TFM_IMAP d;
    filled(d);
    c.spoil(d);
    // An empty text means the check passed.
    EXPECT_EQ(d.CheckText(), QString::fromUtf8(c.text)) << c.what;
  }
  TFM_IMAP d;
  filled(d);
  d.CLX_Folders->item(0)->setCheckState(Qt::Unchecked);
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    d.BT_OK->click();
  }
  // The entry is the box title and text joined by a colon: a warning with the check's text.
  EXPECT_EQ(seen, QStringList({"Upozornění: Vyberte alespoň jednu složku"}));
  // The dialog was not accepted, so OK with a failed check keeps it open.
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST_F(hncIMAPTest, FoldersComeFromTheServerAndKeepTheChecksOfThoseStillThere) {
  TImapTestServer server(false);
  ASSERT_TRUE(server.running()) << server.log().toStdString();
  ASSERT_TRUE(server.deliver(TestMail::Plain("a@x.cz", "b@y.cz", "s", "t"), false, "Přijaté"));
  ASSERT_TRUE(server.deliver(TestMail::Plain("a@x.cz", "b@y.cz", "s", "t"), false, "Archiv"));
  TFM_IMAP d;
  ASSERT_TRUE(d.Prepare(profile(), {}));
  d.Fill(record({{"TargetHost", "127.0.0.1"}, {"TargetPort", QString::number(server.plainPort())}, {"UserName", "jan"},
                 {"Password", PellPassword::EncodePassword("heslo")}, {"FullSSL", "0"}, {"Folders", "přijaté,Zrušená"}}));
  // Before any load the stored folder names are shown as checked items.
  EXPECT_EQ(folders(d), QStringList({"přijaté+", "Zrušená+"}));
  ASSERT_TRUE(d.LoadFolders());
  QStringList items = folders(d);
  items.sort();
  // The server has INBOX, Přijaté and Archiv. Stored "přijaté" matches Přijaté despite the case
  // and keeps its check under the server's spelling, "Zrušená" is gone, and the new folders come
  // unchecked. The list is sorted first, so the test does not depend on the order the server
  // sends.
  EXPECT_EQ(items, QStringList({"Archiv", "INBOX", "Přijaté+"}));

  // A refused login: the box names the step, the log the account without its password.
  PellDebug::SetLogTargets(PellDebug::ltMemory);
  d.ED_Password->setText("spatne-heslo");
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    EXPECT_FALSE(d.LoadFolders());
  }
  // The box names the server and why it refused.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Chyba: Nepodařilo se přihlásit k IMAP serveru 127.0.0.1:%1:\n"
                                                "server odmítl jméno uživatele nebo heslo")
                                     .arg(server.plainPort())))
      << seen[0].toStdString();
  // The failed load left the three items from the load before.
  EXPECT_EQ(folders(d).size(), 3);  // the list stays as it was
  const QString log = PellDebug::MemoryLog();
  EXPECT_TRUE(log.contains("TFM_IMAP.LoadFolders")) << log.toStdString();
  // The 12-character password is logged only by its length.
  EXPECT_TRUE(log.contains("PasswordLen=12")) << log.toStdString();
  EXPECT_FALSE(log.contains("spatne-heslo")) << log.toStdString();
}

TEST_F(hncIMAPTest, AnUntrustedCertificateIsNamedAsTheReason) {
  TImapTestServer server(true);
  ASSERT_TRUE(server.running()) << server.log().toStdString();
  TFM_IMAP d;
  ASSERT_TRUE(d.Prepare(profile(), {}));
  // The right password: only the certificate (self-signed) stands in the way.
  d.Fill(record({{"TargetHost", "localhost"}, {"TargetPort", QString::number(server.tlsPort())}, {"UserName", "jan"},
                 {"Password", PellPassword::EncodePassword("heslo")}, {"FullSSL", "1"}}));
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    EXPECT_FALSE(d.LoadFolders());
  }
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Chyba: Nepodařilo se přihlásit k IMAP serveru localhost:%1:\n"
                                                "certifikát serveru není důvěryhodný (vydavatel certifikátu není mezi "
                                                "důvěryhodnými)")
                                     .arg(server.tlsPort())))
      << seen[0].toStdString();
}

// The probe records whether the wait was cancelled, how many timer ticks ran while its box was
// shown, and the box's text. At least five ticks show that the event loop kept running during the
// load.
TEST_F(hncIMAPTest, ASilentServerLeavesTheDialogResponsiveAndStornoEndsTheWait) {
  TSilentServer server;
  ASSERT_NE(server.port(), 0);
  TFM_IMAP d;
  ASSERT_NO_FATAL_FAILURE(showAccountOf(d, server.port()));
  QStringList seen;
  TPendingCallProbe probe;
  {
    ModalScript script({answer(seen)});
    EXPECT_FALSE(d.LoadFolders());
  }
  EXPECT_TRUE(probe.cancelled);
  EXPECT_GE(probe.ticksWhileShown, 5);
  EXPECT_EQ(probe.text, "Načítám seznam složek z IMAP serveru 127.0.0.1 ...");
  // Cancelling shows no error box.
  EXPECT_EQ(seen, QStringList());            // a cancelled load says nothing more
  EXPECT_EQ(folders(d), QStringList({"INBOX+"}));  // and leaves the list alone
}

// A server that takes the connection and never answers: the load gives up by itself,
// as the FTP and POP3 tests do, and says it failed. The deadline is a minute and a
// half; past it the test cancels the wait and fails.
TEST_F(hncIMAPTest, ASilentServerIsGivenUpOnAndTheFailureSaid) {
  TSilentServer server;
  ASSERT_NE(server.port(), 0);
  TFM_IMAP d;
  ASSERT_NO_FATAL_FAILURE(showAccountOf(d, server.port()));
  bool expired = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  // Only a progress box is cancelled, and expired shows that the deadline was reached at all.
  QObject::connect(&deadline, &QTimer::timeout, [&expired] {
    expired = true;
    if (auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) box->cancel();
  });
  deadline.start(90000);
  QStringList seen;
  {
    ModalScript script({answer(seen)});
    EXPECT_FALSE(d.LoadFolders());
  }
  // expired still false means the load gave up on its own within the 90 s.
  EXPECT_FALSE(expired) << "still waiting after the deadline";
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Chyba: Nepodařilo se přihlásit k IMAP serveru 127.0.0.1:%1:\n"
                                                "server neodpověděl v časovém limitu.")
                                     .arg(server.port())))
      << seen[0].toStdString();
}

// A server that cannot be reached: the box names why, as the POP3, FTP and SMTP tests do.
TEST_F(hncIMAPTest, AnUnreachableServerIsNamedWithItsCause) {
  // A port with nothing listening gives a refused connection. A name under .invalid, which is
  // reserved never to resolve, gives a lookup failure.
  const TClosedPort closed;
  const struct {
    const char* host;
    quint16 port;
    const char* reason;
  } cases[] = {
      {"127.0.0.1", closed.port(), "spojení bylo odmítnuto."},
      {"imap.pellane-test.invalid", 143, "jméno serveru nelze přeložit na adresu."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TFM_IMAP d;
    ASSERT_TRUE(d.Prepare(profile(), {}));
    d.Fill(record({{"TargetHost", c.host}, {"TargetPort", QString::number(c.port)}, {"UserName", "jan"},
                   {"Password", PellPassword::EncodePassword("heslo")}, {"FullSSL", "0"}, {"Folders", "INBOX"}}));
    d.show();
    QStringList seen;
    {
      ModalScript script({answer(seen)});
      EXPECT_FALSE(d.LoadFolders());
    }
    ASSERT_EQ(seen.size(), 1);
    // Each message names host:port on its first line and the cause on the next.
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Chyba: Nepodařilo se přihlásit k IMAP serveru %1:%2:\n%3")
                                       .arg(QString::fromUtf8(c.host))
                                       .arg(c.port)
                                       .arg(QString::fromUtf8(c.reason))))
        << seen[0].toStdString();
  }
}

}  // namespace
