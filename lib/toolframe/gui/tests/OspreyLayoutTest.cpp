/*
 * Checks the demo tool window's layout and the profile list texts. The first test opens the demo
 * window on a private home and runs the page-by-page layout check over it. The second test builds
 * a small sheet twice, once without and once with a shared label width, and expects the
 * label-column check to flag only the first build. The third test checks the text runs of a
 * profile list item and the full profile description.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QStackedWidget>
#include <QVBoxLayout>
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
  // The INI holds a MAIN section and one template section, so the window starts with a real
  // template besides the new-template entry.
  ToolHome env("pelltoolframegui_tests", "[MAIN]\r\nMinimizeOnExecute=0\r\n[Denní export]\r\nSteps=2\r\n");
  // The ScriptedUser has no answers or names in its script, so any question asked while the window
  // opens gets No.
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({});
  form.show();
  // Lets the layouts settle before any widget geometry is measured.
  QCoreApplication::processEvents();
  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  // All problems are joined into one failure message, so a failing run shows every problem at
  // once.
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
}

// Two groups of one sheet whose labels differ in width: the check sees two label
// columns unless the groups share one width for their labels.
TEST(OspreyLayout, LabelColumnsOfOneSheetMustLineUp) {
  guiApp();
  // Builds the same sheet twice: the unaligned build must give exactly one problem and the aligned
  // build none.
  for (bool aligned : {false, true}) {
    // The stacked widget is a local of each loop pass, and it owns the sheet, groups and labels
    // through their parents, so each pass starts from nothing.
    QStackedWidget pages;
    auto* sheet = new QWidget;
    pages.addWidget(sheet);
    auto* column = new QVBoxLayout(sheet);
    QList<QLabel*> labels;
    for (const char* caption : {"Krátký:", "Mnohem delší popisek:"}) {
      auto* group = new QGroupBox(QStringLiteral("Skupina"), sheet);
      auto* form = new QFormLayout(group);
      auto* label = new QLabel(QString::fromUtf8(caption), group);
      form->addRow(label, new QLineEdit(group));
      labels << label;
      column->addWidget(group);
    }
    if (aligned) {
      // The hint width of the longer second caption, given to both labels as a minimum, makes both
      // label columns equally wide.
      const int width = labels[1]->sizeHint().width();
      for (QLabel* label : labels) label->setMinimumWidth(width);
    }
    // A fixed size and showing the pages give every widget real geometry before the check runs.
    pages.resize(500, 300);
    pages.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(OspreyLayoutCheck::labelColumnProblems(&pages).size(), aligned ? 0 : 1) << aligned;
  }
}

TEST(OspreyProfilList, ItemRunsAndHint) {
  TPellBaseDBProfil profil;
  profil.Name = "Praha";
  profil.ProfilNum = 12;
  profil.ProfilPath = "PRAHA";
  // The description is the name, the number in parentheses and the path, joined by spaces.
  EXPECT_EQ(TFM_Osprey::GetFullProfilDescription(profil), "Praha (12) PRAHA");
  const auto texts = [](const QList<TProfilItemRun>& runs) {
    QStringList t;
    for (const auto& r : runs) t << r.Text;
    return t;
  };
  // Passing true adds the closed-profile text as a third indented run; passing false gives only
  // the name and the number.
  EXPECT_EQ(texts(ProfilItemRuns(profil, true)),
            (QStringList{"Praha", "  (12)", "  " + OspreyTexts::_rDrawInfoClosedProfil}));
  EXPECT_EQ(texts(ProfilItemRuns(profil, false)), (QStringList{"Praha", "  (12)"}));  // a tagged list
  profil.SiteSetRead = true;
  profil.ProfilNum = 0;
  // After SiteSetRead is set and the number becomes 0, the number run is gone and the given site
  // text takes its place, and the description drops the number as well.
  EXPECT_EQ(texts(ProfilItemRuns(profil, true, "Centrála")), (QStringList{"Praha", "  Centrála"}));
  EXPECT_EQ(TFM_Osprey::GetFullProfilDescription(profil), "Praha PRAHA");
}
