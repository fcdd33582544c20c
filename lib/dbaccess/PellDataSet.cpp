/*
 * Implements the data dictionary (field and index definitions), the typed field accessors and the
 * record buffer of a data set. A TField holds no value of its own: reads go through the data set's
 * GetFieldValue, and writes go through SetFieldValue after Normalize has turned the value into the
 * held form of the field's type. The data set keeps the current row in record_ and restores it
 * from savedRecord_ on Cancel. Per column it keeps a changed flag and a pending flag; a pending
 * column is filled by decodePending through ReadPendingValue. BindFields must run after FieldDefs
 * are filled, so that fields, record and flags all have one entry per definition.
 */
#include "PellDataSet.h"

#include <cmath>

// --- Data dictionary ------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const QString& name, int dataType, int size, bool required) {
  // No check for a duplicate name is made; IndexOf then finds the first definition of that name.
  TFieldDef def;
  def.Name = name;
  def.DataType = dataType;
  def.Size = size;
  def.Required = required;
  push_back(def);
  return back();
}

// Linear search without case; with duplicate names the first wins, and -1 when none matches.
int TFieldDefs::IndexOf(const QString& name) const {
  for (size_t i = 0; i < size(); ++i)
    if (at(i).Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

// Both ',' and ';' separate names, blanks around names are trimmed and empty parts are dropped, so
// "A, B;;C" gives A, B, C.
static QStringList splitFieldList(const QString& text) {
  QStringList out;
  for (const QString& part : QString(text).replace(',', ';').split(';')) {
    QString name = part.trimmed();
    if (!name.isEmpty()) out << name;
  }
  return out;
}

QStringList TIndexDef::FieldList() const { return splitFieldList(Fields); }

// A field list overrides the option bit. When CaseInsFields is empty or blank, ixCaseInsensitive
// applies to every field of the index; otherwise only the listed fields, matched without case, are
// case-insensitive and the bit is ignored.
bool TIndexDef::IsCaseInsensitive(const QString& field) const {
  if (CaseInsFields.trimmed().isEmpty()) return (Options & ixCaseInsensitive) != 0;
  return splitFieldList(CaseInsFields).contains(field, Qt::CaseInsensitive);
}

// Same rule as IsCaseInsensitive: DescFields, when not blank, replaces the ixDescending bit for
// all fields.
bool TIndexDef::IsDescending(const QString& field) const {
  if (DescFields.trimmed().isEmpty()) return (Options & ixDescending) != 0;
  return splitFieldList(DescFields).contains(field, Qt::CaseInsensitive);
}

TIndexDef& TIndexDefs::Add(const QString& name, const QString& fields, int options) {
  TIndexDef def;
  def.Name = name;
  def.Fields = fields;
  def.Options = options;
  push_back(def);
  return back();
}

int TIndexDefs::IndexOf(const QString& name) const {
  for (size_t i = 0; i < size(); ++i)
    if (at(i).Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

const TIndexDef* TIndexDefs::Find(const QString& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &at(size_t(i));
}

// The first definition carrying the ixPrimary bit; null when none carries it.
const TIndexDef* TIndexDefs::Primary() const {
  for (const TIndexDef& def : *this)
    if (def.Options & ixPrimary) return &def;
  return nullptr;
}

// --- Fields ---------------------------------------------------------------------

namespace {

// The held forms of TField::Normalize, one kind of field each; V is valid and
// not null. An unconvertible value gives an invalid QVariant (NULL).

QVariant heldText(const QVariant& v) {
  // Bytes are read as UTF-8, and a double goes through floatToText rather than QVariant's own
  // conversion; anything else uses QVariant's text.
  if (v.typeId() == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
  if (v.typeId() == QMetaType::Double) return PellNumber::floatToText(v.toDouble());
  return v.toString();
}

QVariant heldInteger(const QVariant& v) {
  bool ok = true;
  if (v.typeId() == QMetaType::QString) {
    // Text is trimmed first, so " 42 " gives 42, while "4.2" or "abc" gives NULL rather than 0.
    qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? QVariant(n) : QVariant();
  }
  // Doubles are rounded half away from zero by llround, so 2.5 gives 3 and -2.5 gives -3.
  if (v.typeId() == QMetaType::Double) return qint64(std::llround(v.toDouble()));
  qint64 n = v.toLongLong(&ok);
  return ok ? QVariant(n) : QVariant();
}

QVariant heldBoolean(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    QString s = v.toString().trimmed();
    // Only "true" and "ano" (without case) and "1" count as true. Any other text, including "0"
    // and empty, gives false and never NULL.
    return s.compare("true", Qt::CaseInsensitive) == 0 || s == "1" || s.compare("ano", Qt::CaseInsensitive) == 0;
  }
  return v.toBool();
}

// A number written in the system's form or in C form; false when it is neither.
bool textToDouble(const QString& text, double* d) {
  // The system's form is tried first, so a text readable in both forms takes its system reading.
  const QString s = text.trimmed();
  if (PellNumber::textToFloat(s, d)) return true;
  bool ok = false;
  *d = s.toDouble(&ok);
  return ok;
}

QVariant heldMoney(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    double d = 0;
    if (!textToDouble(v.toString(), &d)) return {};
    return qint64(PellSysUtils::DoubleToCurrency(d));
  }
  // Whole-number variants are scaled by 10000 into the held integer, so 12 becomes 120000. Text
  // and doubles go through DoubleToCurrency instead.
  if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)  // whole amounts
    return qint64(v.toLongLong() * 10000);
  return qint64(PellSysUtils::DoubleToCurrency(v.toDouble()));
}

QVariant heldDateTime(int t, const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    TDateTime d = 0;
    QString s = v.toString().trimmed();
    // An ftTime field parses the text as a time only, and any other date kind parses it as date
    // and time. A failed parse gives NULL.
    if (t == ftTime ? PellDateTime::parseTime(s, &d) : PellDateTime::parseDateTime(s, &d)) return d;
    return {};
  }
  if (v.typeId() == QMetaType::QDateTime) return PellDateTime::fromQDateTime(v.toDateTime());
  if (v.typeId() == QMetaType::QDate) return PellDateTime::fromQDate(v.toDate());
  // Any other variant is taken as the number the held form uses; if it cannot be read as a number,
  // the result is NULL.
  bool ok = true;
  double d = v.toDouble(&ok);
  return ok ? QVariant(d) : QVariant();
}

QVariant heldFloat(const QVariant& v) {
  double d = 0;
  bool ok = true;
  if (v.typeId() == QMetaType::QString)
    ok = textToDouble(v.toString(), &d);
  else
    d = v.toDouble(&ok);
  return ok ? QVariant(d) : QVariant();
}

QVariant heldBlob(const QVariant& v) {
  // Text is stored as its UTF-8 bytes.
  if (v.typeId() == QMetaType::QString) return v.toString().toUtf8();
  return v.toByteArray();
}

}  // namespace

TField::TField(TDataSet* dataSet, int index, const TFieldDef& def) : dataSet_(dataSet), index_(index), def_(def) {}

// A value already in the held form of T is returned as it is, even before the null test. An
// invalid or null value becomes the invalid QVariant that stands for NULL. The kind tests then run
// in order, the first match decides, and a type matching none returns the value unchanged.
QVariant TField::Normalize(int t, const QVariant& v) {
  if (IsHeldForm(t, v.typeId())) return v;
  if (!v.isValid() || v.isNull()) return {};
  if (IsTextFieldType(t)) return heldText(v);
  if (IsIntegerFieldType(t)) return heldInteger(v);
  if (t == ftBoolean) return heldBoolean(v);
  if (IsMoneyFieldType(t)) return heldMoney(v);
  if (IsDateFieldType(t)) return heldDateTime(t, v);
  if (t == ftFloat) return heldFloat(v);
  if (IsBlobFieldType(t)) return heldBlob(v);
  return v;
}

// Dates and times are held as doubles and formatted by kind: ftDate as a short date, ftTime as a
// long time, and other date kinds as date and time. Money is held as an integer and shown through
// CurrencyToDouble. An invalid value gives an empty text.
QString TField::ValueToText(int t, const QVariant& v) {
  // Text is held only by text fields.
  if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
  if (!v.isValid()) return {};
  if (t == ftBoolean) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  if (IsMoneyFieldType(t)) return PellNumber::floatToText(PellSysUtils::CurrencyToDouble(v.toLongLong()));
  if (t == ftFloat) return PellNumber::floatToText(v.toDouble());
  if (t == ftDate) return PellDateTime::formatShortDate(v.toDouble());
  if (t == ftTime) return PellDateTime::formatLongTime(v.toDouble());
  if (IsDateFieldType(t)) return PellDateTime::formatDateTime(v.toDouble());
  if (IsBlobFieldType(t)) return QString::fromUtf8(v.toByteArray());
  return v.toString();
}

// One shared invalid QVariant, so held() can return a reference even for a field without a data
// set.
const QVariant& TDataSet::NullValue() {
  static const QVariant null;
  return null;
}

// A field without a data set, such as the one FieldByName makes for an unknown name, always reads
// as NULL.
const QVariant& TField::held() const { return dataSet_ ? dataSet_->GetFieldValue(this) : TDataSet::NullValue(); }
bool TField::IsNull() const { return !held().isValid(); }
QVariant TField::Value() const { return held(); }
QString TField::AsString() const { return ValueToText(def_.DataType, held()); }

// A LongLong is read straight from the variant's storage. Money is turned back into its amount and
// rounded. Text is trimmed and gives 0 when it is not a whole number, and NULL also gives 0.
qint64 TField::AsLargeInt() const {
  const QVariant& v = held();
  if (v.typeId() == QMetaType::LongLong) return *static_cast<const qint64*>(v.constData());
  if (!v.isValid()) return 0;
  if (IsMoneyFieldType(def_.DataType)) return qint64(std::llround(PellSysUtils::CurrencyToDouble(v.toLongLong())));
  if (v.typeId() == QMetaType::Double) return qint64(std::llround(v.toDouble()));
  if (v.typeId() == QMetaType::QString) return v.toString().trimmed().toLongLong();
  return v.toLongLong();
}

// Narrows AsLargeInt's result by a plain cast.
qint32 TField::AsInteger() const { return qint32(AsLargeInt()); }

// NULL gives 0. Text tries the system number form, then the C form after trimming, and gives 0
// when neither fits.
double TField::AsFloat() const {
  const QVariant& v = held();
  if (!v.isValid()) return 0;
  if (IsMoneyFieldType(def_.DataType)) return PellSysUtils::CurrencyToDouble(v.toLongLong());
  if (v.typeId() == QMetaType::QString) {
    double d = 0;
    if (PellNumber::textToFloat(v.toString(), &d)) return d;
    return v.toString().trimmed().toDouble();
  }
  return v.toDouble();
}

// NULL gives 0. Text is parsed as date and time into a value that starts at 0. Any other variant
// is read as its number.
TDateTime TField::AsDateTime() const {
  const QVariant& v = held();
  if (!v.isValid()) return 0;
  if (v.typeId() == QMetaType::QString) {
    TDateTime d = 0;
    PellDateTime::parseDateTime(v.toString(), &d);
    return d;
  }
  return v.toDouble();
}

// A money field's held integer is returned as it is. Other values go through Normalize with ftBCD
// as the target, so a double or a number text becomes currency, and an unconvertible value gives
// 0.
TCurrency TField::AsCurrency() const {
  const QVariant& v = held();
  if (!v.isValid()) return 0;
  if (IsMoneyFieldType(def_.DataType)) return v.toLongLong();
  QVariant n = Normalize(ftBCD, v);
  return n.isValid() ? n.toLongLong() : 0;
}

bool TField::AsBoolean() const {
  const QVariant& v = held();
  if (!v.isValid()) return false;
  // Text is judged by heldBoolean's words ("true", "1", "ano"); other variants use QVariant's bool
  // conversion.
  if (v.typeId() == QMetaType::QString) return Normalize(ftBoolean, v).toBool();
  return v.toBool();
}

QByteArray TField::AsBytes() const {
  const QVariant& v = held();
  if (!v.isValid()) return {};
  // Held bytes come back unchanged; any other value is its AsString text encoded as UTF-8.
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  return AsString().toUtf8();
}

void TField::SetValue(const QVariant& value) {
  // Without a data set the write is dropped silently.
  if (dataSet_) dataSet_->SetFieldValue(this, Normalize(def_.DataType, value));
}
void TField::SetAsString(const QString& value) {
  // An empty text clears a field that has no text form, as a data-aware edit does.
  if (value.isEmpty() && !IsTextFieldType(def_.DataType)) return Clear();
  SetValue(value);
}
void TField::SetAsInteger(qint64 value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }
void TField::SetAsDateTime(TDateTime value) { SetValue(value); }
void TField::SetAsCurrency(TCurrency value) {
  // A money field takes the currency integer as it is, bypassing Normalize. Other types receive
  // the amount as a double, which Normalize then turns into their held form.
  if (IsMoneyFieldType(def_.DataType)) {
    if (dataSet_) dataSet_->SetFieldValue(this, qint64(value));
  } else {
    SetValue(PellSysUtils::CurrencyToDouble(value));
  }
}
void TField::SetAsBoolean(bool value) { SetValue(value); }
void TField::SetAsBytes(const QByteArray& value) { SetValue(value); }
void TField::Clear() {
  // Writes NULL through the same edit-state check and change tracking as any other value.
  if (dataSet_) dataSet_->SetFieldValue(this, QVariant());
}

// --- Data sets ------------------------------------------------------------------

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

bool TDataSet::IsEmpty() {
  // An inactive set counts as empty. An active one is empty when both eof and bof are set, unless
  // a new row is being inserted.
  if (!Active()) return true;
  return eof_ && bof_ && state_ != dsInsert;
}

void TDataSet::Cancel() {
  // Restores the row saved on entering edit or insert, drops pending values and clears the changed
  // flags; in browse state nothing happens.
  if (state_ == dsEdit || state_ == dsInsert) {
    record_ = savedRecord_;
    dropPending();
    state_ = dsBrowse;
    modified_ = false;
    ResetChanged();
  }
}

TField* TDataSet::FindField(const QString& name) const {
  // Names are mostly written as defined: an exact match is cheap to rule out.
  for (const auto& field : fields_)
    if (field->FieldName() == name) return field.get();
  for (const auto& field : fields_)
    if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0) return field.get();
  return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) {
  // An unknown name is reported through ReportError and, instead of null, a detached ftString
  // field is returned, which reads as NULL and ignores writes. Each miss makes a new one in place
  // of the last.
  if (TField* field = FindField(name)) return field;
  ReportError(-1, QStringLiteral("Pole '%1' nebylo nalezeno").arg(name), QStringLiteral("Field"));
  TFieldDef def;
  def.Name = name;
  def.DataType = ftString;
  missingField_ = std::make_unique<TField>(nullptr, -1, def);
  return missingField_.get();
}

QStringList TDataSet::FieldNames() const {
  QStringList out;
  for (const auto& field : fields_) out << field->FieldName();
  return out;
}

void TDataSet::SetFieldValue(TField* field, const QVariant& held) {
  // Outside edit and insert the write is reported and nothing is stored; an index beyond the
  // record is ignored without a report.
  if (state_ != dsEdit && state_ != dsInsert) {
    ReportError(-1, QStringLiteral("Pole '%1' nelze změnit: datová sada není ve stavu úprav ani vkládání")
                        .arg(field->FieldName()),
                QStringLiteral("Field"));
    return;
  }
  size_t i = size_t(field->Index());
  if (i >= record_.size()) return;
  // An edited column given the value it holds stays out of the update: a
  // writer that sets every column of a row (an import) then writes only what
  // differs, and an engine keeps the indexes of the unchanged columns as they are.
  if (state_ == dsEdit && !changed_[i] && !(pendingCount_ > 0 && pending_[i]) &&
      record_[i].typeId() == held.typeId() && record_[i] == held)
    return;
  // Writing a still-pending column makes the written value final: its flag and the count drop, so
  // a later decode cannot overwrite it.
  if (pendingCount_ > 0 && pending_[i]) {
    pending_[i] = 0;
    --pendingCount_;
  }
  record_[i] = held;
  changed_[i] = true;
  modified_ = true;
}

void TDataSet::BindFields() {
  // Rebuilds one field per definition, each knowing its index into record_. The old TField objects
  // are destroyed, so pointers to them must not be kept across a rebind. ClearRecord then sizes
  // the row and flags to match.
  fields_.clear();
  for (size_t i = 0; i < FieldDefs.size(); ++i) fields_.push_back(std::make_unique<TField>(this, int(i), FieldDefs[i]));
  ClearRecord();
}

void TDataSet::ClearFields() {
  fields_.clear();
  record_.clear();
  dropPending();
  changed_.clear();
}

void TDataSet::SetRecord(std::vector<QVariant> values) {
  // The row is padded with NULL or cut to the field count, and no column stays pending or changed.
  record_ = std::move(values);
  record_.resize(fields_.size());
  dropPending();
  ResetChanged();
}

void TDataSet::ClearRecord() {
  record_.assign(fields_.size(), QVariant());
  dropPending();
  ResetChanged();
}

void TDataSet::MarkRecordPending() {
  // Flags every column as not yet read. The values already in record_ stay until decodePending
  // replaces them one by one.
  record_.resize(fields_.size());
  pending_.assign(fields_.size(), 1);
  pendingCount_ = fields_.size();
}

// In this base form a pending value reads as NULL.
void TDataSet::ReadPendingValue(int, QVariant& into) const { into.clear(); }

void TDataSet::decodePending(size_t i) const {
  // The flag and count are cleared before the read, so the count always equals the number of set
  // flags.
  pending_[i] = 0;
  --pendingCount_;
  ReadPendingValue(int(i), record_[i]);
}

void TDataSet::loadAllPending() const {
  // The scan stops as soon as the count reaches zero.
  for (size_t i = 0; i < pending_.size() && pendingCount_ > 0; ++i)
    if (pending_[i]) decodePending(i);
}

void TDataSet::dropPending() {
  pending_.clear();
  pendingCount_ = 0;
}

// One false flag per field, sized to the current field count.
void TDataSet::ResetChanged() { changed_.assign(fields_.size(), false); }
