#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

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
           "[main]\r\n"
           "Name=second\r\n"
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
