// The direct synchronisation window offscreen on real sites: the source list
// without hidden profiles, the destinations without PROFILTYP 0 partners, the
// built direction captions, both table lists with their pop-up actions, the
// filter modes, a run from the window, the layout of every page and a
// screenshot (build/screenshots/Avocet.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "OspreyLayoutCheck.h"
#include "VisualTestApp.h"
#include "SyncSitesRun.h"
#include "AvocetForm.h"
#include "PellDialogs.h"

namespace {

int sites(const QStringList& args) { return RunSyncSites(QStringLiteral(PELL_BUILD_DIR "/bin"), args); }

TEST(AvocetForm, ChoosesPairDirectionsTablesAndRuns) {
  QTemporaryDir root;
  for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    const QString dir = root.filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv(name, QFile::encodeName(dir).constData(), 1);
  }
  const QString praha = root.filePath(QStringLiteral("data/PRAHA")), brno = root.filePath(QStringLiteral("data/BRNO"));
  const QString ostrava = root.filePath(QStringLiteral("data/OSTRAVA"));
  ASSERT_EQ(sites({"create", praha, "1", "Praha"}), 0);
  ASSERT_EQ(sites({"create", brno, "2", "Brno"}), 0);
  ASSERT_EQ(sites({"create", ostrava, "3", "Ostrava"}), 0);
  ASSERT_EQ(sites({"create", root.filePath(QStringLiteral("data/$SKRYTY")), "4", "Skrytý"}), 0);
  ASSERT_EQ(sites({"partner", praha, "2", "Brno", brno, "1"}), 0);
  ASSERT_EQ(sites({"partner", brno, "1", "Praha", praha, "1"}), 0);
  ASSERT_EQ(sites({"partner", praha, "3", "Ostrava", ostrava}), 0);  // PROFILTYP 0
  ASSERT_EQ(sites({"change", praha, "1", "4"}), 0);
  visualApp();
  TPellDialogs quiet;  // messages go to the output, no box waits
  InstallPellDialogs(&quiet);
  TFM_Avocet form;
  form.Initialize({QStringLiteral("/INI=") + root.filePath(QStringLiteral("Avocet.ini"))});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();

  QStringList sources = texts(form.LX_Profiles);
  sources.sort();
  EXPECT_EQ(sources, (QStringList{"BRNO", "OSTRAVA", "PRAHA"}));  // not "$SKRYTY"
  form.SelectSource(texts(form.LX_Profiles).indexOf(QStringLiteral("PRAHA")));
  EXPECT_EQ(texts(form.LX_DestProfiles), QStringList{"Brno"});  // not Ostrava (PROFILTYP 0)
  TAvocetTemplate* t = form.AvocetTemplate();
  EXPECT_EQ(form.CX_EnabledExport->text(), QStringLiteral("Exportovat data z profilu %1 do Brno").arg(t->Source()->Name));
  EXPECT_EQ(form.CX_EnabledImport->text(), QStringLiteral("Exportovat data z profilu Brno do %1").arg(t->Source()->Name));
  EXPECT_EQ(form.LB_LastExportSource->text(), QStringLiteral("<neproveden>"));
  EXPECT_TRUE(texts(form.LX_TablesSource).contains(QStringLiteral("FIRM")));
  EXPECT_TRUE(texts(form.LX_TablesDest).contains(QStringLiteral("FIRM")));
  EXPECT_EQ(t->Source()->Tables, form.LX_TablesSource->GetCheckedText());
  EXPECT_EQ(t->Dest()->Tables, form.LX_TablesDest->GetCheckedText());

  // No source chosen: the button itself is disabled, with the reason beside it.
  form.LX_Profiles->setCurrentRow(-1);
  form.SetActivePage(form.TS_Operation);
  EXPECT_FALSE(form.BT_Run->isEnabled());
  EXPECT_EQ(form.LB_RunHint->text(), QStringLiteral("Vyberte zdrojový profil."));
  form.LX_Profiles->setCurrentRow(texts(form.LX_Profiles).indexOf(QStringLiteral("PRAHA")));
  form.SetActivePage(form.TS_Operation);
  EXPECT_TRUE(form.BT_Run->isEnabled());

  // The filter offers modes 0, 2 and 3; the destination follows the source.
  EXPECT_EQ(form.CB_FilterTime->count(), 3);
  form.CB_FilterTime->SetObjectValue(tftEverything);
  EXPECT_EQ(t->Dest()->FilterTime, tftEverything);
  EXPECT_FALSE(form.ED_SkipExportes->isVisibleTo(&form));
  EXPECT_EQ(form.ED_SkipExportes->maximum(), 99);

  // Table choice and the pop-up actions only while "Povolit výběr tabulek" is on; they act on one list.
  EXPECT_FALSE(form.LX_TablesSource->isEnabled());
  const QString all = t->Dest()->Tables;
  form.CX_SelectTables->setChecked(true);
  EXPECT_TRUE(form.LX_TablesDest->isEnabled());
  form.CheckAllTables(form.LX_TablesDest, false);
  EXPECT_EQ(t->Dest()->Tables, QString());
  EXPECT_FALSE(t->Source()->Tables.isEmpty());
  form.CheckAllTables(form.LX_TablesDest, true);
  EXPECT_EQ(t->Dest()->Tables, all);

  // Direction 2 off: the template says so.
  form.CX_EnabledImport->setChecked(false);
  EXPECT_FALSE(t->EnabledDirection2);
  form.CX_EnabledImport->setChecked(true);

  // Settings: the connection read-only; a length that is no number is 0.
  EXPECT_TRUE(form.ED_ServerProtocol->isReadOnly());
  form.ED_MaxEmailLength->setText(QStringLiteral("dlouhý"));
  Q_EMIT form.ED_MaxEmailLength->textEdited(form.ED_MaxEmailLength->text());
  EXPECT_EQ(form.AvocetManager()->MaxEmail, 0);

  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
  QDir().mkpath(QStringLiteral(PELL_BUILD_DIR "/screenshots"));
  EXPECT_TRUE(form.grab().save(QStringLiteral(PELL_BUILD_DIR "/screenshots/Avocet.png")));

  // A run from the window moves Praha's new firms to Brno and shows the dates.
  form.AC_Run->trigger();
  QApplication::processEvents();
  EXPECT_NE(form.LB_LastExportSource->text(), QStringLiteral("<neproveden>"));
  QByteArray output;
  ASSERT_EQ(RunSyncSites(QStringLiteral(PELL_BUILD_DIR "/bin"), {QStringLiteral("show"), brno}, &output), 0);
  const QString shown = QString::fromUtf8(output);
  EXPECT_TRUE(shown.contains(QStringLiteral("FIRM      : 4 řádky"))) << shown.toStdString();
  form.close();
  InstallPellDialogs(nullptr);
}

}  // namespace
