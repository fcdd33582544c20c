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
#include "OspreyTestSupport.h"
#include "PellDBEngines.h"

namespace {

bool isControl(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w) ||
         qobject_cast<const QListWidget*>(w);
}

// Controls whose text does not fit, and sibling controls that overlap, among the
// visible controls below Root.
QStringList layoutProblems(QWidget* root) {
  QStringList problems;
  const auto name = [](const QWidget* w) {
    const QString text = w->property("text").toString();
    return QStringLiteral("%1 '%2'").arg(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(), text);
  };
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || !isControl(w)) continue;
    // Text that needs more room than the control got is cut off.
    const bool textual = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
    if (textual && (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height()))
      problems << QStringLiteral("clipped %1: %2x%3 < %4x%5")
                      .arg(name(w))
                      .arg(w->width())
                      .arg(w->height())
                      .arg(w->minimumSizeHint().width())
                      .arg(w->minimumSizeHint().height());
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && w->width() < w->sizeHint().width())
      problems << QStringLiteral("clipped %1").arg(name(w));
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other <= w || !other->isVisibleTo(root) || !isControl(other)) continue;
      if (w->geometry().intersects(other->geometry()))
        problems << QStringLiteral("overlap %1 / %2").arg(name(w), name(other));
    }
  }
  return problems;
}

}  // namespace

TEST(OspreyLayout, EveryPageFitsWithoutClippingOrOverlap) {
  guiApp();
  ToolHome env("pelltoolframegui_tests", "[MAIN]\r\nMinimizeOnExecute=0\r\n[Denní export]\r\nSteps=2\r\n");
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({});
  form.show();
  QCoreApplication::processEvents();
  for (QWidget* page : {form.TS_Operation, form.TS_Finish, form.TS_LogCSV, form.TS_LogXML, form.TS_Settings}) {
    form.SetActivePage(page);
    const int tabs = page == form.TS_Settings ? form.PC_Settings->count() : 1;
    for (int tab = 0; tab < tabs; ++tab) {
      if (page == form.TS_Settings) form.PC_Settings->setCurrentIndex(tab);
      QCoreApplication::processEvents();
      const QStringList problems = layoutProblems(&form);
      EXPECT_TRUE(problems.isEmpty()) << page->objectName().toStdString() << " " << tab << ": "
                                      << problems.join("; ").toStdString();
    }
  }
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
