#include "PlainLoginHint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "PlainLogin.h"

namespace PlainLoginHint {

namespace {

// The hint label knows what it follows.
class THintLabel : public QLabel {
 public:
  THintLabel(QCheckBox* box, QComboBox* host, QWidget* parent)
      : QLabel(QStringLiteral("(vypnuto: jméno a heslo jdou sítí nešifrovaně)"), parent), box_(box), host_(host) {}
  void Refresh() { setVisible(Shown(box_ && box_->isChecked(), host_ ? host_->currentText() : QString())); }

 private:
  QPointer<QCheckBox> box_;
  QPointer<QComboBox> host_;
};

}  // namespace

bool Shown(bool tls, const QString& host) { return !tls && !host.trimmed().isEmpty() && !IsLoopbackHost(host); }

QWidget* Row(QCheckBox* box, QComboBox* host, const QString& hintName, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  auto* hint = new THintLabel(box, host, row);
  hint->setObjectName(hintName);
  layout->addWidget(hint);
  layout->addStretch();
  QObject::connect(box, &QCheckBox::toggled, hint, [hint] { hint->Refresh(); });
  QObject::connect(host, &QComboBox::currentTextChanged, hint, [hint] { hint->Refresh(); });
  hint->Refresh();
  return row;
}

void Refresh(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (auto* hint = dynamic_cast<THintLabel*>(label)) hint->Refresh();
  }
}

}  // namespace PlainLoginHint
