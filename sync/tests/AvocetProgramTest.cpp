// The program Avocet without a display: /TEMPLATE="..." /EXECUTE synchronises
// Praha and Brno (made by PellSyncSites) both ways, writes the history rows on
// both sides and its tool log; a refused template ends with result 9.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include "Cp1250.h"
#include "IniFile.h"
#include "MailTestServers.h"
#include "SyncTestSupport.h"

namespace {

class AvocetProgramTest : public SyncProgramTestBase {
 protected:
  void SetUp() override {
    SyncProgramTestBase::SetUp();
    for (const QStringList& args : {QStringList{"create", praha_, "1", "Praha"}, QStringList{"create", brno_, "2", "Brno"},
                                    QStringList{"partner", praha_, "2", "Brno", brno_},
                                    QStringList{"partner", brno_, "1", "Praha", praha_},
                                    QStringList{"change", praha_, "1", "7"}, QStringList{"change", brno_, "2", "3"}})
      ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), args), 0) << args.join(' ').toStdString();
  }

  // Avocet.ini with the template "Praha-Brno" for the destination number Dest.
  QString Ini(int dest = 2) {
    const QString file = QDir(home_).filePath(QStringLiteral("Avocet.ini"));
    TIniFile ini(file);
    const QString t = QStringLiteral("Praha-Brno");
    ini.WriteInteger(t, QStringLiteral("SourceProfilNum"), 1);
    ini.WriteString(t, QStringLiteral("SourceProfilName"), QStringLiteral("PRAHA"));
    ini.WriteString(t, QStringLiteral("SourceProfilPath"), QStringLiteral("DIRECT://") + praha_);
    ini.WriteString(t, QStringLiteral("Tables"), QStringLiteral("FIRM,PERSON"));
    ini.WriteInteger(t, QStringLiteral("FilterTime"), 0);  // since the last synchronisation
    ini.WriteInteger(t, QStringLiteral("DestProfilNum"), dest);
    ini.WriteString(t, QStringLiteral("DestProfilName"), QStringLiteral("Brno"));
    ini.WriteString(t, QStringLiteral("DestProfilPath"), QStringLiteral("DIRECT://") + brno_);
    ini.WriteString(t, QStringLiteral("DestTables"), QStringLiteral("FIRM"));
    return file;
  }
  int Avocet(const QString& ini, QByteArray* output) {
    return Program(QStringLiteral("Avocet"),
                   {QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + QDir(home_).filePath(QStringLiteral("Avocet.csv")),
                    QStringLiteral("/TEMPLATE=Praha-Brno"), QStringLiteral("/EXECUTE")},
                   output);
  }
  QString Show(const QString& folder) {
    QByteArray output;
    EXPECT_EQ(Program(QStringLiteral("PellSyncSites"), {QStringLiteral("show"), folder}, &output), 0);
    return QString::fromUtf8(output);
  }
  QString ToolLog() const { return Cp1250::decode(ReadFile(QDir(home_).filePath(QStringLiteral("Avocet.csv")))); }
};

TEST_F(AvocetProgramTest, ExecuteWithoutDisplaySynchronisesBothWays) {
  QByteArray output;
  ASSERT_EQ(Avocet(Ini(), &output), 0) << output.toStdString() << ToolLog().toStdString();
  const QString praha = Show(praha_), brno = Show(brno_);
  EXPECT_TRUE(brno.contains(QStringLiteral("FIRM      : 10 řádků"))) << brno.toStdString();
  EXPECT_TRUE(praha.contains(QStringLiteral("FIRM      : 10 řádků"))) << praha.toStdString();
  // Direct synchronisation (type 1) out and in on both sides.
  for (const QString& row : {QStringLiteral("    2, false, 1, "), QStringLiteral("    2, true, 1, ")})
    EXPECT_TRUE(praha.contains(row)) << praha.toStdString();
  for (const QString& row : {QStringLiteral("    1, false, 1, "), QStringLiteral("    1, true, 1, ")})
    EXPECT_TRUE(brno.contains(row)) << brno.toStdString();
  const QString log = ToolLog();
  for (const char* line : {"Probíhá generování dat od Praha pro Brno", "Přímá synchronizace od Praha pro Brno byla dokončena.",
                           "Přímá synchronizace od Brno pro Praha byla dokončena."})
    EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
  // Brno is a partner written without a profile type, which the window does not
  // offer as a destination: the log says that, not that Brno was not found.
  EXPECT_FALSE(log.contains(QStringLiteral("nenalezen v seznamu profilů"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Profil Brno je v partnerech profilu Praha zapsán jako sběr dat (PROFILTYP 0)")))
      << log.toStdString();

  // A partner that is not one of Praha's sites: refused before any data moves.
  ASSERT_EQ(Avocet(Ini(5), &output), 9) << output.toStdString();
  EXPECT_TRUE(ToolLog().contains(QStringLiteral("Profil Praha se s profilem Brno nesynchronizuje."))) << ToolLog().toStdString();
}

// A template with both directions off cannot run: it ends with 9 and still sends
// the result mails it asks for (the log always, the SMS on failure), with the reason.
TEST_F(AvocetProgramTest, ATemplateThatCannotRunSendsItsResultMails) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  const QString file = Ini();
  {
    TIniFile ini(file);
    const QString t = QStringLiteral("Praha-Brno");
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("EmailFrom"), QStringLiteral("avocet@example.cz"));
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPHost"), QStringLiteral("127.0.0.1"));
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPPort"), QString::number(smtp.port()));
    ini.WriteBool(t, QStringLiteral("EnabledDirection1"), false);
    ini.WriteBool(t, QStringLiteral("EnabledDirection2"), false);
    ini.WriteInteger(t, QStringLiteral("EmailModeLog"), 3);
    ini.WriteString(t, QStringLiteral("EmailLog"), QStringLiteral("admin@example.cz"));
    ini.WriteInteger(t, QStringLiteral("EmailTypeLog"), 1);
    ini.WriteInteger(t, QStringLiteral("EmailModeSMS"), 2);
    ini.WriteString(t, QStringLiteral("EmailSMS"), QStringLiteral("sms@example.cz"));
  }
  QByteArray output;
  ASSERT_EQ(Avocet(file, &output), 9) << output.toStdString();
  const QList<QJsonObject> mails = smtp.messages(2);
  ASSERT_EQ(mails.size(), 2) << ToolLog().toStdString();
  QStringList to;
  for (const QJsonObject& mail : mails) to << mail.value(QStringLiteral("rcpt_tos")).toArray().at(0).toString();
  to.sort();
  EXPECT_EQ(to, QStringList({QStringLiteral("admin@example.cz"), QStringLiteral("sms@example.cz")}));
  bool reasonMailed = false;
  for (const QJsonObject& mail : mails)
    reasonMailed = reasonMailed || mail.value(QStringLiteral("body")).toString().contains(QStringLiteral("Není povolen žádný směr synchronizace."));
  EXPECT_TRUE(reasonMailed) << ToolLog().toStdString();
  EXPECT_TRUE(ToolLog().contains(QStringLiteral("Odeslán protokol na admin@example.cz."))) << ToolLog().toStdString();
}

}  // namespace
