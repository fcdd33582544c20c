/*
 * Tests the IMAP mail helpers in two layers. The text functions run without a server: mailbox name
 * encoding, search dates, address and file name cleanup, header sizing and MIME parsing. The
 * PellIMAPServerTest fixture and the plain-server test drive a real client against a
 * TImapTestServer. Table-driven tests push each row through one function and print the input when
 * a row fails. Server tests log in before anything else, select a folder before searching,
 * reading, saving or changing flags by message number, and deliver their own mails into the one
 * server that the fixture's tests share.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "ImapTestServer.h"
#include "PellIMAP.h"

using namespace PellIMAP;

namespace {

TEST(PellIMAPText, NamesDatesAndAddresses) {
  EXPECT_EQ(ToModifiedUtf7("INBOX"), "INBOX");
  EXPECT_EQ(ToModifiedUtf7("Přijaté"), "P&AVk-ijat&AOk-");
  // A literal '&' is written as "&-", while space and '~' are printable ASCII and pass through
  // unchanged.
  EXPECT_EQ(ToModifiedUtf7("A&B ~"), "A&-B ~");
  EXPECT_EQ(ToModifiedUtf7("Účty/Žádosti"), "&ANoBDQ-ty/&AX0A4Q-dosti");
  // Every name, including the euro sign and letters outside Latin-1, must survive encoding and
  // then decoding unchanged.
  for (const char* name : {"INBOX", "Přijaté", "A&B ~", "Účty/Žádosti", "€ a ŕ"})
    EXPECT_EQ(FromModifiedUtf7(ToModifiedUtf7(QString::fromUtf8(name))), QString::fromUtf8(name)) << name;
  EXPECT_EQ(FromModifiedUtf7("a&!!-b&c"), "a&!!-b&c");  // damaged runs stay as sent
  // The day has no leading zero and the month is an English three-letter abbreviation, the form
  // IMAP SEARCH dates take.
  EXPECT_EQ(SearchDateText(QDate(2015, 3, 5)), "5-Mar-2015");
  EXPECT_EQ(SearchDateText(QDate(2024, 12, 31)), "31-Dec-2024");
  const struct {
    const char* in;
    const char* out;
  } addresses[] = {{"Jan Novák <jan@firma.cz>", "jan@firma.cz"}, {"jan@firma.cz", "jan@firma.cz"},
                   {"a <b> <c@d.cz>", "c@d.cz"}, {"broken <x@y", "broken <x@y"}, {"", ""}};
  for (const auto& a : addresses) EXPECT_EQ(ExtractAddress(QString::fromUtf8(a.in)), QString::fromUtf8(a.out)) << a.in;
  // Empty entries are dropped and the rest are joined by a bare comma, with no space.
  EXPECT_EQ(AddressListText({"A <a@x.cz>", "", "b@y.cz"}), "a@x.cz,b@y.cz");
  const struct {
    const char* in;
    const char* out;
  } names[] = {{"smlouva.docx", "smlouva.docx"}, {"../../etc/passwd", "passwd"}, {"C:\\temp\\a.doc", "a.doc"},
               {"..", ""}, {"dir/..", ""}, {"  ", ""}, {"x:..", ""}};
  // Only the last path part is kept. '/', '\' and ':' all cut, so "x:.." gives "". Names that end
  // as ".." or as blanks become empty.
  for (const auto& n : names) EXPECT_EQ(BareFileName(QString::fromUtf8(n.in)), QString::fromUtf8(n.out)) << n.in;
}

// Mailbox names the server gives are used only in the one form they may have: a
// name shown is named back to the server byte for byte.
TEST(PellIMAPText, MailboxNamesDecodeOnlyInTheirOneForm) {
  const struct {
    QByteArray raw;
    const char* name;  // null: refused
  } cases[] = {{"INBOX", "INBOX"},
               {"P&AVk-ijat&AOk-", "Přijaté"},
               {"A&-B ~", "A&B ~"},
               {"&-&-", "&&"},
               {"a&AC8-b", nullptr},     // "/" encoded: would be shown as a/b, another mailbox
               {"&AGEAYgBj-", nullptr},  // "abc" encoded
               {"&AOE", nullptr},        // run without its end
               {"x&AAA-y", nullptr},     // a NUL
               {"&AOF-", nullptr},       // bits left over
               {"&2D0-", nullptr},       // half a surrogate pair
               {"a\xc3\xa1", nullptr}};  // eight-bit text
  for (const auto& c : cases) {
    // The output starts as "x" so that each refused row proves the decoder clears it rather than
    // leaving it untouched.
    QString name = "x";
    EXPECT_EQ(DecodeModifiedUtf7(c.raw, name), c.name != nullptr) << c.raw.constData();
    EXPECT_EQ(name, c.name ? QString::fromUtf8(c.name) : QString()) << c.raw.constData();
    if (c.name) {
      // Each accepted name re-encodes to exactly the raw bytes, so a name shown to the user can be
      // sent back to the server unchanged.
      EXPECT_EQ(ToModifiedUtf7(name), c.raw);
    }
  }
  // The lenient FromModifiedUtf7, unlike DecodeModifiedUtf7, keeps a thousand lone '&' as plain
  // text instead of failing.
  EXPECT_EQ(FromModifiedUtf7(QByteArray(1000, '&')), QString(1000, '&'));
  // The unfinished run is kept as sent, and the "&-" after it still turns into '&'.
  EXPECT_EQ(FromModifiedUtf7("&AOE&-"), "&AOE&");
}

TEST(PellIMAPText, AttachmentNamesAreSafeToSaveAndShow) {
  // U+202E is the Unicode right-to-left override, which can change how the end of a name is
  // displayed. The cleaned name must not contain it.
  const QString reversed = QString::fromUtf8("zprava") + QChar(0x202E) + "xcod.doc";
  const struct {
    QString in, out;
  } names[] = {{"a\r\nb\x1b\x07\x7f\tc.doc", "abc.doc"},
               {".skryty.doc", "skryty.doc"},
               {"../.a.doc", "a.doc"},
               {" . ", ""},
               {"..", ""},
               {reversed, "zpravaxcod.doc"},
               {QString::fromUtf8("a") + QChar(0x200F) + QChar(0x2066) + "b.doc", "ab.doc"},
               {"rekl \"ano\".doc", "rekl \"ano\".doc"},
               {QString(300, 'n') + ".doc", QString(236, 'n') + ".doc"},
               {QString(200, QChar(0x0159)) + ".doc", QString(118, QChar(0x0159)) + ".doc"},
               {QString(300, 'x'), QString(240, 'x')},
               {QString(300, 'x') + ".averyveryverylongext", QString(240, 'x')}};
  // Control characters are removed, and so are leading dots (also after a stripped path) and
  // bidirectional marks; quotes stay. On length: 300 'n' plus ".doc" gives 236+4 = 240. 200 'ř',
  // two UTF-8 bytes each, give 118*2+4 = 240 bytes, consistent with a 240-byte UTF-8 limit that
  // keeps the extension. A 21-character extension is not kept, and that name is cut to 240 like
  // one without an extension.
  for (const auto& n : names) EXPECT_EQ(AttachmentFileName(n.in), n.out) << n.in.toStdString();
  const struct {
    QByteArray message;
    qsizetype size;
  } headers[] = {{"A: b\r\n\r\nbody", 8}, {"A: b\n\nbody", 6}, {"\r\nbody", 2}, {"A: b", 4}, {"A: b\r\nC: d\n\r\nx", 13}};
  // The size includes the blank line: "A: b\r\n\r\n" is 8, the LF-only form is 6, and a message
  // that begins with the blank line is 2. With no blank line the whole message counts (4). The
  // last row mixes line ends: 6+5+2 = 13.
  for (const auto& h : headers) EXPECT_EQ(HeaderBlockSize(h.message), h.size) << h.message.constData();
}

// The outer multipart holds a quoted-printable ISO-8859-2 text part, a UTF-8 footer, and a
// forwarded message/rfc822 whose own multipart carries HTML and a PDF. It ends with a Word
// attachment whose name climbs directories.
QByteArray forwarded() {
  return "From: a@x.cz\r\nTo: b@y.cz\r\nSubject: =?UTF-8?B?UMWZw61sb2hh?=\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
         "--M\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "=BElu=BBou=E8k=FD k=F9=F2\r\n"
         "--M\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n-- patička\r\n"
         "--M\r\nContent-Type: message/rfc822\r\n\r\n"
         "From: c@z.cz\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"I\"\r\n\r\n"
         "--I\r\nContent-Type: text/html\r\n\r\n<b>inner</b>\r\n"
         "--I\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"inner.pdf\"\r\n\r\nPDF\r\n--I--\r\n"
         "--M\r\nContent-Type: application/msword\r\nContent-Disposition: attachment; filename=\"../../evil.doc\"\r\n\r\nDOC\r\n"
         "--M--\r\n";
}

TEST(PellIMAPText, BodyIsTheFirstTextPartAndNamesComeFromEveryLevel) {
  struct Case {
    QByteArray message;
    QString body;
    int kind;
    QString names;
    bool hasAttachments;
  } cases[] = {
      {TestMail::Plain("a@x.cz", "b@y.cz", "s", "Dobrý den"), "Dobrý den", 1, "", false},
      {TestMail::Mixed("a@x.cz", "b@y.cz", "s", {{"b.docx", "D"}}), "<p>Tělo zprávy</p>", 0, "b.docx", true},
      {forwarded(), "žluťoučký kůň", 1, "inner.pdf,evil.doc", true},
  };
  // In the forwarded row, the first text part wins over both the footer and the inner HTML, and
  // its quoted-printable ISO-8859-2 text is read as shown. Attachment names are gathered from the
  // nested message too, in document order, with "../../" stripped.
  for (const Case& c : cases) {
    TImapHeader header;
    QString body, names;
    // kind starts at 7 so that each row proves ReadMessageText overwrites it (1 for plain text, 0
    // for HTML in these rows).
    int kind = 7;
    ASSERT_TRUE(ReadMessageText(c.message, &header, &body, &names, &kind));
    EXPECT_EQ(body.trimmed(), c.body);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(header.HasAttachments, c.hasAttachments);
  }
  TImapHeader header;
  // Null outputs are allowed, so only the header is filled, including its encoded-word subject.
  ASSERT_TRUE(ReadMessageText(forwarded(), &header, nullptr, nullptr, nullptr));
  EXPECT_EQ(header.Subject, "Příloha");
  // No text part at all: the kind stays as it was.
  int kind = 0;
  QString body, names;
  // The header pointer may be null as well.
  ASSERT_TRUE(ReadMessageText("Subject: x\r\nContent-Type: application/pdf\r\n\r\nPDF\r\n", nullptr, &body, &names, &kind));
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(body, "");
}

// The header lines of every part count against the header limit, so that a mail
// of many small header lines or parts is refused before the parser holds several
// hundred bytes for each of them.
TEST(PellIMAPText, HeaderLinesOfEveryPartCountAndBoundTheParse) {
  const QByteArray top = "From: a@x.cz\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
  // The lambda reserves the whole size first because it is used to build multi-megabyte messages.
  const auto repeated = [](const QByteArray& text, int times) {
    QByteArray out;
    out.reserve(text.size() * times);
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  QByteArray attachments = top;
  // A hundred parts of four header lines each must stay under the limit; the last row in the table
  // proves this.
  for (int i = 0; i < 100; ++i)
    attachments += "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"f" +
                   QByteArray::number(i) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
  attachments += "--B--\r\n";
  // 20000 header lines are refused whether they sit in a part, in a forwarded message or in a
  // nested part. 5000 parts with no header lines are refused too, since each part costs on its
  // own. Lines that look like an undeclared boundary inside a body are not parts and are accepted.
  const struct {
    const char* name;
    QByteArray message;
    bool refused;
  } cases[] = {
      {"header lines inside a part", top + "--B\r\n" + repeated("X-A: 1\r\n", 20000) + "\r\ntext\r\n--B--\r\n", true},
      {"header lines of a forwarded message",
       top + "--B\r\nContent-Type: message/rfc822\r\n\r\n" + repeated("X-A: 1\r\n", 20000) + "\r\ntext\r\n--B--\r\n",
       true},
      {"header lines of a nested part",
       top + "--B\r\nContent-Type: multipart/mixed;\r\n boundary=\"C\"\r\n\r\n--C\r\n" + repeated("X-A: 1\r\n", 20000) +
           "\r\ntext\r\n--C--\r\n--B--\r\n",
       true},
      {"parts without header lines", top + repeated("--B\r\n\r\n", 5000) + "--B--\r\n", true},
      {"a hundred attachments", attachments, false},
      {"lines like boundaries in a body", top + "--B\r\n\r\n" + repeated("--C\r\nX: 1\r\n", 20000) + "--B--\r\n", false},
  };
  // ParseCount taken before and after shows a refused message is never parsed and an accepted one
  // is parsed exactly once. HeaderCost with the limit agrees with each refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 parsed = TImapMessage::ParseCount();
    const TImapMessage message(c.message);
    EXPECT_EQ(message.HeaderTooLarge(), c.refused);
    EXPECT_EQ(message.Valid(), !c.refused);
    EXPECT_EQ(TImapMessage::ParseCount() - parsed, c.refused ? 0 : 1);
    EXPECT_EQ(HeaderCost(c.message, kMaxHeaderCost) > kMaxHeaderCost, c.refused);
  }
  // None of the hundred attachment names is lost.
  EXPECT_EQ(TImapMessage(attachments).AttachmentNames().size(), 100);

  // The mail of many header lines in one part, over 50 times its size in a parse
  // (here 8 MB): counting stops at the limit, nothing is parsed.
  const QByteArray huge = top + "--B\r\n" + repeated("X-A: 1\r\n", 1000000) + "\r\ntext\r\n--B--\r\n";
  // With a limit, counting stops soon after passing it: the cost lands within 1024 of the limit
  // instead of covering the whole message.
  const qint64 cost = HeaderCost(huge, kMaxHeaderCost);
  EXPECT_GT(cost, kMaxHeaderCost);
  EXPECT_LT(cost, kMaxHeaderCost + 1024);
  // Without a limit, the cost is 1,000,000 X-A lines plus the three lines of top, 1,000,003 lines,
  // plus two parts: the top level and its one part.
  EXPECT_EQ(HeaderCost(huge, std::numeric_limits<qint64>::max()), 1000003 * kHeaderLineCost + 2 * kHeaderPartCost);
  EXPECT_FALSE(TImapMessage(huge).Valid());
}

TEST(PellIMAPText, HeaderValues) {
  const QByteArray m =
      "From: =?UTF-8?Q?Jan_Nov=C3=A1k?= <Jan@Firma.cz>\r\nTo: \"Novák, Petr\" <p@x.cz>, q@y.cz\r\n"
      "Cc: Group: c1@z.cz, c2@z.cz;\r\nSubject: =?UTF-8?Q?=C5=BD=C3=A1dost?=\r\nDate: Thu, 05 Mar 2015 09:07:30 +0100\r\n"
      "Message-ID: <abc@host>\r\n\r\nbody\r\n";
  TImapHeader h;
  ASSERT_TRUE(ReadMessageText(m, &h, nullptr, nullptr, nullptr));
  // The address keeps its case.
  EXPECT_EQ(h.From, "Jan@Firma.cz");
  // The comma inside the quoted display name does not split the list.
  EXPECT_EQ(h.To, "p@x.cz,q@y.cz");
  // Group syntax yields its member addresses, without the group name or the ';'.
  EXPECT_EQ(h.CC, "c1@z.cz,c2@z.cz");
  EXPECT_EQ(h.Subject, "Žádost");
  EXPECT_EQ(h.MessageID, "<abc@host>");
  // The +0100 offset gives 08:07:30 UTC.
  EXPECT_EQ(h.Date.toUTC(), QDateTime(QDate(2015, 3, 5), QTime(8, 7, 30), Qt::UTC));
}

// One server is created for the whole suite and deleted after it, so its tests share mailboxes.
// SetUp fails each test, showing the server log, if the server is not running.
class PellIMAPServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TImapTestServer(true); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->running()) << server->log().toStdString(); }
  static TImapTestServer* server;
};
TImapTestServer* PellIMAPServerTest::server = nullptr;

TEST_F(PellIMAPServerTest, LoginIsRefusedUnlessTheCertificateIsTrusted) {
  struct Case {
    bool fullSSL, autoTLS, trusted;
    QString host;
    bool ok;
  } cases[] = {
      {false, false, true, "localhost", true},  {true, false, true, "localhost", true},
      {false, true, true, "localhost", true},   {true, false, false, "localhost", false},
      {false, true, false, "localhost", false}, {true, false, true, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto client = server->client(c.fullSSL, c.autoTLS);
    // With TrustFile cleared, no certificate is trusted, so a TLS login must fail.
    if (!c.trusted) client->TrustFile.clear();
    // Connecting by IP address instead of the name localhost must fail the TLS check even when the
    // file is trusted.
    if (c.host != "localhost") client->TargetHost = c.host;
    EXPECT_EQ(client->Login(), c.ok) << c.fullSSL << c.autoTLS << c.trusted << client->LastError().toStdString();
    if (c.ok) {
      EXPECT_TRUE(client->Logout());
    } else {
      // Every refusal in the table is reported with an error starting "TLS".
      EXPECT_TRUE(client->LastError().startsWith("TLS")) << client->LastError().toStdString();
    }
  }
  auto wrong = server->client();
  wrong->Password = "spatne";
  // A wrong password fails the login.
  EXPECT_FALSE(wrong->Login());
}

TEST(PellIMAPPlainServer, StartTlsIsRequiredWhenAsked) {
  TImapTestServer plain(false);
  ASSERT_TRUE(plain.running()) << plain.log().toStdString();
  // This client insists on STARTTLS against a plain server. It is refused before sending
  // credentials: the log shows no login for the user.
  auto client = plain.client(false, true);
  EXPECT_FALSE(client->Login());
  EXPECT_TRUE(client->LastError().startsWith("STARTTLS")) << client->LastError().toStdString();
  EXPECT_FALSE(plain.log().contains("Login: user=<jan>"));
  // A client with default settings logs in to the same server.
  EXPECT_TRUE(plain.client()->Login());
}

TEST_F(PellIMAPServerTest, FolderSearchReadSaveAndFlags) {
  // The second argument sets the seen flag, as ImapGetSeen confirms later: message 1 unread,
  // message 2 read.
  ASSERT_TRUE(server->deliver(TestMail::Mixed("a@x.cz", "b@y.cz", "první", {{"a.PDF", "pdf"}, {"b.DOCX", "docx"}}),
                              false, "Přijaté"));
  ASSERT_TRUE(server->deliver(TestMail::Plain("a@x.cz", "b@y.cz", "druhá", "text"), true, "Přijaté"));
  auto client = server->client(true);
  ASSERT_TRUE(client->Login()) << client->LastError().toStdString();
  // Selecting a folder that does not exist fails.
  EXPECT_FALSE(ImapSelectFolder(client.get(), "Neexistuje"));
  ASSERT_TRUE(ImapSelectFolder(client.get(), "Přijaté"));
  QStringList numbers;
  ASSERT_TRUE(ImapSearchDate(client.get(), numbers, QDateTime::currentDateTime().addDays(-1)));
  EXPECT_EQ(numbers, QStringList({"1", "2"}));
  // A search date two days ahead matches nothing and empties the list.
  ASSERT_TRUE(ImapSearchDate(client.get(), numbers, QDateTime::currentDateTime().addDays(2)));
  EXPECT_TRUE(numbers.isEmpty());

  TImapHeader header;
  ASSERT_TRUE(ImapReadMess(client.get(), 1, header));
  EXPECT_EQ(header.Subject, "první");
  EXPECT_TRUE(header.HasAttachments);
  QString body, names;
  int kind = 1;
  ASSERT_TRUE(ImapReadMessExt(client.get(), 1, body, names, kind));
  EXPECT_EQ(names, "a.PDF,b.DOCX");

  QTemporaryDir out;
  // A file already named b.DOCX is written first so that saving must not overwrite it.
  QFile taken(out.filePath("b.DOCX"));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.write("mine");
  taken.close();
  QStringList saved;
  // The quoted pattern matches "b.DOCX" regardless of case. The new file is named "b (2).DOCX",
  // and the existing file keeps its content.
  ASSERT_TRUE(ImapSaveAttachments(client.get(), 1, "\"b.docx\"", out.path(), saved));
  EXPECT_EQ(saved, QStringList({"b (2).DOCX"}));
  QFile kept(out.filePath("b.DOCX")), fresh(out.filePath("b (2).DOCX"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly) && fresh.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "mine");
  EXPECT_EQ(fresh.readAll(), "docx");
  // A pattern matching no attachment makes the call fail.
  EXPECT_FALSE(ImapSaveAttachments(client.get(), 1, "\"c.xls\"", out.path(), saved));

  // Reading left the unread message unread; flags change as asked.
  bool seen = true;
  ASSERT_TRUE(ImapGetSeen(client.get(), 1, seen));
  EXPECT_FALSE(seen);
  ASSERT_TRUE(ImapGetSeen(client.get(), 2, seen));
  EXPECT_TRUE(seen);
  ASSERT_TRUE(ImapSetSeen(client.get(), 2, false));
  ASSERT_TRUE(client->StoreFlag(1, "\\Flagged", true));
  QStringList flags;
  ASSERT_TRUE(client->FetchFlags(1, flags));
  EXPECT_TRUE(flags.contains("\\Flagged"));
  // ImapSetSeen(false) on message 2 cleared its seen flag.
  ASSERT_TRUE(ImapGetSeen(client.get(), 2, seen));
  EXPECT_FALSE(seen);
  EXPECT_TRUE(client->Logout());
}

TEST_F(PellIMAPServerTest, FoldersAreListedWithTheirCzechNames) {
  // The folder name holds '&' and Czech letters, so listing must decode both.
  ASSERT_TRUE(server->deliver(TestMail::Plain("a@x.cz", "b@y.cz", "s", "t"), false, "Odeslané & archiv"));
  auto client = server->client(true);
  QStringList folders{"stará položka"};
  // Without an output list, the call fails.
  EXPECT_FALSE(ImapListFolders(client.get(), nullptr));
  EXPECT_FALSE(ImapListFolders(client.get(), &folders));  // not logged in
  // The list is cleared even though listing failed.
  EXPECT_TRUE(folders.isEmpty());
  ASSERT_TRUE(client->Login()) << client->LastError().toStdString();
  ASSERT_TRUE(ImapListFolders(client.get(), &folders));
  EXPECT_TRUE(folders.contains("INBOX")) << folders.join('|').toStdString();
  EXPECT_TRUE(folders.contains("Odeslané & archiv")) << folders.join('|').toStdString();
  EXPECT_TRUE(client->Logout());
}

}  // namespace
