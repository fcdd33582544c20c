/*
 * Builds a row of TLS check boxes followed by a label that is visible only while every box is
 * unchecked and the host text names another machine. hintRow lays out the boxes and the label and
 * wires the boxes' toggles to the label. Each Row overload then wires its host widget's text
 * signal and runs a first Refresh, so the label is right before any change. Refresh(root) brings
 * the labels up to date after a form has set its boxes with signals blocked.
 */
#include "PlainLoginHint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <functional>

#include "PlainLogin.h"

namespace PlainLoginHint {

namespace {

// The hint label knows what it follows: TLS is on while any of its boxes is checked.
class THintLabel : public QLabel {
 public:
  THintLabel(const QList<QCheckBox*>& boxes, std::function<QString()> host, QWidget* parent)
      : QLabel(QStringLiteral("(vypnuto: jméno a heslo jdou sítí nešifrovaně)"), parent), host_(std::move(host)) {
    // Guarded pointers: a box deleted before the label counts as unchecked instead of being read
    // through a dangling pointer.
    for (QCheckBox* box : boxes) boxes_ << box;
  }
  void Refresh() {
    bool tls = false;
    for (const QPointer<QCheckBox>& box : boxes_) tls = tls || (box && box->isChecked());
    setVisible(Shown(tls, host_()));
  }

 private:
  QList<QPointer<QCheckBox>> boxes_;
  std::function<QString()> host_;
};

// The boxes and the hint left to right; the hint follows the boxes from now on.
QWidget* hintRow(const QList<QCheckBox*>& boxes, std::function<QString()> host, const QString& hintName,
                 QWidget* parent, THintLabel** made) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QCheckBox* box : boxes) layout->addWidget(box);
  auto* hint = new THintLabel(boxes, std::move(host), row);
  hint->setObjectName(hintName);
  layout->addWidget(hint);
  layout->addStretch();
  // The label is the context of each connection, so the connections end when the label is
  // destroyed.
  for (QCheckBox* box : boxes) QObject::connect(box, &QCheckBox::toggled, hint, [hint] { hint->Refresh(); });
  *made = hint;
  return row;
}

}  // namespace

// Example: tls false with host "  " trims to empty and stays hidden; tls true hides the hint
// whatever the host is.
bool Shown(bool tls, const QString& host) { return !tls && !host.trimmed().isEmpty() && !IsLoopbackHost(host); }

QWidget* Row(QCheckBox* box, QComboBox* host, const QString& hintName, QWidget* parent) {
  THintLabel* hint = nullptr;
  QPointer<QComboBox> watched(host);
  // The host is read through a guarded pointer, so a destroyed combo box gives an empty host and
  // hides the hint.
  QWidget* row = hintRow({box}, [watched] { return watched ? watched->currentText() : QString(); }, hintName, parent, &hint);
  QObject::connect(host, &QComboBox::currentTextChanged, hint, [hint] { hint->Refresh(); });
  hint->Refresh();
  return row;
}

QWidget* Row(const QList<QCheckBox*>& boxes, QLineEdit* host, const QString& hintName, QWidget* parent) {
  THintLabel* hint = nullptr;
  QPointer<QLineEdit> watched(host);
  QWidget* row = hintRow(boxes, [watched] { return watched ? watched->text() : QString(); }, hintName, parent, &hint);
  QObject::connect(host, &QLineEdit::textChanged, hint, [hint] { hint->Refresh(); });
  hint->Refresh();
  return row;
}

void Refresh(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (auto* hint = dynamic_cast<THintLabel*>(label)) hint->Refresh();
  }
}

}  // namespace PlainLoginHint
