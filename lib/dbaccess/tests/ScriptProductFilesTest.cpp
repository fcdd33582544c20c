// The product's script files as the build generates them from schema/.
#include <gtest/gtest.h>

#include "ScriptFiles.h"

namespace {

// Reads from the bin folder under PELL_BUILD_DIR, so a file missing there makes LoadFromFile fail
// the assertion below.
QString productFile(const char* name) { return QStringLiteral(PELL_BUILD_DIR "/bin/") + QLatin1String(name); }

TEST(ScriptProductFilesTest, AllFilesLoadWithDataVersion5100) {
  for (const char* name : {"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf", "TessarySystem.qsf"}) {
    TScriptFile f;
    QStringList errors;
    // Load errors are collected so that a failed assertion prints them next to the file name.
    f.OnError = [&errors](const QString& t) { errors << t; };
    f.FileName = productFile(name);
    ASSERT_TRUE(f.LoadFromFile()) << name << " " << errors.join('\n').toStdString();
    // A file written with major 5 and minor 1 passes a required version of 5100 in the runner's
    // version test, which matches the version expected here.
    EXPECT_EQ(f.GetDataVersion(), 5100) << name;
    EXPECT_GT(f.Sections.Count(), 0) << name;
  }
}

TEST(ScriptProductFilesTest, StartingDataCarriesTheProfileVersion) {
  TScriptFile f;
  f.FileName = productFile("TessaryData.qsf");
  ASSERT_TRUE(f.LoadFromFile());
  QStringList names;
  TScriptDataSection* siteSet = nullptr;
  for (int i = 0; i < f.Sections.Count(); ++i) {
    names << f.Sections.GetItem(i)->Name;
    // dynamic_cast gives null if SITESET is not a data section, and the assertion below then stops
    // the test.
    if (f.Sections.GetItem(i)->Name == "SITESET") siteSet = dynamic_cast<TScriptDataSection*>(f.Sections.GetItem(i));
  }
  // The sections a new empty profile takes from this file.
  for (const char* s : {"ADDSET", "CATEGORY", "CITYZIP", "HOLIDAY", "STATE", "SITESET", "SYNSET", "USERSET"})
    EXPECT_TRUE(names.contains(QLatin1String(s))) << s;
  ASSERT_NE(siteSet, nullptr);
  ASSERT_EQ(siteSet->RecordCount, 1);
  // The single record is loaded first, so that Fields carry its values when VERSION is read.
  siteSet->LoadNextRecord();
  EXPECT_EQ(siteSet->Fields.FieldByName("VERSION")->GetAsInteger(), 5100);
}

}  // namespace
