// The hint beside a TLS check box of a mail or FTP account: while TLS is off and
// the host is another machine, a short text says that the name and password cross
// the network readable (the tool logs the same as a warning at its login). The
// setting's default stays off; the hint only says what that costs.
// Main thread, as the widgets it watches.
#pragma once

#include <QString>

#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace PlainLoginHint {

// Whether the hint is shown for a TLS setting and a host: off and not this machine
// (an empty host is no machine yet).
bool Shown(bool tls, const QString& host);

// A row of Box and its hint (a label named HintName), laid out left to right; the
// hint follows Box and the text of Host from now on.
QWidget* Row(QCheckBox* box, QComboBox* host, const QString& hintName, QWidget* parent = nullptr);
// The same for an account that has TLS while any of Boxes is checked (the e-mail
// import's "Auto TLS" and "Full SSL") and whose host is typed in Host.
QWidget* Row(const QList<QCheckBox*>& boxes, QLineEdit* host, const QString& hintName, QWidget* parent = nullptr);
// Brings every hint under Root up to date: for a form that sets its check boxes
// with their signals blocked (loading settings).
void Refresh(QWidget* root);

}  // namespace PlainLoginHint
