// Source records of the monitor: defaults, copies and comparisons.
#include <gtest/gtest.h>

#include <tuple>

#include "KestrelBaseClasses.h"

namespace {

TEST(KestrelBaseClasses, MailboxPortTextFallsBackTo110) {
  TSynMail mail;
  EXPECT_EQ(mail.Port, QStringLiteral("110"));
  EXPECT_EQ(mail.Subject, QStringLiteral("Synchronizacni balik"));
  const std::pair<QString, int> cases[] = {{"110", 110}, {"", 110}, {"abc", 110}, {" 995 ", 995}, {"0", 110}, {"70000", 110}};
  for (const auto& [text, port] : cases) {
    mail.Port = text;
    EXPECT_EQ(mail.PortNumber(), port) << text.toStdString();
  }
}

TEST(KestrelBaseClasses, FtpSourceTakesTheAccountAndItsSwitchOnlyFromAnFtpSource) {
  TSynFTP a;
  a.Host = "ftp.example";
  a.Port = 2121;
  a.Account = "u";
  a.Password = "p";
  a.Enabled = false;
  a.Subdir = "in";
  a.Passive = false;
  TSynFTP b;
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  // A plain account gives the whole account (folder and mode too); the source's
  // own switch stays.
  TSynFtpParam plain;
  plain.Host = "other";
  b.Assign(plain);
  EXPECT_EQ(b.Host, QStringLiteral("other"));
  EXPECT_EQ(b.Port, 21);
  EXPECT_TRUE(b.Subdir.isEmpty());
  EXPECT_TRUE(b.Passive);
  EXPECT_FALSE(b.Enabled);
  b.Clear();
  EXPECT_TRUE(b.Enabled && b.Passive && b.Subdir.isEmpty() && b.Host.isEmpty());
}

// A mailbox or FTP source is filled in when its account, server and port are: the
// window's buttons and connection tests name the blank ones.
TEST(KestrelBaseClasses, AnAccountSourceNamesTheBlankFieldsItNeeds) {
  TSynMail mail;  // the default port "110" counts as filled in
  EXPECT_EQ(mail.MissingFields(), (QStringList{"Název účtu:", "POP3 server:"}));
  mail.Account = " ";
  mail.Host = "pop.example";
  mail.Port = "";
  EXPECT_EQ(mail.MissingFields(), (QStringList{"Název účtu:", "Port:"}));
  mail.Account = "novak";
  mail.Port = "110";
  EXPECT_TRUE(mail.MissingFields().isEmpty());

  TSynFTP ftp;
  ftp.Account = "novak";
  ftp.Host = "ftp.example";
  // The port as typed decides: the source's own Port holds a number either way.
  EXPECT_EQ(ftp.MissingFields(" "), QStringList{"Port:"});
  EXPECT_TRUE(ftp.MissingFields("21").isEmpty());
  ftp.Host = "\t";
  EXPECT_EQ(ftp.MissingFields("21"), QStringList{"FTP server:"});
}

// The SMTP and FTP ports typed in the window follow the mailbox's rule with their own fallback.
TEST(KestrelBaseClasses, PortTextFallsBackOutsideOneTo65535) {
  const std::tuple<QString, int, int> cases[] = {
      {"25", 21, 25}, {" 2121 ", 21, 2121}, {"", 25, 25}, {"0", 21, 21}, {"65535", 21, 65535}, {"65536", 25, 25}, {"-21", 21, 21}, {"21x", 25, 25}};
  for (const auto& [text, fallback, port] : cases) EXPECT_EQ(PortNumberOr(text, fallback), port) << text.toStdString();
}

// A folder is found without regard to case; the entry being edited does not count.
TEST(KestrelBaseClasses, FolderListFindsAPathWithoutRegardToCase) {
  TSynFolderList list;
  list.Add()->Path = "/srv/In";
  list.Add()->Path = "/srv/out";
  list.Add()->Path = "/SRV/OUT";
  EXPECT_EQ(list.IndexOfPath("/SRV/IN"), 0);
  EXPECT_EQ(list.IndexOfPath("/srv/none"), -1);
  EXPECT_EQ(list.IndexOfPath("/srv/in", 0), -1);
  EXPECT_EQ(list.IndexOfPath("/srv/out", 1), 2);
}

}  // namespace
