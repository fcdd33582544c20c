#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTabWidget>

#include "DemoForm.h"
#include "OspreyLayoutCheck.h"
#include "OspreyTestSupport.h"
#include "PellDBEngines.h"

TEST(OspreyLayout, EveryPageFitsWithoutClippingOrOverlap) {
  guiApp();
  ToolHome env("pelltoolframegui_tests", "[MAIN]\r\nMinimizeOnExecute=0\r\n[Denní export]\r\nSteps=2\r\n");
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({});
  form.show();
  QCoreApplication::processEvents();
  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
}

TEST(OspreyProfilList, ItemRunsAndHint) {
  TPellBaseDBProfil profil;
  profil.Name = "Praha";
  profil.ProfilNum = 12;
  profil.ProfilPath = "PRAHA";
  EXPECT_EQ(TFM_Osprey::GetFullProfilDescription(profil), "Praha (12) PRAHA");
  const auto texts = [](const QList<TProfilItemRun>& runs) {
    QStringList t;
    for (const auto& r : runs) t << r.Text;
    return t;
  };
  EXPECT_EQ(texts(ProfilItemRuns(profil, true)),
            (QStringList{"Praha", "  (12)", "  " + OspreyTexts::_rDrawInfoClosedProfil}));
  EXPECT_EQ(texts(ProfilItemRuns(profil, false)), (QStringList{"Praha", "  (12)"}));  // a tagged list
  profil.SiteSetRead = true;
  profil.ProfilNum = 0;
  EXPECT_EQ(texts(ProfilItemRuns(profil, true, "Centrála")), (QStringList{"Praha", "  Centrála"}));
  EXPECT_EQ(TFM_Osprey::GetFullProfilDescription(profil), "Praha PRAHA");
}
