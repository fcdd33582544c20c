// Small layout pieces the planner's dialogs share: named controls and one-line rows
// of fields with their texts ("Spustit znovu po" [n] "minutách", a field with its
// browse button). GUI thread.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <initializer_list>

#include "PellControlUtilsQt.h"

namespace PlanFormParts {

using PellControlUtils::Named;

// The tool tip of a browse button that chooses a file.
inline const QString kChooseFileHint = QStringLiteral("Vybrat soubor");

// A text between the fields of a row.
inline QLabel* text(const QString& text) { return new QLabel(text); }

// The pieces side by side; Stretch: the first piece takes the width (a field with
// its button), else the row ends in empty space.
inline QWidget* row(QWidget* parent, std::initializer_list<QWidget*> pieces, bool stretch = false) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  bool first = true;
  for (QWidget* piece : pieces) {
    piece->setParent(w);
    l->addWidget(piece, first && stretch ? 1 : 0);
    first = false;
  }
  if (!stretch) l->addStretch(1);
  return w;
}

// Puts Path into a field that is made wide enough for it, up to a width that still
// fits a screen; a longer path shows its start (the folders), not its end.
inline void showPath(QLineEdit* edit, const QString& path) {
  edit->setText(path);
  edit->setCursorPosition(0);
  edit->setToolTip(path);
  constexpr int kFrame = 24;  // the field's frame and text margins
  edit->setMinimumWidth(qMin(edit->fontMetrics().horizontalAdvance(path) + kFrame, 640));
}

}  // namespace PlanFormParts
