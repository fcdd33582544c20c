// The backup journal against real INI files in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "BackupList.h"
#include "Cp1250.h"
#include "IniFile.h"

namespace {

// Each test gets a journal file path in its own temporary folder; the file exists only once
// something writes it.
class BackupListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    list_.FileName = QDir(dir_.path()).filePath(QStringLiteral("BackupList.ini"));
  }
  // Writes raw bytes, so a test can set up a file exactly, line endings included.
  void WriteFile(const QByteArray& text) {
    QFile f(list_.FileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Reads the journal back as Windows-1250 text; a missing file gives an empty string.
  QString FileText() const {
    QFile f(list_.FileName);
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  // Adds an item in memory and appends its section to the file, which gives the item its number.
  TBackupItem* Append(const QString& profil, const QString& archive, TDateTime time) {
    TBackupItem* item = list_.Add();
    item->ProfilName = profil;
    item->ArchivName = archive;
    item->DateTime = time;
    list_.AppendToIni(item);
    return item;
  }

  QTemporaryDir dir_;
  TBackupList list_;
};

TEST_F(BackupListTest, GapsAreSkippedAndNumbersNeverReused) {
  // Count says 5. Sections 1, 3 and 4 are absent, and section 7 lies beyond Count.
  WriteFile(
      "[MAIN]\r\nCount=5\r\n"
      "[2]\r\nProfilName=Firma\r\nDateTime=3.2.2026 8:05:09\r\nArchivName=/z/Firma_2.bkz\r\n"
      "[5]\r\nProfilName=Brno\r\nDateTime=nesmysl\r\n"
      "[7]\r\nProfilName=Za Count\r\n");
  list_.LoadFromIni();
  // Only sections 2 and 5 load: absent numbers are skipped, and anything past Count is ignored.
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.GetItem(0)->Id, 2);
  // Dates read as day.month.year, so 3.2.2026 is 3 February.
  EXPECT_EQ(list_.GetItem(0)->DateTime, PellDateTime::encodeDate(2026, 2, 3) + PellDateTime::encodeTime(8, 5, 9));
  EXPECT_EQ(list_.GetItem(0)->ArchivName, QStringLiteral("/z/Firma_2.bkz"));
  // An unreadable date and missing keys still load the item.
  EXPECT_EQ(list_.GetItem(1)->Id, 5);
  EXPECT_EQ(list_.GetItem(1)->DateTime, 0);
  EXPECT_TRUE(list_.GetItem(1)->ArchivName.isEmpty());

  TBackupItem* added = Append(QStringLiteral("Nový"), QStringLiteral("/z/n.bkz"), 1);
  // The next number is Count plus one, so 5 + 1 = 6.
  EXPECT_EQ(added->Id, 6);
  // Erasing the newest item leaves Count alone: the next one is 7 (and replaces nothing).
  list_.RemoveItem(added);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(Append(QStringLiteral("Další"), QStringLiteral("/z/d.bkz"), 1)->Id, 7);
  EXPECT_EQ(TIniFile(list_.FileName).ReadInteger(QStringLiteral("MAIN"), QStringLiteral("Count"), 0), 7);
  // Removing the item also drops its section from the file.
  EXPECT_FALSE(TIniFile(list_.FileName).SectionExists(QStringLiteral("6")));
}

// The section is written key by key in a fixed order and date text, whatever the
// host's locale, and it reads back equal.
TEST_F(BackupListTest, SectionTextIsTheSameOnEveryLocale) {
  const QLocale saved;
  // Switching the default locale to US English must not change the date text that is written.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Append(QStringLiteral("Účetnictví"), QStringLiteral("/zálohy/Účetnictví_5.bkz"),
         PellDateTime::encodeDate(2026, 12, 4) + PellDateTime::encodeTime(17, 3, 0));
  QLocale::setDefault(saved);
  // Day and month carry no leading zero, minutes and seconds have two digits, and lines end in CR
  // LF.
  EXPECT_EQ(FileText(), QStringLiteral("[MAIN]\r\nCount=1\r\n[1]\r\nProfilName=Účetnictví\r\n"
                                       "DateTime=4.12.2026 17:03:00\r\nArchivName=/zálohy/Účetnictví_5.bkz\r\n"));
  TBackupList again;
  again.FileName = list_.FileName;
  again.LoadFromIni();
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.GetItem(0)->DateTime, PellDateTime::encodeDate(2026, 12, 4) + PellDateTime::encodeTime(17, 3, 0));
}

TEST_F(BackupListTest, SortByProfileWithoutCaseThenNewestFirst) {
  // The days double as Ids, so the sorted order can be read off from them.
  const std::pair<const char*, int> rows[] = {{"brno", 1}, {"Praha", 2}, {"Brno", 3}, {"alfa", 1}, {"Praha", 9}};
  for (const auto& [profil, day] : rows) {
    TBackupItem* item = list_.Add();
    item->ProfilName = QString::fromUtf8(profil);
    item->DateTime = PellDateTime::encodeDate(2026, 1, day);
    item->Id = day;
  }
  list_.Sort();
  QStringList order;
  for (int i = 0; i < list_.Count(); ++i) order << QStringLiteral("%1/%2").arg(list_.GetItem(i)->ProfilName).arg(list_.GetItem(i)->Id);
  // Brno and brno sort as one name, with the newer day 3 ahead of day 1.
  EXPECT_EQ(order, QStringList({"alfa/1", "Brno/3", "brno/1", "Praha/9", "Praha/2"}));
}

// The windows' tree: one run per profile whatever the case of its name, newest first.
TEST_F(BackupListTest, LoadByProfileGivesOneRunPerProfile) {
  const std::pair<const char*, int> rows[] = {{"brno", 1}, {"Praha", 2}, {"Brno", 3}, {"alfa", 1}, {"Praha", 9}};
  for (const auto& [profil, day] : rows)
    Append(QString::fromUtf8(profil), QStringLiteral("/z/%1.bkz").arg(day), PellDateTime::encodeDate(2026, 1, day));
  // A fresh journal that was never loaded: LoadByProfile reads the file itself.
  TBackupList journal;
  journal.FileName = list_.FileName;
  QStringList runs;
  for (const QList<int>& run : journal.LoadByProfile()) {
    QStringList items;
    // Each run is a list of indices into the journal's items.
    for (int i : run) items << QStringLiteral("%1/%2").arg(journal.GetItem(i)->ProfilName, journal.GetItem(i)->ArchivName);
    runs << items.join(QLatin1Char(' '));
  }
  EXPECT_EQ(runs, QStringList({"alfa//z/1.bkz", "Brno//z/3.bkz brno//z/1.bkz", "Praha//z/9.bkz Praha//z/2.bkz"}));
}

// Paths differing in letter case are two files, so two archives.
TEST_F(BackupListTest, FindByArchiveComparesPathsExactly) {
  Append(QStringLiteral("A"), QStringLiteral("/Zalohy/Firma_3.bkz"), 1);
  Append(QStringLiteral("B"), QStringLiteral("/Zalohy/firma_3.bkz"), 1);
  ASSERT_NE(list_.FindByArchive(QStringLiteral("/Zalohy/Firma_3.bkz")), nullptr);
  EXPECT_EQ(list_.FindByArchive(QStringLiteral("/Zalohy/Firma_3.bkz"))->ProfilName, QStringLiteral("A"));
  // The "." segment is resolved, yet letter case still tells the two files apart.
  EXPECT_EQ(list_.FindByArchive(QStringLiteral("/Zalohy/./firma_3.bkz"))->ProfilName, QStringLiteral("B"));
  EXPECT_EQ(list_.FindByArchive(QStringLiteral("/zalohy/FIRMA_3.BKZ")), nullptr);
}

TEST_F(BackupListTest, WithoutFileNameNothingIsReadOrWritten) {
  WriteFile("[MAIN]\r\nCount=1\r\n[1]\r\nProfilName=X\r\n");
  list_.FileName.clear();
  TBackupItem* item = list_.Add();
  // With no file name, loading reads nothing and keeps the item already in memory.
  list_.LoadFromIni();
  EXPECT_EQ(list_.Count(), 1);
  list_.AppendToIni(item);
  // Appending without a file name assigns no number.
  EXPECT_EQ(item->Id, 0);
  list_.RemoveItem(item);
  // Removal still works in memory without a file name.
  EXPECT_EQ(list_.Count(), 0);
}

}  // namespace
