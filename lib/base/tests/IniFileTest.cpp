#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include "Cp1250.h"
#include "FaultyFileSystem.h"
#include "IniFile.h"
#include "PellExceptions.h"
#include "TestEnv.h"

namespace {

QByteArray readAll(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

// A change that cannot be written (the disk fills at its one write) raises and
// leaves the file as it was, without a half-written copy beside it.
TEST(IniFile, AFailedWriteKeepsTheFile) {
  TestEnv env;
  QDir().mkpath(env.path("home"));
  const QString name = env.path("home/Kestrel.ini");
  writeAll(name, "[Main]\r\nA=1\r\n");
  TIniFile ini(name);
  {
    TFaultyFileSystem faults;
    faults.FailWrite(1);
    EXPECT_THROW(ini.WriteString("Main", "A", "2"), EIniFileException);
    EXPECT_EQ(faults.Writes(), 1);
  }
  EXPECT_EQ(readAll(name), "[Main]\r\nA=1\r\n");
  EXPECT_EQ(QDir(env.path("home")).entryList(QDir::Files | QDir::Hidden), QStringList{"Kestrel.ini"});
  ini.WriteString("Main", "A", "2");
  EXPECT_EQ(TIniFile(name).ReadString("Main", "A", ""), "2");
}

TEST(IniFile, ReadsWithWindowsSemantics) {
  TestEnv env;
  const QString name = env.path("a.ini");
  writeAll(name,
           "; comment\r\n"
           "[Main]\r\n"
           "  Name =  \"  quoted \"  \r\n"
           "Single='x'\r\n"
           "Count=12\r\n"
           "Bad=12a\r\n"
           "Flag=2\r\n"
           "Mesto=\xC8" "esk\xE9 Bud\xECjovice\r\n"
           "noequals\r\n"
           "[Other]\n"
           "K=v\n");
  TIniFile ini(name);
  const struct {
    const char* section;
    const char* key;
    QString value;
  } cases[] = {
      {"MAIN", "name", "  quoted "},
      {"main", "SINGLE", "x"},
      {"Main", "Mesto", QStringLiteral("České Budějovice")},
      {"Other", "k", "v"},
      {"Main", "missing", "def"},
      {"Nope", "Name", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.value) << c.section << c.key;
  EXPECT_EQ(ini.ReadInteger("Main", "Count", 0), 12);
  EXPECT_EQ(ini.ReadInteger("Main", "Bad", -1), -1);
  EXPECT_TRUE(ini.ReadBool("Main", "Flag", false));
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Main", "Other"}));
  EXPECT_EQ(ini.ReadSection("Main"), (QStringList{"Name", "Single", "Count", "Bad", "Flag", "Mesto"}));
  EXPECT_TRUE(ini.ValueExists("OTHER", "K"));
}

TEST(IniFile, WritesInPlaceWithCrLfAndCp1250) {
  TestEnv env;
  const QString name = env.path("b.ini");
  writeAll(name, "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
  {
    TIniFile ini(name);
    ini.WriteString("a", "X", QStringLiteral("Čáp"));
    ini.WriteInteger("A", "new", 5);
    ini.WriteBool("C", "flag", true);
    ini.DeleteKey("B", "z");
  }
  EXPECT_EQ(readAll(name), QByteArray("[A]\r\nX=\xC8\xE1p\r\ny=2\r\nnew=5\r\n\r\n[B]\r\n[C]\r\nflag=1\r\n"));
  TIniFile again(name);
  EXPECT_EQ(again.ReadString("A", "x", ""), QStringLiteral("Čáp"));
  again.EraseSection("a");
  EXPECT_FALSE(again.SectionExists("A"));
  EXPECT_EQ(TIniFile(name).ReadSections(), (QStringList{"B", "C"}));
}

TEST(IniFile, MissingFileReadsEmptyAndWriteFailureIsVisible) {
  TestEnv env;
  TIniFile missing(env.path("none/x.ini"));
  EXPECT_EQ(missing.ReadString("A", "b", "d"), "d");
  EXPECT_FALSE(QFileInfo::exists(env.path("none/x.ini")));
  EXPECT_THROW(missing.WriteString("A", "b", "c"), EIniFileException);
}

TEST(IniFile, SecretsAreWrittenPrivate) {
  TestEnv env;
  TIniFile ini(env.path("secret.ini"), true);
  ini.WriteString("Mail", "Password", "ABCD");
  EXPECT_EQ(QFileInfo(env.path("secret.ini")).permissions() & 0x0077, 0);
}

// Every settings file names servers, mailboxes or programs to run: a new one is its
// writer's alone under any umask; one that was given another mode keeps it.
TEST(IniFile, NewFilesArePrivateWhateverTheUmask) {
  TestEnv env;
  QDir().mkpath(env.path("home"));
  for (const mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    const QString name = env.path("home/ServHistory.ini");
    QFile::remove(name);
    const mode_t old = umask(mask);
    TIniFile(name).WriteString("Email", "1", "a@b.cz");
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(chmod(QFile::encodeName(name).constData(), 0640), 0);
    TIniFile(name).WriteString("Email", "2", "c@d.cz");
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(IniFile, BatchedUpdateWritesOnce) {
  TestEnv env;
  TIniFile ini(env.path("c.ini"));
  ini.BeginUpdate();
  ini.WriteString("S", "a", "1");
  EXPECT_FALSE(QFileInfo::exists(env.path("c.ini")));
  ini.WriteString("S", "b", "2");
  ini.EndUpdate();
  EXPECT_EQ(readAll(env.path("c.ini")), QByteArray("[S]\r\na=1\r\nb=2\r\n"));
}

// Outside text (template names and fields, typed values) never adds a key or a
// section: what could not read back as written is refused and nothing changes.
TEST(IniFile, WriterRefusesWhatWouldNotReadBack) {
  TestEnv env;
  const QString name = env.path("t.ini");
  TIniFile ini(name);
  ini.WriteString("Brno", "FileName", "a.xpk");
  const QByteArray before = readAll(name);
  struct Case {
    QString section;
    QString key;
    QString value;
  } refused[] = {
      {"Brno", "FileName", "x\r\n[MAIN]\r\nAutoStart=1"},
      {"Brno", "FileName", QStringLiteral("x\0y")},  // the reader refuses a file with a zero byte
      {QStringLiteral("Br\0no"), "a", "1"},
      {"Brno", QStringLiteral("a\0"), "1"},
      {"Brno", "FileName", "x\rY=1"},
      {"Brno", "FileName", "x\nY=1"},
      {"Brno]\r\n[MAIN", "a", "1"},
      {"Br]no", "a", "1"},
      {"Brno\n", "a", "1"},
      {"Brno", "a\r\nb", "1"},
      {"Brno", "a=b", "1"},
      {"Brno", ";a", "1"},
      {"Brno", " [a", "b]"},
      {"Brno", "  ", "1"},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException)
        << c.section.toStdString() << "|" << c.key.toStdString();
    EXPECT_FALSE(TIniFile::WriteRefusal(c.section, c.key, c.value).isEmpty());
  }
  EXPECT_EQ(readAll(name), before);
  EXPECT_EQ(TIniFile(name).ReadSections(), QStringList{"Brno"});

  // Whatever else is accepted reads back as written.
  const QString odd = QStringLiteral("a=b;c [d] \"e\" \t#");
  ini.WriteString("[x", "k;[", odd);
  ini.WriteString("a;b=c", "v", "1");
  TIniFile again(name);
  EXPECT_EQ(again.ReadString("[x", "k;[", ""), odd);
  EXPECT_EQ(again.ReadString("a;b=c", "v", ""), "1");
  EXPECT_EQ(again.ReadString("Brno", "FileName", ""), "a.xpk");
}

// A file edited in UTF-8 (with or without the byte-order mark) reads as the same
// text as its CP1250 form and is written back in CP1250; text CP1250 happens to
// share with UTF-8 (plain ASCII) is unchanged.
TEST(IniFile, RecognisesUtf8AndWritesCp1250Back) {
  TestEnv env;
  const QByteArray cp1250 = "[\xDA\xE8" "et]\r\nM\xEC" "sto=\xC8" "esk\xE9 Bud\xECjovice\r\n";
  const QByteArray utf8 = QStringLiteral("[Účet]\r\nMěsto=České Budějovice\r\n").toUtf8();
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {{"cp1250", cp1250}, {"utf8", utf8}, {"utf8bom", "\xEF\xBB\xBF" + utf8}};
  for (const auto& c : cases) {
    const QString name = env.path(QString::fromLatin1(c.name) + ".ini");
    writeAll(name, c.bytes);
    TIniFile ini(name);
    EXPECT_TRUE(ini.ReadError().isEmpty()) << c.name;
    EXPECT_EQ(ini.ReadString(QStringLiteral("účet"), QStringLiteral("MĚSTO"), ""), QStringLiteral("České Budějovice"))
        << c.name;
    ini.WriteString("Jiná", "K", "v");
    EXPECT_EQ(readAll(name), cp1250 + "[Jin\xE1]\r\nK=v\r\n") << c.name;
  }
}

// A file that exists but is not usable reads as empty and says which file and why;
// a missing file is no error (it is made on the first write).
TEST(IniFile, UnusableFileNamesItsReason) {
  TestEnv env;
  writeAll(env.path("binary.ini"), QByteArray("[MAIN]\r\nA=1\r\n\0\x01\x02", 17));
  writeAll(env.path("nosection.ini"), "toto neni soubor nastaveni\r\nA=1\r\n");
  writeAll(env.path("comments.ini"), "; jen komentar\r\n\r\n");
  writeAll(env.path("twice.ini"), "[MAIN]\r\nA=1\r\n[1]\r\nB=2\r\n[main]\r\nA=3\r\n");
  QDir().mkpath(env.path("folder.ini"));
  // A pipe is refused at once, never waited on; a huge (sparse) file is not read.
  ASSERT_EQ(::mkfifo(QFile::encodeName(env.path("pipe.ini")).constData(), 0600), 0);
  {
    QFile huge(env.path("huge.ini"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(3) << 30));
  }
  const struct {
    const char* name;
    const char* reason;  // empty: no error
  } cases[] = {{"binary.ini", "binární data"},
               {"nosection.ini", "žádnou sekci"},
               {"folder.ini", "nelze číst"},
               {"pipe.ini", "není to obyčejný soubor"},
               {"huge.ini", "je větší než 16777216 bajtů"},
               {"twice.ini", "poškozený: sekce [main] je v něm dvakrát"},
               {"comments.ini", ""},
               {"missing.ini", ""}};
  for (const auto& c : cases) {
    const TIniFile ini(env.path(c.name));
    const QString reason = QString::fromUtf8(c.reason);
    if (reason.isEmpty()) {
      EXPECT_TRUE(ini.ReadError().isEmpty()) << c.name << ini.ReadError().toStdString();
      continue;
    }
    EXPECT_TRUE(ini.ReadError().contains(env.path(c.name))) << c.name << ini.ReadError().toStdString();
    EXPECT_TRUE(ini.ReadError().contains(reason)) << c.name << ini.ReadError().toStdString();
    EXPECT_TRUE(ini.ReadSections().isEmpty()) << c.name;
  }
}

TEST(IniFile, TwoWritersOfOneFileKeepEachOthersChanges) {
  // The planner window and its service each hold the file open; neither may undo
  // what the other wrote after it read the file.
  TestEnv env;
  const QString name = env.path("shared.ini");
  TIniFile window(name);
  TIniFile service(name);
  window.WriteString("1", "Description", "edited");
  service.WriteString("2", "LastResult", "0");
  service.BeginUpdate();  // a read-modify-write sees the file as it is now
  EXPECT_EQ(service.ReadString("1", "Description", ""), "edited");
  service.EraseSection("2");
  service.WriteInteger("2", "LastResult", 9);
  service.EndUpdate();
  window.DeleteKey("1", "Missing");
  EXPECT_EQ(readAll(name), QByteArray("[1]\r\nDescription=edited\r\n[2]\r\nLastResult=9\r\n"));
}

TEST(IniFile, DatesAndTimesInTheFixedForm) {
  TestEnv env;
  TIniFile ini(env.path("d.ini"));
  const TDateTime day = PellDateTime::encodeDate(2024, 2, 29);
  const TDateTime time = PellDateTime::encodeTime(8, 5, 0);
  ini.WriteDate("S", "Date", day + time);
  ini.WriteTime("S", "Time", time);
  ini.WriteTime("S", "Midnight", 0);
  EXPECT_EQ(readAll(env.path("d.ini")), QByteArray("[S]\r\nDate=29.2.2024\r\nTime=8:05:00\r\nMidnight=0:00:00\r\n"));
  TIniFile back(env.path("d.ini"));
  EXPECT_EQ(back.ReadDate("S", "Date", -1), day);
  EXPECT_NEAR(back.ReadTime("S", "Time", -1), time, 1e-9);
  EXPECT_EQ(back.ReadTime("S", "Midnight", -1), 0);
  EXPECT_EQ(back.ReadTime("S", "Date", -1), -1);  // a date is no time
  EXPECT_EQ(back.ReadDate("S", "Missing", -1), -1);
}

TEST(IniFile, UpdateOfOneFileLetsTheSameThreadWriteAnotherOfItsFolder) {
  // The lock is the folder's: a nested write from the holder must not wait for itself.
  TestEnv env;
  TIniFile settings(env.path("Heron.ini"));
  settings.BeginUpdate();
  settings.WriteString("A", "k", "1");
  TIniFile(env.path("ServHistory.ini")).WriteString("Email", "0", "a@b.cz");
  settings.EndUpdate();
  EXPECT_EQ(TIniFile(env.path("Heron.ini")).ReadString("A", "k", ""), "1");
  EXPECT_EQ(TIniFile(env.path("ServHistory.ini")).ReadString("Email", "0", ""), "a@b.cz");
}

// Lookups go through an index of case-folded names: a name is found exactly when
// it compares equal without case, also for letters outside Latin-1 and beyond the
// BMP, and reads see the lines the file order gives them (the first block of a
// section name, the first line of a key), also after writes inside an update.
TEST(IniFile, LookupFollowsCaseInsensitiveCompareAndWrites) {
  TestEnv env;
  const QString name = env.path("fold.ini");
  const QStringList stored = {QStringLiteral("Čáp"), QStringLiteral("ΣΟΦΙΑ"), QStringLiteral("ß"),
                              QStringLiteral("ı"), QStringLiteral("𐐀x"), QStringLiteral("Ǆ")};
  const QStringList asked = {QStringLiteral("čÁP"), QStringLiteral("σοφια"), QStringLiteral("σοφιας"),
                             QStringLiteral("SS"), QStringLiteral("I"), QStringLiteral("𐐨X"),
                             QStringLiteral("ǅ"), QStringLiteral("ǆ"), QStringLiteral("ς")};
  // A file in UTF-8: CP1250, in which the system writes, does not hold every letter.
  QString text;
  for (const QString& s : stored) text += "[" + s + "]\r\n" + s + "=" + s + "\r\n";
  writeAll(name, "\xEF\xBB\xBF" + text.toUtf8());
  TIniFile ini(name);
  ASSERT_TRUE(ini.ReadError().isEmpty()) << ini.ReadError().toStdString();
  for (const QString& s : stored) {
    for (const QString& a : asked) {
      const bool same = s.compare(a, Qt::CaseInsensitive) == 0;
      EXPECT_EQ(ini.SectionExists(a), stored.contains(a, Qt::CaseInsensitive)) << a.toStdString();
      EXPECT_EQ(ini.ReadString(s, a, "-") == s, same) << s.toStdString() << " " << a.toStdString();
    }
  }

  writeAll(name, "[A]\r\nk=1\r\nk=2\r\n\r\n[B]\r\nm=1\r\n");
  TIniFile dup(name);
  EXPECT_EQ(dup.ReadString("a", "K", ""), "1");
  dup.BeginUpdate();
  for (int i = 0; i < 50; ++i) dup.WriteInteger("A", QStringLiteral("n%1").arg(i), i);
  dup.WriteString("B", "m", "2");
  dup.WriteString("C", "c", "3");
  dup.WriteString("b", "later", "4");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(dup.ReadInteger("a", QStringLiteral("N%1").arg(i), -1), i);
  EXPECT_EQ(dup.ReadString("B", "M", ""), "2");
  EXPECT_EQ(dup.ReadString("B", "later", ""), "4");
  EXPECT_EQ(dup.ReadString("c", "C", ""), "3");
  dup.DeleteKey("A", "k");
  EXPECT_EQ(dup.ReadString("A", "k", ""), "2");
  dup.EraseSection("b");
  EXPECT_EQ(dup.ReadString("C", "c", ""), "3");
  dup.EndUpdate();
  EXPECT_EQ(TIniFile(name).ReadSections(), (QStringList{"A", "C"}));
  EXPECT_EQ(TIniFile(name).ReadString("A", "n49", ""), "49");
}

// What could not be read is never written over: every write, alone or in an update,
// raises and leaves the file as it was.
TEST(IniFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  TestEnv env;
  const QString name = env.path("damaged.ini");
  for (const QByteArray& damaged : {QByteArray("[MAIN]\r\nA=1\r\n\0\0[2]\r\nB=2\r\n", 25),
                                    QByteArray("[MAIN]\r\nA=1\r\n[2]\r\nB=2\r\n[2]\r\nC=3\r\n")}) {
    writeAll(name, damaged);
    TIniFile ini(name);
    EXPECT_FALSE(ini.ReadError().isEmpty());
    EXPECT_THROW(ini.WriteString("MAIN", "A", "2"), EIniFileException);
    EXPECT_THROW(ini.EraseSection("2"), EIniFileException);
    EXPECT_THROW(TIniUpdate update(ini), EIniFileException);
    EXPECT_EQ(readAll(name), damaged);
    // Mended, the same object writes again: no update was left open.
    writeAll(name, "[MAIN]\r\nA=1\r\n");
    ini.WriteString("MAIN", "A", "2");
    EXPECT_EQ(readAll(name), QByteArray("[MAIN]\r\nA=2\r\n"));
  }
}

// Each file is read in the encoding it was written in: CP1250 whose bytes happen to
// be valid UTF-8 stays CP1250, a byte-order mark before CP1250 bytes is no reason to
// read them as UTF-8. A write changes its own line; every other line keeps its bytes.
TEST(IniFile, ReadsEachFileInItsEncodingAndRewritesOnlyItsOwnLine) {
  TestEnv env;
  const struct {
    const char* name;
    QByteArray bytes;
    const char* section;
    const char* key;
    const char* value;  // UTF-8
    QByteArray kept;    // the bytes a write to [MAIN] leaves before that section
  } cases[] = {
      {"cp1250 that is valid utf-8", "[1]\r\nDescription=Z\xD8\x8A\r\n[MAIN]\r\nA=1\r\n", "1", "Description", "ZŘŠ",
       "[1]\r\nDescription=Z\xD8\x8A\r\n"},
      {"byte-order mark before cp1250", "\xEF\xBB\xBF[Brno]\r\nName=Brno \xE8\xE1st\r\n[MAIN]\r\nA=1\r\n", "Brno",
       "Name", "Brno část", "[Brno]\r\nName=Brno \xE8\xE1st\r\n"},
      {"utf-8 without a mark", "[Brno]\r\nName=Brno \xC4\x8D\xC3\xA1st\r\n[MAIN]\r\nA=1\r\n", "Brno", "Name",
       "Brno část", "[Brno]\r\nName=Brno \xE8\xE1st\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = env.path("enc.ini");
    writeAll(name, c.bytes);
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString(c.section, c.key, ""), QString::fromUtf8(c.value));
    ini.WriteString("MAIN", "A", "2");
    EXPECT_EQ(readAll(name), c.kept + "[MAIN]\r\nA=2\r\n");
    EXPECT_EQ(TIniFile(name).ReadString(c.section, c.key, ""), QString::fromUtf8(c.value));
  }
}

// A file written in UTF-8 with one byte that is no UTF-8 reads as CP1250, as
// before, but says so with the file and the line of that byte; files in one
// encoding throughout, and CP1250 whose bytes happen to form a UTF-8 letter of
// another script, read without a word.
TEST(IniFile, WarnsOfAUtf8FileWithOneBrokenByte) {
  TestEnv env;
  const QByteArray utf8 = QStringLiteral("[MAIN]\r\nA=příliš\r\n").toUtf8();
  // "příliš" in UTF-8 read as CP1250, as such a file has always been read.
  const QString misread = Cp1250::decode(QStringLiteral("příliš").toUtf8());
  ASSERT_EQ(misread, QStringLiteral("pĹ™Ă\u00ADliĹˇ"));
  const struct {
    const char* name;
    QByteArray bytes;
    int line;           // 0: no warning
    QString value;      // A as read
  } cases[] = {
      {"utf-8, a broken byte on line 3", utf8 + "; \xFF\r\nB=1\r\n", 3, misread},
      {"utf-8, the byte in the value", QByteArray("[MAIN]\r\nA=") + QStringLiteral("příliš").toUtf8() + "\xFF\r\n", 2,
       misread + QStringLiteral("˙")},
      {"utf-8 with a mark, a broken byte", "\xEF\xBB\xBF" + utf8 + "C=\xE8\r\n", 3, misread},
      {"utf-8", utf8, 0, QStringLiteral("příliš")},
      {"cp1250", "[MAIN]\r\nA=p\xF8\xEDli\x9A\r\n", 0, QStringLiteral("příliš")},
      {"cp1250 with a utf-8 letter of another script", "[MAIN]\r\nA=p\xF8\xEDli\x9A\r\nB=\xDA\x9E" "as\r\n", 0, QStringLiteral("příliš")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = env.path("nastaveni.ini");
    writeAll(name, c.bytes);
    TIniFile ini(name);
    EXPECT_TRUE(ini.ReadError().isEmpty()) << ini.ReadError().toStdString();
    EXPECT_EQ(ini.ReadString("MAIN", "A", ""), c.value);
    if (c.line == 0) {
      EXPECT_TRUE(ini.ReadWarning().isEmpty()) << ini.ReadWarning().toStdString();
      continue;
    }
    EXPECT_TRUE(ini.ReadWarning().contains(name)) << ini.ReadWarning().toStdString();
    EXPECT_TRUE(ini.ReadWarning().contains(QStringLiteral("UTF-8, ale na řádku %1 ").arg(c.line))) << ini.ReadWarning().toStdString();
  }
}

// What CP1250 cannot hold is refused, never written as "?": a value of the write, a
// line of a UTF-8 file that the rewrite would have to convert, and text whose CP1250
// bytes would read back as other text.
TEST(IniFile, WhatCp1250CannotHoldIsRefused) {
  TestEnv env;
  const QString name = env.path("t.ini");
  writeAll(name, "[MAIN]\r\nA=1\r\n");
  TIniFile ini(name);
  EXPECT_FALSE(TIniFile::WriteRefusal("MAIN", "A", QStringLiteral("Москва")).isEmpty());
  EXPECT_FALSE(TIniFile::WriteRefusal(QStringLiteral("Ω"), "A", "1").isEmpty());
  EXPECT_THROW(ini.WriteString("MAIN", "A", QStringLiteral("Москва")), EIniFileException);
  EXPECT_THROW(ini.WriteString("MAIN", "A", QStringLiteral("\u00C4\u0161")), EIniFileException);  // C4 9A: "Ě" in UTF-8
  EXPECT_EQ(readAll(name), QByteArray("[MAIN]\r\nA=1\r\n"));

  const QByteArray utf8 = "\xEF\xBB\xBF" + QStringLiteral("; Москва\r\n[MAIN]\r\nA=1\r\n").toUtf8();
  writeAll(name, utf8);
  TIniFile cyrillic(name);
  EXPECT_EQ(cyrillic.ReadString("MAIN", "A", ""), "1");
  try {
    cyrillic.WriteString("MAIN", "A", "2");
    ADD_FAILURE() << "written";
  } catch (const EIniFileException& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("„; Москва“"))) << e.what();
  }
  EXPECT_EQ(readAll(name), utf8);
}

// An update left without Commit (an exception on the way) drops its changes and the
// lock, and its destructor never raises; Commit raises when the write fails.
TEST(IniFile, AnUpdateWithoutCommitLeavesTheFileAsItWas) {
  TestEnv env;
  const QString name = env.path("a.ini");
  writeAll(name, "[MAIN]\r\nA=1\r\n");
  TIniFile ini(name);
  try {
    TIniUpdate update(ini);
    ini.WriteString("MAIN", "A", "2");
    ini.WriteString("MAIN", "B\nC", "x");  // refused: the update ends unwritten
    FAIL();
  } catch (const EIniFileException&) {
  }
  EXPECT_EQ(ini.ReadString("MAIN", "A", ""), "1");
  EXPECT_EQ(readAll(name), QByteArray("[MAIN]\r\nA=1\r\n"));
  ini.WriteString("MAIN", "A", "3");  // no lock left held, nothing pending
  EXPECT_EQ(TIniFile(name).ReadString("MAIN", "A", ""), "3");

  // A write that fails at the commit: raises from Commit, not from a destructor.
  TIniUpdate update(ini);
  ini.WriteString("MAIN", "A", "4");
  ASSERT_TRUE(QFile::remove(name));
  ASSERT_TRUE(QDir().mkdir(name));  // a folder in the file's place: the rename fails
  EXPECT_THROW(update.Commit(), EIniFileException);
  QDir().rmdir(name);
}
