// The layout check of the tool windows' tests: on every page and sheet of a
// window, no control whose text is cut off, no two sibling controls that
// overlap, and no control that lies outside its group box.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTabWidget>

#include "OspreyForm.h"

namespace OspreyLayoutCheck {

inline bool isControl(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w) ||
         qobject_cast<const QListWidget*>(w);
}

// Controls whose text does not fit, and sibling controls that overlap, among the
// visible controls below Root.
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
      for (const QString& p : layoutProblems(&form)) all << QStringLiteral("%1 %2: %3").arg(page->objectName()).arg(i).arg(p);
    }
    if (sheets) sheets->setCurrentIndex(0);
  }
  form.SetActivePage(form.TS_Operation);
  return all;
}

}  // namespace OspreyLayoutCheck
