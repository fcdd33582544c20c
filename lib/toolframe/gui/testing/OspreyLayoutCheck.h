// The layout check of the tool windows' tests: on every page and sheet of a
// window, no control whose text is cut off, no two sibling controls that
// overlap, no control that lies outside its group box, no label that shows a
// literal "&", and one label column for the rows of a page.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QMap>
#include <QStackedWidget>
#include <QFormLayout>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTabWidget>

#include "OspreyForm.h"
#include "VisualTestApp.h"

namespace OspreyLayoutCheck {

inline bool isControl(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w) ||
         qobject_cast<const QListWidget*>(w);
}

// Controls whose text does not fit, labels that show a literal "&", and sibling
// controls that overlap, among the visible controls below Root.
inline QStringList layoutProblems(QWidget* root) {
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
    if (auto* label = qobject_cast<QLabel*>(w); label && showsLiteralAmpersand(label))
      problems << QStringLiteral("literal & in %1").arg(name(w));
    // A list box narrower than it asks for cuts its entries off.
    if (qobject_cast<QComboBox*>(w) && w->width() < w->minimumSizeHint().width())
      problems << QStringLiteral("clipped %1: %2 < %3").arg(name(w)).arg(w->width()).arg(w->minimumSizeHint().width());
    if (qobject_cast<QGroupBox*>(w->parentWidget()) && !w->parentWidget()->rect().contains(w->geometry()))
      problems << QStringLiteral("outside its group %1").arg(name(w));
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other <= w || !other->isVisibleTo(root) || !isControl(other)) continue;
      if (w->geometry().intersects(other->geometry()))
        problems << QStringLiteral("overlap %1 / %2").arg(name(w), name(other));
    }
  }
  return problems;
}

// The sheet a widget lies on: its nearest ancestor that is a page of a stacked
// widget (the pages of the window and the sheets of a tab widget).
inline QWidget* sheetOf(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    if (qobject_cast<QStackedWidget*>(p->parentWidget())) return p;
  }
  return nullptr;
}

// The visible rows of form layouts on one sheet, also in different group boxes,
// whose fields do not start at one place: the labels stand in more than one column.
inline QStringList labelColumnProblems(QWidget* root) {
  QMap<QWidget*, QList<int>> columns;  // sheet -> where its fields start
  for (QFormLayout* form : root->findChildren<QFormLayout*>()) {
    QWidget* owner = form->parentWidget();
    if (!owner || !owner->isVisibleTo(root)) continue;
    for (int row = 0; row < form->rowCount(); ++row) {
      QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
      QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
      if (!label || !field || !label->widget() || !label->widget()->isVisibleTo(root)) continue;
      if (qobject_cast<QLabel*>(label->widget()) && qobject_cast<QLabel*>(label->widget())->text().isEmpty()) continue;
      const int x = owner->mapTo(root, field->geometry().topLeft()).x();
      QList<int>& xs = columns[sheetOf(owner)];
      if (!xs.contains(x)) xs << x;
    }
  }
  QStringList problems;
  for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
    if (it.value().size() < 2) continue;
    QStringList xs;
    for (int x : it.value()) xs << QString::number(x);
    problems << QStringLiteral("label columns of %1 end at %2")
                    .arg(it.key() ? it.key()->objectName() : QStringLiteral("?"), xs.join(QLatin1Char('/')));
  }
  return problems;
}

// The problems of every page of Form, each sheet of the operation and settings
// pages on its own, as "page sheet: problem".
inline QStringList pageProblems(TFM_Osprey& form) {
  QStringList all;
  for (QWidget* page : {form.TS_Operation, form.TS_Finish, form.TS_LogCSV, form.TS_LogXML, form.TS_Settings}) {
    form.SetActivePage(page);
    QTabWidget* sheets = page == form.TS_Settings ? form.PC_Settings : page == form.TS_Operation ? form.PC_Operation : nullptr;
    const int count = sheets ? sheets->count() : 1;
    for (int i = 0; i < count; ++i) {
      if (sheets) sheets->setCurrentIndex(i);
      QCoreApplication::processEvents();
      for (const QString& p : layoutProblems(&form) + labelColumnProblems(&form)) all << QStringLiteral("%1 %2: %3").arg(page->objectName()).arg(i).arg(p);
    }
    if (sheets) sheets->setCurrentIndex(0);
  }
  form.SetActivePage(form.TS_Operation);
  return all;
}

}  // namespace OspreyLayoutCheck
