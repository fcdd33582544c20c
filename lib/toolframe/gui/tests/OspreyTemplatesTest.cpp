/*
 * Tests the template handling of the demo tool window: the template combo, the add, save, rename
 * and delete actions, the question on switching templates, and the settings written on close. Each
 * test builds a Fixture, which writes a private INI with the templates Alfa (Steps=2) and Beta
 * (Steps=5), sets up a ScriptedUser and shows an initialized demo window. The test then scripts
 * the user's names and answers and drives the combo and actions. Results are read back from the
 * combo, from the INI file on disk and from what the ScriptedUser recorded.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "DemoForm.h"
#include "IniFile.h"
#include "OspreyTestSupport.h"
#include "Shortcuts.h"
#include "SpecialFolders.h"

namespace {

// The program name also names the INI file in the private home, as ini() below shows.
const QString kProgram = QStringLiteral("pelltoolframegui_tests");
// The expected step counts below come from here: Alfa has 2 and Beta has 5.
const QString kIni = QStringLiteral("[MAIN]\r\nMinimizeOnExecute=0\r\n[Alfa]\r\nSteps=2\r\n[Beta]\r\nSteps=5\r\n");

// Reads every combo entry, including entry 0, the new-template entry.
QStringList comboItems(const TFM_Osprey& form) {
  QStringList items;
  for (int i = 0; i < form.CB_Template->count(); ++i) items << form.CB_Template->itemText(i);
  return items;
}

// Members are built in declaration order: the application first, then the home with its INI, the
// scripted user and the window. The constructor body runs after all of them.
struct Fixture {
  // Initialize runs only after env has written the INI and the ScriptedUser exists, so the loaded
  // templates and any dialog answers come from them.
  Fixture() : env(kProgram, kIni) {
    form.Initialize({});
    form.show();
    QCoreApplication::processEvents();
  }
  // Opens the tool's INI in the private home anew at each call, so each check reads the file as
  // the form has left it.
  TIniFile ini() const { return TIniFile(env.home(kProgram + ".ini")); }
  QApplication& app = guiApp();  // before any widget
  ToolHome env;
  ScriptedUser user;
  TFM_Demo form;
};

}  // namespace

// Entry 0 is the new-template entry. There, only adding is allowed, and the name proposed to the
// user is the template's GetNewTemplateName.
TEST(OspreyTemplates, NewTemplateEntryEnablesOnlyAdd) {
  Fixture f;
  EXPECT_EQ(comboItems(f.form), (QStringList{OspreyTexts::_rNewPluginTemplate, "Alfa", "Beta"}));
  f.form.CB_Template->setCurrentIndex(0);
  EXPECT_TRUE(f.form.AC_SaveNewTemplate->isEnabled());
  for (QAction* a : {f.form.AC_SaveTemplate, f.form.AC_RenameTemplate, f.form.AC_DelTemplate, f.form.AC_ShortCut})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  f.form.AC_SaveNewTemplate->trigger();
  EXPECT_EQ(f.user.proposed, QStringList{"Nová ukázka"});
}

// The first four names are refused one by one. After each refusal the rejected entry is offered
// again, which is why proposed is compared from its second element: the first proposal is the
// default name. Gama is accepted, becomes the current template and stores the edited Steps of 7.
TEST(OspreyTemplates, AddRefusesReservedAndBadNamesThenStoresTheEditedSettings) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(0);
  f.form.ED_Steps->setValue(7);
  f.user.names = {"main", "A[1]", "Say \"x\"", " Mezera", "Gama"};
  f.form.AC_SaveNewTemplate->trigger();
  ASSERT_EQ(f.user.errors.size(), 4);
  EXPECT_TRUE(f.user.errors[0].contains("MAIN"));
  EXPECT_TRUE(f.user.errors[1].contains("[]"));
  EXPECT_TRUE(f.user.errors[3].contains("mezerou"));
  EXPECT_EQ(f.user.proposed.mid(1), (QStringList{"main", "A[1]", "Say \"x\"", " Mezera"}));  // asked again with the entry
  EXPECT_EQ(f.form.CB_Template->currentText(), "Gama");
  EXPECT_EQ(f.ini().ReadInteger("Gama", "Steps", 0), 7);
  EXPECT_EQ(f.user.infos, QStringList{OspreyTexts::_rInfoTemplateSaved.arg("Gama")});
  // The existing-name check ignores case, so alfa clashes with Alfa.
  f.user.names = {"alfa"};
  f.form.AC_SaveNewTemplate->trigger();
  EXPECT_EQ(f.user.errors.last(), OspreyTexts::_rErrTemplateExists.arg("alfa"));
}

// The spin box is connected to OnControlTemplateChange, so changing it enables Save. After saving,
// the edited copy equals the stored one again.
TEST(OspreyTemplates, SaveIsEnabledOnlyWhenTheEditedCopyDiffers) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(1);  // Alfa
  EXPECT_FALSE(f.form.AC_SaveTemplate->isEnabled());
  f.form.ED_Steps->setValue(9);
  EXPECT_TRUE(f.form.AC_SaveTemplate->isEnabled());
  f.form.AC_SaveTemplate->trigger();
  EXPECT_EQ(f.ini().ReadInteger("Alfa", "Steps", 0), 9);
  EXPECT_FALSE(f.form.AC_SaveTemplate->isEnabled());
}

// No discards the edit: Alfa stays at 2 on disk and Beta's 5 is loaded. Cancel keeps Beta and its
// unsaved 6. Yes writes 6 for Beta before Alfa's 2 is loaded.
TEST(OspreyTemplates, SwitchingAwayFromAChangedTemplateAsks) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(1);  // Alfa
  f.form.ED_Steps->setValue(11);
  f.user.answers = {IDNO};
  f.form.CB_Template->setCurrentIndex(2);  // Beta: the change to Alfa is discarded
  ASSERT_EQ(f.user.questions.size(), 1);
  EXPECT_EQ(f.user.questions[0], OspreyTexts::_rQueryTemplateSave.arg("Alfa"));
  EXPECT_EQ(f.form.ED_Steps->value(), 5);
  EXPECT_EQ(f.ini().ReadInteger("Alfa", "Steps", 0), 2);
  f.form.ED_Steps->setValue(6);
  f.user.answers = {IDCANCEL};
  f.form.CB_Template->setCurrentIndex(1);  // Storno: Beta stays chosen with its change
  EXPECT_EQ(f.user.questionButtons.last(), MB_YESNOCANCEL);
  EXPECT_EQ(f.form.CB_Template->currentText(), "Beta");
  EXPECT_EQ(f.form.ED_Steps->value(), 6);
  f.user.answers = {IDYES};
  f.form.CB_Template->setCurrentIndex(1);  // back to Alfa: Beta's change is saved
  EXPECT_EQ(f.ini().ReadInteger("Beta", "Steps", 0), 6);
  EXPECT_EQ(f.form.ED_Steps->value(), 2);
}

// BETA differs from Beta only in case, so the combo is unchanged. Alfa clashes with an existing
// template. Omega moves Beta's section, with Steps 5, and shows no info message, unlike adding.
TEST(OspreyTemplates, RenameKeepsTheSettingsAndIgnoresACaseChange) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(2);  // Beta
  f.user.names = {"BETA"};
  f.form.AC_RenameTemplate->trigger();
  EXPECT_EQ(comboItems(f.form).mid(1), (QStringList{"Alfa", "Beta"}));
  f.user.names = {"Alfa"};
  f.form.AC_RenameTemplate->trigger();
  EXPECT_EQ(f.user.errors.last(), OspreyTexts::_rErrTemplateExists.arg("Alfa"));
  f.user.names = {"Omega"};
  f.form.AC_RenameTemplate->trigger();
  EXPECT_EQ(comboItems(f.form).mid(1), (QStringList{"Alfa", "Omega"}));
  EXPECT_EQ(f.form.CB_Template->currentText(), "Omega");
  EXPECT_FALSE(f.ini().SectionExists("Beta"));
  EXPECT_EQ(f.ini().ReadInteger("Omega", "Steps", 0), 5);
  EXPECT_TRUE(f.user.infos.isEmpty());
}

TEST(OspreyTemplates, DeletingTheLastEntrySelectsTheOneBefore) {
  Fixture f;
  // Points XDG_DATA_HOME into the test folder, so the start-menu entry is created at a .desktop
  // path that the test can check.
  setenv("XDG_DATA_HOME", f.env.path("data").toLocal8Bit().constData(), 1);
  const QString menuEntry = f.env.path("data/applications/") + f.form.windowTitle() + " - Beta.desktop";
  ASSERT_TRUE(PellSysUtils::CreateShortcut(SpecialFolders::programPath(), PellSysUtils::skStartMenu, "/TEMPLATE=Beta",
                                           f.form.windowTitle() + " - Beta", ""));
  ASSERT_TRUE(QFile::exists(menuEntry));
  f.form.CB_Template->setCurrentIndex(2);  // Beta, the last
  // Answering No keeps all three entries; answering Yes removes Beta's section and its menu entry,
  // and selects Alfa.
  f.user.answers = {IDNO};
  f.form.AC_DelTemplate->trigger();
  EXPECT_EQ(comboItems(f.form).size(), 3);
  f.user.answers = {IDYES};
  f.form.AC_DelTemplate->trigger();
  EXPECT_EQ(f.user.questions.last(), OspreyTexts::_rQueryTemplateDelete.arg("Beta"));
  EXPECT_FALSE(f.user.firstDefaults.last());  // "Ne" is the default answer
  EXPECT_EQ(comboItems(f.form).mid(1), QStringList{"Alfa"});
  EXPECT_EQ(f.form.CB_Template->currentText(), "Alfa");
  EXPECT_FALSE(f.ini().SectionExists("Beta"));
  EXPECT_FALSE(QFile::exists(menuEntry));  // its shortcuts go with it
}

// The values typed on the Settings page reach the disk only when the window closes. They go to the
// MAIN section and, as first history values, to ServHistory.ini.
TEST(OspreyTemplates, SettingsAndHistoriesAreSavedOnClose) {
  Fixture f;
  f.form.SetActivePage(f.form.TS_Settings);
  f.form.CB_EmailHost->setEditText("smtp.firma.cz");
  f.form.CB_EmailFrom->setEditText("server@firma.cz");
  f.form.ED_LogMaxDay->setText("14");
  f.form.close();
  EXPECT_EQ(f.ini().ReadString("MAIN", "SMTPHost", ""), "smtp.firma.cz");
  EXPECT_EQ(f.ini().ReadInteger("MAIN", "LogMaxDay", 0), 14);
  const TIniFile history(f.env.home("ServHistory.ini"));
  EXPECT_EQ(history.ReadString("SMTPHost", "Value_1", ""), "smtp.firma.cz");
  EXPECT_EQ(history.ReadString("EmailFrom", "Value_1", ""), "server@firma.cz");
}

TEST(OspreyTemplates, LogModeFillsRecipientAndSubject) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(1);  // Alfa
  f.form.CB_Email->setEditText("spravce@firma.cz");
  f.form.SetActivePage(f.form.TS_Settings);
  EXPECT_FALSE(f.form.CB_EmailLog->isEnabled());
  // Log mode 3 copies the operation page's recipient and the template name into the log recipient
  // and subject, and enables only the log recipient, not the SMS one.
  f.form.CB_EmailModeLog->SetObjectValue(3);
  EXPECT_EQ(f.form.CB_EmailLog->currentText(), "spravce@firma.cz");
  EXPECT_EQ(f.form.ED_EmailSubjectLog->text(), "Alfa");
  EXPECT_TRUE(f.form.CB_EmailLog->isEnabled());
  EXPECT_FALSE(f.form.CB_EmailSMS->isEnabled());
}

TEST(OspreyTemplates, RenameThatCannotBeWrittenKeepsTheOldTemplate) {
  Fixture f;
  f.form.CB_Template->setCurrentIndex(2);  // Beta
  // A folder that does not exist makes the INI write fail. The rename must then leave the combo,
  // the selection and the real INI file as they were.
  f.form.Manager()->IniFileName = f.env.path("missing/folder/tool.ini");
  f.user.names = {"Omega"};
  f.form.AC_RenameTemplate->trigger();
  EXPECT_GE(f.form.LB_Log->count(), 1);  // the write error, as a monitor line (no task bar here)
  EXPECT_EQ(comboItems(f.form).mid(1), (QStringList{"Alfa", "Beta"}));
  EXPECT_EQ(f.form.CB_Template->currentText(), "Beta");
  EXPECT_EQ(f.ini().ReadInteger("Beta", "Steps", 0), 5);
}
