/*
 * Keeps the data set registered with at most one session and closes it before its session or
 * profile alias changes. Field values are served through OnGetField. Helpers report a closed data
 * set, or throw when there is no session.
 */
#include "PellDBDataSet.h"

namespace {

QString notOpen() { return QStringLiteral("Datová sada není otevřena"); }

}  // namespace

TPellDBDataSet::~TPellDBDataSet() {
  if (session_) session_->DetachDataSet(this);
}

void TPellDBDataSet::SetSession(TDBSession* session) {
  if (session_ == session) return;
  Close();
  if (session_) session_->DetachDataSet(this);
  session_ = session;
  if (session_) session_->AttachDataSet(this);
}

void TPellDBDataSet::SetProfilName(const QString& name) {
  if (name == profilName_) return;
  Close();
  profilName_ = name;
}

const QVariant& TPellDBDataSet::served(const TField* field, const QVariant& value) {
  QString text = TField::ValueToText(field->DataType(), value);
  bool inherited = true;
  OnGetField(this, const_cast<TField*>(field), text, inherited);
  if (inherited) return value;
  served_ = TField::Normalize(field->DataType(), text);
  return served_;
}

bool TPellDBDataSet::openReported() {
  // Cleared first, so an error reported during Open counts as failure even when Open itself
  // returns true.
  LastErrorCode = 0;
  return Open() && LastErrorCode == 0;
}

bool TPellDBDataSet::requireActive(const QString& operation) {
  if (Active()) return true;
  ReportError(-1, notOpen(), operation);
  return false;
}

TDBConnection* TPellDBDataSet::sessionConnection(const QString& noSession) const {
  if (!session_) throw EDatabaseError(-1, noSession);
  return session_->ConnectionFor(GetProfilName());
}
