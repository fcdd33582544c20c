/*
 * Exercises the base classes one group at a time: an in-memory ini field and a colour list saved
 * into it, subject items, the sort comparer, profiles and their lists and templates, and the
 * manager's text log, running flags and ini hooks. Each test builds its own objects. Where a
 * user-error callback is set, it collects the texts into a local list so the test can check them.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "IniFile.h"
#include "PellBaseClasses.h"
#include "PellExceptions.h"
#include "TestEnv.h"

TEST(IniField, ParseAndWrite) {
  TPellIniField ini;
  // Keys before any section are dropped, comment and blank lines are kept, and section and key
  // names are matched without regard to case.
  ini.LoadFromText("lost=1\r\n[Colors]\r\nCount=2\r\n; note\r\n\r\n[colors]\r\nCount=9\r\n");
  EXPECT_EQ(ini.ReadInteger("COLORS", "count", 0), 2);  // the first of two equal names
  EXPECT_EQ(ini.ReadString("Colors", "lost", "d"), "d");
  // The saved text has CR LF line ends and no longer holds the key that stood before the first
  // section.
  EXPECT_EQ(ini.SaveToText(), "[Colors]\r\nCount=2\r\n; note\r\n\r\n[colors]\r\nCount=9\r\n");

  ini.Clear();
  ini.WriteString("S", "Flag", "true");
  EXPECT_FALSE(ini.ReadBool("S", "Flag", true));  // only "1" is true
  EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
  ini.WriteBool("S", "Flag", true);
  EXPECT_TRUE(ini.ReadBool("s", "flag", false));
  // Writing a value that differs from the default stores it.
  ini.WriteStringDef("S", "K", "v", "d");
  EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
  // Writing the default value removes the key, so the read below falls back to its own default.
  ini.WriteStringDef("S", "K", "d", "d");
  EXPECT_EQ(ini.ReadString("S", "K", "gone"), "gone");
  // Deleting the only section, named here in another case, leaves an empty text.
  ini.DeleteSection("s");
  EXPECT_EQ(ini.SaveToText(), "");
}

TEST(IniField, ColorListRoundTrip) {
  TPellColorList list;
  for (int i = 0; i < 2; ++i) {
    // The item from DoCreateItem is added, and the result of Add is cast back to the colour item
    // type.
    auto* item = static_cast<TPellColorItem*>(list.Add(list.DoCreateItem()));
    item->Color = 0xFF0000 + i;
    item->Description = QStringLiteral("Barva %1").arg(i);
    item->ID = 10 + i;
  }
  TPellIniField ini;
  // The last argument also stores IDs. The section is read back below under a lower-case name.
  list.SaveDatasetIni(ini, "Col", true);
  TPellColorList back;
  back.LoadDatasetIni(ini, "col", true);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(1)->Color, 0xFF0001);
  EXPECT_EQ(back.GetItem(1)->Description, "Barva 1");
  EXPECT_EQ(back.GetItem(1)->ID, 11);
  // Loaded without IDs, item 0 takes its ID from its colour, 0xFF0000.
  back.LoadDatasetIni(ini, "Col", false);
  EXPECT_EQ(back.GetItem(0)->ID, 0xFF0000);  // without IDs the colour is the ID

  TPellColorList empty;
  empty.SaveDatasetIni(ini, "Col", true);
  // An empty list still writes its section with Count=0, and the keys of the two items saved
  // before are gone.
  EXPECT_EQ(ini.SaveToText(), "[Col]\r\nCount=0\r\n");

  TPellColorList copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(0)->Description, "Barva 0");
}

TEST(Items, SubjectItems) {
  TNamedSubjectItem a, b;
  a.SetKey(1, 2);
  a.SetDescription("Firma");
  b.Assign(a);
  EXPECT_EQ(b.SiteNum, 1);
  EXPECT_EQ(b.RecordNum, 2);
  EXPECT_EQ(b.GetSortString(), "Firma");
  b.Clear();
  EXPECT_EQ(b.SiteNum, 0);
  EXPECT_EQ(b.Name, "");
}

TEST(SortObject, Directions) {
  TSortObject s;
  EXPECT_EQ(s.CompareStrings("", "a", true), 1);
  EXPECT_EQ(s.CompareStrings("a", "", true), -1);
  EXPECT_EQ(s.CompareStrings("chalupa", "Hora", false), 1);  // Czech: CH after H
  EXPECT_EQ(s.CompareStrings("čáp", "Cibulka", false), 1);
  // The text comparison ignores case.
  EXPECT_EQ(s.CompareStrings("ABC", "abc", false), 0);
  EXPECT_EQ(s.CompareFloats(2, 1), 1);
  s.Ascending = false;
  EXPECT_EQ(s.CompareStrings("", "a", true), 1);  // empty texts stay last
  EXPECT_EQ(s.CompareStrings("a", "", true), -1);
  // Descending reverses comparisons between non-empty texts and between floats.
  EXPECT_EQ(s.CompareStrings("a", "b", false), 1);
  EXPECT_EQ(s.CompareFloats(2, 1), -1);
  // Equality stays 0 in either direction.
  EXPECT_EQ(s.ApplyDirection(0), 0);
}

TEST(Profiles, PathsAliasesAndVersion) {
  TPellBaseProfil p;
  QStringList errors;
  p.SetOnUserError([&](const QString& t) { errors << t; });
  p.SetProfilPath("DIRECT://\\/srv/profiles/Praha/");
  EXPECT_EQ(p.Alias, "Praha");
  p.Alias = "Changed";
  p.SetProfilPath("DIRECT://\\/srv/profiles/Praha/");  // same path: alias untouched
  EXPECT_EQ(p.Alias, "Changed");
  // SetProfil also leaves an alias that is already set alone.
  p.SetProfil(3, "Praha", "X:\\Y");
  EXPECT_EQ(p.Alias, "Changed");
  p.Alias.clear();
  // With the alias cleared, IniAlias takes the last folder of the path X:\Y, giving Y.
  p.IniAlias();
  EXPECT_EQ(p.Alias, "Y");

  p.Name = "Praha";
  p.Version = 5000;
  // Version 5000 is below the required 5100. With false, nothing reaches the error callback; with
  // true, one text naming the profile and both versions does.
  EXPECT_FALSE(p.CheckVersion(false));
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_FALSE(p.CheckVersion(true));
  EXPECT_EQ(errors, QStringList{QStringLiteral("Neplatná verze profilu Praha (5000). Požadovaná verze je 5100.")});
  p.Version = 5100;
  EXPECT_TRUE(p.CheckVersion(true));

  p.Clear();
  EXPECT_EQ(p.ProfilNum, 0);
  EXPECT_EQ(p.Alias, "Y");  // Clear keeps the alias
}

// A hidden (system) profile is one whose alias starts with "$"; nothing else hides one.
TEST(Profiles, HiddenAlias) {
  const struct {
    const char* alias;
    bool hidden;
  } cases[] = {
      {"$System", true}, {"$", true},        {"$$x", true},      {"Praha", false},
      {"Pra$ha", false}, {"Praha$", false}, {" $Praha", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TPellBaseProfil::IsHiddenAlias(QString::fromUtf8(c.alias)), c.hidden) << c.alias;
}

TEST(Profiles, ListsAndTemplates) {
  TPellBaseProfilList list;
  // CreateProfil makes a profile that is not added to the list.
  auto loose = list.CreateProfil();
  EXPECT_EQ(list.Count(), 0);
  TPellBaseProfil* a = list.AddProfil();
  a->ProfilNum = 7;
  a->Alias = "BRNO";
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ProfilByProfilNum(7), a);
  // Lookup by alias ignores case.
  EXPECT_EQ(list.ProfilByAlias("brno"), a);
  EXPECT_EQ(list.ProfilByProfilNum(8), nullptr);
  TPellBaseProfilList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetItem(0)->Alias, "BRNO");
  list.RemoveProfil(a);
  EXPECT_EQ(list.Count(), 0);

  TPellBaseManager manager;
  QStringList errors;
  manager.SetOnUserError([&](const QString& t) { errors << t; });
  // The template list is built on this manager, and its templates hand that manager back.
  TPellBaseTemplateList templates(manager);
  TPellBaseTemplate* t = templates.AddTemplate("Export Brno");
  EXPECT_EQ(&t->Manager(), &manager);
  EXPECT_EQ(templates.FindTemplate("export brno"), t);
  TPellBaseProfil profil;
  // InitProfil ties the profile to the template's manager, so the profile's user errors reach the
  // manager's callback.
  t->InitProfil(&profil);
  profil.DoUserError("chyba");
  EXPECT_EQ(errors, QStringList{"chyba"});
  EXPECT_EQ(profil.Manager(), &manager);
}

TEST(Manager, TextLogAndSettings) {
  TestEnv env;
  TPellBaseManager m;
  m.WriteLog("nothing happens");  // no log file
  m.LogFileName = env.path("tool.log");
  m.WriteLog(QStringLiteral("Začátek"));
  m.WriteLog("");
  QFile f(m.LogFileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The first 21 bytes are the time stamp and two blanks, checked as Latin-1 text.
  const QByteArray bytes = f.readAll();
  // "dd.mm.yyyy hh:mm:ss", two blanks, the text in CP1250, CR LF; then an empty line.
  EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  $")
                  .match(QString::fromLatin1(bytes.left(21)))
                  .hasMatch())
      << bytes.toHex().constData();
  // The CP1250 form of the text is followed by CR LF, and the empty second message still writes a
  // line of its own.
  EXPECT_EQ(bytes.mid(21), QByteArray("Za\xE8\xE1tek\r\n\r\n"));

  m.LogFileName = env.path("missing/dir/tool.log");
  // A log file in a folder that does not exist raises EInOutError instead of being skipped.
  EXPECT_THROW(m.WriteLog("x"), EInOutError);

  m.BeforeExecute();
  // Abort only sets Aborted; Running stays true until AfterExecute.
  m.Abort();
  EXPECT_TRUE(m.Running);
  EXPECT_TRUE(m.Aborted);
  m.AfterExecute();
  EXPECT_FALSE(m.Running);
  m.BeforeExecute();
  // A new BeforeExecute clears the earlier abort.
  EXPECT_FALSE(m.Aborted);

  // The subclass moves one value through the two ini hooks, so loading and saving can be seen from
  // outside.
  struct IniManager : TPellBaseManager {
    void DoSaveToIni(TIniFile& ini) override { ini.WriteString("MAIN", "Key", value); }
    void DoLoadFromIni(TIniFile& ini) override { value = ini.ReadString("MAIN", "Key", ""); }
    QString value;
  } im;
  im.LoadFromIni();  // no file name: nothing
  im.IniFileName = env.path("tool.ini");
  im.LoadFromIni();
  EXPECT_FALSE(QFileInfo::exists(im.IniFileName));  // loading writes nothing
  im.value = "v";
  // Saving creates the file that the next load reads the value back from.
  im.SaveToIni();
  im.value.clear();
  im.LoadFromIni();
  EXPECT_EQ(im.value, "v");
}
