// The upgrade wizard: the add-set choice and command line as tables, the way
// through the pages with a mapped old profile, the button rules, the alias
// typed with accents, a whole conversion from the window, and the layout.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include "OspreyLayoutCheck.h"
#include "CurlewForm.h"
#include "IniFile.h"
#include "OldProfileFixture.h"
#include "PellDialogs.h"
#include "Registry.h"
#include "ToolRunFixture.h"
#include "VisualTestApp.h"

namespace {

TEST(CurlewWindowRules, FindAddSetItem) {
  const QStringList items{"Poznámka", "ICO dodavatele", "IČO", "DIČ firmy"};
  const struct {
    QStringList items;
    const char* text;
    int index;
  } cases[] = {
      {items, "ičo", 2},                      // equal, without case
      {{"Poznámka", "ICO dodavatele"}, "IČO", 1},  // begins with it without accents
      {items, "DIČ", 3},                      // begins with it
      {items, "Telefon", -1},
      {{}, "IČO", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindAddSetItem(c.items, c.text), c.index) << c.text;
}

TEST(CurlewWindowRules, CommandLine) {
  const struct {
    QStringList arguments;
    int type;
    const char* name;
  } cases[] = {
      {{}, -1, ""},
      {{"/PROTOCOL=2", "/SERVERNAME=Pellane@srv"}, 2, "Pellane@srv"},
      {{"/protocol:x", "/DEBUG"}, 0, ""},
  };
  for (const auto& c : cases) {
    qint32 type = -1;
    QString name;
    ReadCurlewCommandLine(c.arguments, type, name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(name, c.name);
  }
}

class CurlewForm : public ::testing::Test {
 protected:
  void SetUp() override {
    visualApp();
    ASSERT_TRUE(root.isValid());
    privateToolFolders(root);
    home = root.filePath("pellane_home");
    CopyProgramFiles(home, {"TessaryScript.qsf", "TessaryData.qsf"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(UseLocalServerOf(TestEngine::SQLite));
    // The previous version: its list names the old profile, which was used last.
    MakeOldProfile(root.filePath("old/UCETNI"));
    WriteOldServers(home + "/OldServers.ini", {"UCETNI=" + root.filePath("old/UCETNI")});
    QDir().mkpath(root.filePath("t4/bin"));
    TRegistry user(TRegRoot::HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\4.0\\Server"), true));
    user.WriteString("ProgramPath", root.filePath("t4/bin/Tessary.exe"));
    TIniFile list(root.filePath("t4/Tessary4_FF.ini"));
    list.WriteInteger("PROFILES", "Count", 1);
    list.WriteInteger("PROFILES", "CP_1", 12);
    list.WriteString("PROFILES", "Name_1", "Účetní");
    list.WriteString("PROFILES", "Path_1", "LOCAL://Lokální server\\UCETNI");
    list.WriteInteger("LOCALSET", "LastCP", 12);
  }

  QTemporaryDir root;
  QString home;
  RecordedDialogs dialogs;
};

TEST_F(CurlewForm, TheLastUsedOldProfileIsTakenAndTheWizardConverts) {
  TFM_Upgrade form;
  form.show();
  EXPECT_EQ(form.windowTitle(), "Převod dat z Tessary 4.x na Tessary 5");
  ASSERT_EQ(form.CB_MapProfiles->count(), 1);
  EXPECT_EQ(form.CB_MapProfiles->currentText(), "Účetní");
  EXPECT_EQ(form.LB_SourceProfilName->text(), "Stará firma");
  EXPECT_EQ(form.LB_SourceVersion->text(), "4100");
  form.AC_Next->trigger();
  ASSERT_EQ(form.ActivePage(), form.TS_SourceProfil);
  EXPECT_FALSE(form.BT_PrevFirst->isEnabled());
  EXPECT_TRUE(form.BT_Next->isEnabled());
  form.AC_Next->trigger();
  ASSERT_EQ(form.ActivePage(), form.TS_DestProfil);
  EXPECT_EQ(form.ED_DestAlias->text(), "UCETNI");
  // Typed accents go; the sub-folder follows without blanks.
  form.ED_DestAlias->setText("Účetní data");
  Q_EMIT form.ED_DestAlias->textEdited(form.ED_DestAlias->text());
  EXPECT_EQ(form.ED_DestAlias->text(), "Ucetni data");
  EXPECT_EQ(form.ED_DestAliasDir->text(), "Ucetnidata");
  form.AC_Next->trigger();
  ASSERT_EQ(form.ActivePage(), form.TS_AddSet);
  EXPECT_EQ(dialogs.infos.value(0), "Zkontrolujte nastavení dodatků pro IČO a DIČ");
  // IČO offers the add-sets of type 1 and 20, DIČ those of type 1; both preselected.
  EXPECT_EQ(form.LB_ICO->count(), 2);
  EXPECT_EQ(form.LB_DIC->count(), 1);
  EXPECT_EQ(form.LB_ICO->currentItem()->text(), "IČO firmy");
  EXPECT_TRUE(form.CX_ConvertICO->isChecked());
  // DIČ: no entry begins with the text, yet the conversion is on: the wizard waits for a choice.
  EXPECT_TRUE(form.CX_ConvertDIC->isChecked());
  EXPECT_EQ(form.LB_DIC->currentItem(), nullptr);
  EXPECT_FALSE(form.BT_Next->isEnabled());
  form.LB_DIC->setCurrentRow(0);
  EXPECT_TRUE(form.BT_Next->isEnabled());
  // "IČO firmy" is now chosen for both; deleted after the IČO step it would leave
  // every DIČ empty: the wizard says so and stays.
  form.AC_Next->trigger();
  EXPECT_EQ(form.ActivePage(), form.TS_AddSet);
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith("Dodatek „IČO firmy“ je zvolen pro IČO i pro DIČ.")) << dialogs.errors[0].toStdString();
  // Kept after the IČO step, the same add-set for both is only asked about (the
  // recorder answers No).
  form.CX_DeleteAddSetICO->setChecked(false);
  form.AC_Next->trigger();
  EXPECT_EQ(form.ActivePage(), form.TS_AddSet);
  EXPECT_EQ(dialogs.questions.value(0), "Dodatek „IČO firmy“ je zvolen pro IČO i pro DIČ. Opravdu jej chcete převést do obou polí?");
  dialogs.questions.clear();
  dialogs.errors.clear();
  form.CX_DeleteAddSetICO->setChecked(true);
  form.CX_ConvertDIC->setChecked(false);
  // Converting without a chosen entry holds the wizard.
  form.LB_ICO->setCurrentRow(-1);
  EXPECT_FALSE(form.BT_Next->isEnabled());
  form.CX_ConvertICO->setChecked(false);
  EXPECT_TRUE(form.BT_Next->isEnabled());
  EXPECT_FALSE(form.LB_ICO->isEnabled());
  form.CX_ConvertICO->setChecked(true);
  form.LB_ICO->setCurrentRow(form.LB_ICO->row(form.LB_ICO->findItems("IČO firmy", Qt::MatchExactly).value(0)));
  form.AC_Next->trigger();
  ASSERT_EQ(form.ActivePage(), form.TS_Finish);
  EXPECT_EQ(form.LX_FinishInfo->item(0)->text(), "Vzorový profil: Stará firma");
  EXPECT_EQ(form.LX_FinishInfo->item(4)->text(), "IČO převzít z dodatku: IČO firmy (po převodu dodatek smazat)");
  form.AC_Finish->trigger();
  EXPECT_EQ(form.ExitCode, 0) << dialogs.errors.join('\n').toStdString();
  EXPECT_EQ(dialogs.questions.value(0), "Převod profilu Stará firma byl úspěšně proveden.\rPřejete si převést další profil ?");
  EXPECT_TRUE(QFile::exists(home + "/Profiles/Ucetnidata/profile.db"));
  TRegistry machine(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\Aliases"), false));
  EXPECT_TRUE(machine.ValueExists("Ucetni data"));
}

TEST_F(CurlewForm, TheAddSetFoundFirstIsTheFirstOneShownInItsSortedList) {
  // Two add-sets begin with "IČO"; the one first by key comes last in the sorted list.
  ExecOld(root.filePath("old/UCETNI"), "ADDSET",
          "INSERT INTO ADDSET (ID, CPCM, CM, TYP, DESC, VISIBLE) VALUES (41, 11, 9, 1, 'IČO zahraniční', 1)");
  ExecOld(root.filePath("old/UCETNI"), "ADDSET", "UPDATE ADDSET SET DESC = 'IČO tuzemské' WHERE CM = 1");
  TFM_Upgrade form;
  form.show();
  form.AC_Next->trigger();
  form.AC_Next->trigger();
  form.AC_Next->trigger();
  ASSERT_EQ(form.ActivePage(), form.TS_AddSet);
  ASSERT_EQ(form.LB_ICO->count(), 3);
  EXPECT_EQ(form.LB_ICO->item(0)->text(), "DIČ firmy");
  EXPECT_EQ(form.LB_ICO->item(1)->text(), "IČO tuzemské");
  ASSERT_NE(form.LB_ICO->currentItem(), nullptr);
  EXPECT_EQ(form.LB_ICO->currentItem()->text(), "IČO tuzemské");
  form.close();
}

TEST_F(CurlewForm, AnOldProfileThatCannotBeOpenedHoldsTheWizard) {
  QFile::remove(root.filePath("old/UCETNI/FIRM.ffd"));
  TFM_Upgrade form;
  form.show();
  form.AC_Next->trigger();
  EXPECT_EQ(form.LB_SourceProfilName->text(), "Profil se nepodařilo otevřít !");
  EXPECT_FALSE(form.BT_Next->isEnabled());
  // Browsing takes another path and opens it.
  MakeOldProfile(root.filePath("old/JINY"));
  WriteOldServers(home + "/OldServers.ini", {"JINY=" + root.filePath("old/JINY")});
  form.BrowseDialog = [](QString& path) {
    path = "LOCAL://Lokální server\\JINY";
    return true;
  };
  form.SB_BrowseSourceProfil->click();
  EXPECT_EQ(form.CB_MapProfiles->currentIndex(), -1);
  EXPECT_EQ(form.LB_SourceProfilName->text(), "Stará firma");
  EXPECT_TRUE(form.BT_Next->isEnabled());
}

TEST_F(CurlewForm, PagesKeepTheirLayout) {
  TFM_Upgrade form;
  form.show();
  for (QWidget* page : {form.TS_Welcome, form.TS_SourceProfil, form.TS_DestProfil, form.TS_AddSet, form.TS_Finish}) {
    if (page != form.ActivePage()) form.SetActivePage(page, TFM_LightWizard::pdNone);
    form.LoadActualTabFromObject();
    QCoreApplication::processEvents();
    const QStringList problems = OspreyLayoutCheck::layoutProblems(form.PC_Wizard);
    EXPECT_TRUE(problems.isEmpty()) << page->objectName().toStdString() << ": " << problems.join('\n').toStdString();
  }
}

// Started as cron would, the wizard names a switch it does not know, not its own
// ones, and refuses the command line at once; with its own switches only it ends
// because nobody could use it.
TEST(CurlewProgram, NamesUnknownSwitchesAndEndsWithoutADisplay) {
  QProcess curlew;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  curlew.setProcessEnvironment(env);
  curlew.start(CURLEW_PROGRAM, {"/SERVERNAME=Pellane@localhost", "/protocol=1", "/DEBUG", "/BOGUS"});
  ASSERT_TRUE(curlew.waitForFinished(60000));
  EXPECT_EQ(curlew.exitCode(), 2);
  QString err = QString::fromLocal8Bit(curlew.readAllStandardError());
  EXPECT_TRUE(err.contains("Neznámý přepínač příkazové řádky: /BOGUS")) << err.toStdString();
  EXPECT_EQ(err.count("Neznámý přepínač"), 1) << err.toStdString();

  curlew.start(CURLEW_PROGRAM, {"/SERVERNAME=Pellane@localhost", "/protocol=1", "/DEBUG"});
  ASSERT_TRUE(curlew.waitForFinished(60000));
  EXPECT_EQ(curlew.exitCode(), 9);
  err = QString::fromLocal8Bit(curlew.readAllStandardError());
  EXPECT_TRUE(err.contains("potřebuje displej")) << err.toStdString();
  EXPECT_FALSE(err.contains("Neznámý přepínač")) << err.toStdString();
}

}  // namespace
