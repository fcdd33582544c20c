// The FTP client against a real server (pyftpdlib on 127.0.0.1), in passive and
// active mode, and the listing parser on the listing forms servers send.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "FtpTestServer.h"
#include "SynBaseClasses.h"
#include "SynFTP.h"
#include "SyncTestSupport.h"

namespace {

// Fixture run once per mode: GetParam() is the passive flag, so every TEST_P below runs in both
// passive and active mode. SetUp stops at once if the local test server did not start, then points
// the client at that server with its own user and password.
class SynFTPTest : public SyncTestBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    ASSERT_TRUE(server_.running());
    ftp_.Host = QStringLiteral("127.0.0.1");
    ftp_.Port = server_.port();
    ftp_.UserName = server_.user();
    ftp_.Password = server_.password();
    ftp_.Passive = GetParam();
    ftp_.Timeout = 10;
  }
  TFtpTestServer server_;
  TPellFTP ftp_;
};

// Walks one client through login, folder change, listing, existence check, upload, rename,
// download and an absolute folder change, checking both the server's folder and ResultText after
// each step.
TEST_P(SynFTPTest, WholeRoadOfAPackage) {
  QDir(server_.folder()).mkpath(QStringLiteral("balíky/sub dir"));
  WriteFile(server_.path(QStringLiteral("balíky/Od Praha pro Brno.xpk")), "old");
  ASSERT_TRUE(ftp_.Login()) << ftp_.ResultText.toStdString();
  EXPECT_FALSE(ftp_.ResultText.isEmpty());

  // A missing folder fails, and ResultText carries the server's 550 reply after the client's own
  // prefix, not the raw reply alone.
  EXPECT_FALSE(ftp_.ChangeDir(QStringLiteral("chybí")));
  EXPECT_TRUE(ftp_.ResultText.startsWith(QStringLiteral("FTP server odepřel přístup: 550"))) << ftp_.ResultText.toStdString();
  ASSERT_TRUE(ftp_.ChangeDir(QStringLiteral("balíky"))) << ftp_.ResultText.toStdString();
  EXPECT_TRUE(ftp_.ResultText.startsWith(QLatin1String("250"))) << ftp_.ResultText.toStdString();

  QStringList files, folders;
  // With an empty mask, ListDir splits the entries into files and folders; the dot entries are not
  // reported as folders.
  ASSERT_TRUE(ftp_.ListDir(&files, &folders, QString()));
  EXPECT_EQ(files, QStringList{QStringLiteral("Od Praha pro Brno.xpk")});
  EXPECT_EQ(folders, QStringList{QStringLiteral("sub dir")});
  // Both output lists may be null, and the listing still succeeds.
  EXPECT_TRUE(ftp_.ListDir(nullptr, nullptr, QString()));

  // The name matches whatever its letter case, and FileExists leaves ResultText empty both on a
  // hit and on a plain miss.
  EXPECT_TRUE(ftp_.FileExists(QStringLiteral("od praha PRO brno.XPK")));
  EXPECT_TRUE(ftp_.ResultText.isEmpty());
  EXPECT_FALSE(ftp_.FileExists(QStringLiteral("jiny.xpk")));
  EXPECT_TRUE(ftp_.ResultText.isEmpty());

  // APPE: a second upload under the same name appends.
  WriteFile(Path(QStringLiteral("local.xpk")), "PK-data");
  // The remote name differs from the local one, so the file is stored under the name given here.
  ASSERT_TRUE(ftp_.PutFile(Path(QStringLiteral("local.xpk")), QStringLiteral("od praha_1.xp1"))) << ftp_.ResultText.toStdString();
  EXPECT_TRUE(ftp_.ResultText.startsWith(QLatin1String("226"))) << ftp_.ResultText.toStdString();
  // The same upload again doubles the content (see the read-back below), so a repeated PutFile
  // adds to the remote file rather than replacing it.
  ASSERT_TRUE(ftp_.PutFile(Path(QStringLiteral("local.xpk")), QStringLiteral("od praha_1.xp1")));
  EXPECT_EQ(ReadFile(server_.path(QStringLiteral("balíky/od praha_1.xp1"))), QByteArray("PK-dataPK-data"));

  ASSERT_TRUE(ftp_.RenameFile(QStringLiteral("od praha_1.xp1"), QStringLiteral("od praha_1.xpk"))) << ftp_.ResultText.toStdString();
  EXPECT_TRUE(QFile::exists(server_.path(QStringLiteral("balíky/od praha_1.xpk"))));
  EXPECT_FALSE(QFile::exists(server_.path(QStringLiteral("balíky/od praha_1.xp1"))));
  // Renaming a file that is not there fails with the 550 reply in ResultText.
  EXPECT_FALSE(ftp_.RenameFile(QStringLiteral("chybí.xp1"), QStringLiteral("x.xpk")));
  EXPECT_TRUE(ftp_.ResultText.contains(QLatin1String(": 550"))) << ftp_.ResultText.toStdString();

  // With true, GetFile removes the remote file after the download, as the exists check two lines
  // down shows; with false the remote file stays.
  ASSERT_TRUE(ftp_.GetFile(QStringLiteral("od praha_1.xpk"), Path(QStringLiteral("down.xpk")), true));
  EXPECT_EQ(ReadFile(Path(QStringLiteral("down.xpk"))), QByteArray("PK-dataPK-data"));
  EXPECT_FALSE(QFile::exists(server_.path(QStringLiteral("balíky/od praha_1.xpk"))));
  ASSERT_TRUE(ftp_.GetFile(QStringLiteral("Od Praha pro Brno.xpk"), Path(QStringLiteral("keep.xpk")), false));
  EXPECT_TRUE(QFile::exists(server_.path(QStringLiteral("balíky/Od Praha pro Brno.xpk"))));

  // A failed download leaves an existing local file as it was.
  WriteFile(Path(QStringLiteral("keep2.xpk")), "mine");
  // The remote file is missing, so the download fails before anything is written over keep2.xpk.
  EXPECT_FALSE(ftp_.GetFile(QStringLiteral("chybí.xpk"), Path(QStringLiteral("keep2.xpk")), true));
  EXPECT_EQ(ReadFile(Path(QStringLiteral("keep2.xpk"))), QByteArray("mine"));

  // From the root again, by an absolute folder.
  ASSERT_TRUE(ftp_.ChangeDir(QStringLiteral("/balíky/sub dir")));
  WriteFile(Path(QStringLiteral("deep.xpk")), "deep");
  // The upload lands in "sub dir", which shows that the absolute ChangeDir started from the root
  // and not from "balíky".
  ASSERT_TRUE(ftp_.PutFile(Path(QStringLiteral("deep.xpk")), QStringLiteral("deep.xpk")));
  EXPECT_TRUE(QFile::exists(server_.path(QStringLiteral("balíky/sub dir/deep.xpk"))));
  ftp_.Logout();
}

// A wrong password gives 530 with the login prefix; the same client can then log in with the right
// password.
TEST_P(SynFTPTest, RefusalsAndUnsafeNames) {
  ftp_.Password = QStringLiteral("spatne");
  EXPECT_FALSE(ftp_.Login());
  EXPECT_TRUE(ftp_.ResultText.startsWith(QStringLiteral("FTP server odmítl přihlášení: 530"))) << ftp_.ResultText.toStdString();

  ftp_.Password = server_.password();
  ASSERT_TRUE(ftp_.Login());
  WriteFile(Path(QStringLiteral("x.xpk")), "x");
  WriteFile(server_.path(QStringLiteral("a.xpk")), "a");
  // Each name tries a way out of the current folder or a second command: a parent path, a slash,
  // "..", a CR/LF followed by a delete command, and an empty name.
  for (const QString& bad : {QStringLiteral("../x.xpk"), QStringLiteral("sub/x.xpk"), QStringLiteral(".."),
                             QStringLiteral("a\r\nDELE a.xpk"), QString()}) {
    // All three calls must refuse every name; the ResultText check below runs after the last call,
    // GetFile.
    EXPECT_FALSE(ftp_.PutFile(Path(QStringLiteral("x.xpk")), bad)) << bad.toStdString();
    EXPECT_FALSE(ftp_.RenameFile(QStringLiteral("a.xpk"), bad)) << bad.toStdString();
    EXPECT_FALSE(ftp_.GetFile(bad, Path(QStringLiteral("y.xpk")), true)) << bad.toStdString();
    EXPECT_TRUE(ftp_.ResultText.contains(QStringLiteral("Neplatné jméno"))) << ftp_.ResultText.toStdString();
  }
  // a.xpk still exists, so the injected delete never reached the server, and nothing else was
  // written to the root.
  EXPECT_TRUE(QFile::exists(server_.path(QStringLiteral("a.xpk"))));
  EXPECT_EQ(QDir(server_.folder()).entryList(QDir::Files), QStringList{QStringLiteral("a.xpk")});

  // A folder the server can no longer list: FileExists is false and keeps the refusal.
  QDir(server_.folder()).mkdir(QStringLiteral("gone"));
  ASSERT_TRUE(ftp_.ChangeDir(QStringLiteral("gone")));
  QDir(server_.path(QStringLiteral("gone"))).removeRecursively();
  // Unlike the plain miss above, a listing the server refuses makes FileExists false with
  // ResultText kept non-empty.
  EXPECT_FALSE(ftp_.FileExists(QStringLiteral("a.xpk")));
  EXPECT_FALSE(ftp_.ResultText.isEmpty());
}

TEST_P(SynFTPTest, NoServerIsAFalseResultWithAText) {
  // The client connects to TClosedPort's port instead of the server, so Login fails before any FTP
  // reply and ResultText starts with the connect-failure prefix.
  const TClosedPort closed;
  ftp_.Port = closed.port();
  EXPECT_FALSE(ftp_.Login());
  EXPECT_TRUE(ftp_.ResultText.startsWith(QStringLiteral("K FTP serveru se nelze připojit: "))) << ftp_.ResultText.toStdString();
}

// The account's connection test: each step that fails is named with the server's
// answer; a write test leaves nothing behind.
TEST_P(SynFTPTest, AccountTestNamesTheStepThatFailed) {
  // TestConnection with true runs the write test in "brno", so that folder must already exist on
  // the server.
  QDir(server_.folder()).mkpath(QStringLiteral("brno"));
  TSynFtpParam account;
  account.Host = QStringLiteral("127.0.0.1");
  account.Port = server_.port();
  account.Account = server_.user();
  account.Password = server_.password();
  account.Passive = GetParam();
  account.Subdir = QStringLiteral("brno");
  // An empty string means every step passed; the next check shows that the write test's file was
  // removed again.
  EXPECT_EQ(account.TestConnection(true), QString());
  EXPECT_TRUE(QDir(server_.path(QStringLiteral("brno"))).isEmpty());

  // A missing subfolder: the text names the folder in its first line and carries the server's 550
  // reply after it.
  account.Subdir = QStringLiteral("chybí");
  const QString folder = account.TestConnection(false);
  EXPECT_TRUE(folder.startsWith(QStringLiteral("Nepodařilo se nastavit do adresáře chybí FTP účtu synchro.\n"))) << folder.toStdString();
  EXPECT_TRUE(folder.contains(QStringLiteral("550"))) << folder.toStdString();

  // With no subfolder, a wrong password fails at login, and the text carries the 530 reply.
  account.Subdir.clear();
  account.Password = QStringLiteral("jiné");
  const QString login = account.TestConnection(false);
  EXPECT_TRUE(login.startsWith(QStringLiteral("Nepodařilo se připojit k FTP účtu synchro"))) << login.toStdString();
  EXPECT_TRUE(login.contains(QStringLiteral("530"))) << login.toStdString();
}

// The name generator gives each instance a readable suffix, Passive or Active, in place of an
// index.
INSTANTIATE_TEST_SUITE_P(Modes, SynFTPTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

// One listing mixes Unix and DOS lines. The "total" line, the dot entries and the garbage line
// give no item. A symbolic link keeps only the part before " -> ". The blank after a year-form
// date stays part of the name. An ACL '+' mark and a missing group column are accepted, and DOS
// dates may have two or four year digits. Items come out in listing order.
TEST(SynFTPListing, UnixAndDosForms) {
  const QString listing = QStringLiteral(
      "total 12\r\n"
      "drwxr-xr-x   2 owner    group        4096 Mar 10 12:00 sub dir\r\n"
      "-rw-r--r--   1 owner    group          12 Mar 10  2025 Od Praha pro Brno_20260310_120000.xpk\r\n"
      "-rw-r--r--   1 owner    group          12 Dec 14 07:40  leading blank.xpk\r\n"
      "lrwxrwxrwx   1 owner    group           7 Mar 10 12:00 link.xpk -> target.xpk\r\n"
      "-rw-r--r--+  1 1000 1000 5 Jan  1 00:00 acl.xpk\n"
      "-rw-r--r-- 1 ftp 5 Jan  1 00:00 nogroup.xpk\n"
      "drwxr-xr-x   2 owner    group        4096 Mar 10 12:00 .\r\n"
      "drwxr-xr-x   2 owner    group        4096 Mar 10 12:00 ..\r\n"
      "03-10-26  12:00PM       <DIR>          Dos Folder\r\n"
      "03-10-2026  09:15AM                 2048 dos file.xpk\r\n"
      "garbage line\r\n");
  const QList<TFTPListItem> items = ParseFTPListing(listing);
  QStringList files, folders;
  // Sorts each item into folders or files by its Directory flag, so both lists keep listing order.
  for (const TFTPListItem& item : items) (item.Directory ? folders : files) << item.Name;
  EXPECT_EQ(folders, (QStringList{QStringLiteral("sub dir"), QStringLiteral("Dos Folder")}));
  EXPECT_EQ(files, (QStringList{QStringLiteral("Od Praha pro Brno_20260310_120000.xpk"),
                                QStringLiteral(" leading blank.xpk"), QStringLiteral("link.xpk"),
                                QStringLiteral("acl.xpk"), QStringLiteral("nogroup.xpk"),
                                QStringLiteral("dos file.xpk")}));
}

// CR alone, LF alone and CRLF each end a line, and the last line needs no line end. DOS times are
// accepted both with and without a blank before PM.
TEST(SynFTPListing, EveryLineEndEndsALine) {
  const QString listing = QStringLiteral(
      "-rw-r--r-- 1 o g 5 Jan  1 00:00 cr.xpk\r"
      "-rw-r--r-- 1 o g 5 Jan  1 00:00 lf.xpk\n"
      "03-10-26  12:00PM  7 crlf.xpk\r\n"
      "03-10-26  12:00 PM  <DIR>  last");
  QStringList names;
  for (const TFTPListItem& item : ParseFTPListing(listing)) names << item.Name;
  EXPECT_EQ(names, (QStringList{QStringLiteral("cr.xpk"), QStringLiteral("lf.xpk"), QStringLiteral("crlf.xpk"),
                                QStringLiteral("last")}));
}

// Lines of a hostile server cost time in proportion to their length (the suite
// gives this test a time limit that a backtracking pattern cannot meet).
TEST(SynFTPListing, LongRunsOfBlanks) {
  // 800000 blanks make a slow parser obvious. The first line, a DOS date with no size or DIR
  // field, and the last, a cut-off Unix line, give no item. In the middle line the blank run only
  // separates the size from the name, so the name is "padded.xpk" with no leading blanks.
  const QString blanks(800000, QLatin1Char(' '));
  const QString listing = QStringLiteral("03-10-26  12:00") + blanks + QStringLiteral("x\r\n") +
                          QStringLiteral("03-10-26  12:00PM  5") + blanks + QStringLiteral("padded.xpk\r\n") +
                          QStringLiteral("-rw-r--r-- 1") + blanks + QStringLiteral("x\r\n");
  const QList<TFTPListItem> items = ParseFTPListing(listing);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].Name, QStringLiteral("padded.xpk"));
}

}  // namespace
