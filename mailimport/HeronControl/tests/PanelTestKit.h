// Pieces shared by the window tests of the control panel: a private machine with one
// embedded profile whose users may become creators (DomName "novak" and "adm"; "x"
// has no full access), made once per test program.
#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "HeronTestKit.h"
#include "VisualTestApp.h"

namespace PanelTestKit {

struct TPanelMachine {
  QTemporaryDir root;
  QString profilePath;
  bool ready = false;
  TPanelMachine() {
    HeronTestKit::PrivateMachine(root.path());
    QDir(root.path()).mkpath(QStringLiteral("docs"));
    qputenv("PELLANE_PUBLICDOCUMENTS", root.filePath(QStringLiteral("docs")).toUtf8());
    auto profile = HeronTestKit::MakeProfile(root.filePath(QStringLiteral("data/POSTA")), 7);
    if (!profile) return;
    ready = HeronTestKit::Exec(*profile, QStringLiteral("DELETE FROM \"USERSET\""));
    for (const char* row : {"('novak', 'jnovak', 'Novák Jan', 1)", "('adm', 'admin', 'Adam Petr', 1)",
                            "('x', 'x', 'Bez práva', 0)"})
      ready = ready && HeronTestKit::Exec(*profile, QStringLiteral("INSERT INTO \"USERSET\" (\"DOMNAME\", \"LOGNAME\", "
                                                                   "\"FULLNAME\", \"ACCESS_TOTAL\") VALUES ") +
                                                        QString::fromUtf8(row));
    profilePath = QStringLiteral("DIRECT://") + root.filePath(QStringLiteral("data/POSTA"));
  }
  QString home() const { return root.filePath(QStringLiteral("home")); }
};

// The machine of this test program, made at its first use.
inline TPanelMachine& Machine() {
  static TPanelMachine machine;
  return machine;
}

inline QString record(std::initializer_list<std::pair<QString, QString>> pairs) {
  QString r;
  for (const auto& [name, value] : pairs) PellCotx::CotxAddString(name, value, r, false);
  return r;
}

// Answers a message box: remembers its caption and text, presses Button.
inline ModalScript::Step answer(QStringList& seen, QMessageBox::StandardButton button = QMessageBox::Ok) {
  return [&seen, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return w->close(), void();
    seen << box->windowTitle() + ": " + box->text();
    box->button(button)->click();
  };
}

}  // namespace PanelTestKit
