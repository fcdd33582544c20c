/*
 * Reads and writes the script file: a signature and six 32-bit header values, then sections that
 * each begin with their kind, name and description as length-framed strings. Text sections carry
 * one string of lines, each ended by CR LF; data sections carry field definitions, a record count
 * and a length-framed block of records, each record holding every field's value in definition
 * order. TScriptField keeps a value as the exact bytes it has in the file, so writing a record
 * copies those bytes and reading one fills them in place. A failed read check throws EStreamError,
 * which ReadFileHeader and ReadNextSection report through OnError as a false or null result.
 * Writing goes through a QSaveFile: BeginSave, then the sections (or BeginRecords, SaveDataRecord
 * and EndRecords for streamed records), then EndSave, which alone replaces the target.
 */
#include "ScriptFiles.h"

#include <QScopeGuard>
#include <QSaveFile>
#include <QtEndian>
#include <cstring>
#include <limits>

#include "Cp1250.h"
#include "PellDBTables.h"
#include "PellDataSet.h"
#include "PellDialogs.h"
#include "PellExceptions.h"


namespace {

// ReadFileHeader accepts a file only when it starts with the 32-bit length 3 followed by these
// three bytes, the form a framed string of them takes.
const QString kSignature = QStringLiteral("QSF");

// Every failed read check ends here; ReadFileHeader and ReadNextSection catch the exception and
// report a damaged header or section.
[[noreturn]] void damaged() { throw EStreamError(QStringLiteral("Chyba čtení ze streamu")); }

// A 32-bit length followed by that many bytes. Unlike the plain codec, a negative
// length is damage here, not an empty value: no writer produces one.
QByteArray readFrame(QIODevice& s) {
  const qint32 len = PellSysUtils::StreamReadInteger(s);
  if (len < 0) damaged();
  if (len == 0) return {};
  return PellSysUtils::StreamReadExact(s, len);
}

// Puts the 32-bit little-endian length in front, the form TScriptField keeps framed values in: the
// three bytes "abc" become seven, 03 00 00 00 and then the text.
QByteArray frame(const QByteArray& bytes) {
  QByteArray out(4, '\0');
  qToLittleEndian<qint32>(qint32(bytes.size()), out.data());
  return out + bytes;
}

template <typename T>
QByteArray leBytes(T value) {
  QByteArray out(sizeof(T), '\0');
  qToLittleEndian<T>(value, out.data());
  return out;
}

template <typename T>
T fromLe(const QByteArray& bytes) {
  return qFromLittleEndian<T>(bytes.constData());
}

// The bit pattern is copied, so a double goes out as its 8 IEEE bytes in little-endian order and
// bytesDouble restores it bit for bit.
QByteArray doubleBytes(double value) {
  quint64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return leBytes<quint64>(bits);
}

double bytesDouble(const QByteArray& bytes) {
  const quint64 bits = fromLe<quint64>(bytes);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The byte count is halved, so an odd last byte would be dropped; ReadValue refuses odd wide
// lengths before they get here.
QString decodeWide(const QByteArray& bytes) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// Each UTF-16 code unit is written little-endian; a surrogate pair stays two units, so decodeWide
// gives back the same string.
QByteArray encodeWide(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 2);
  for (QChar c : text) {
    char buf[2];
    qToLittleEndian<quint16>(c.unicode(), buf);
    out.append(buf, 2);
  }
  return out;
}

// Size of a fixed-width value, 0 for the framed (string-like) types, -1 for a
// type no file can hold.
int fixedSize(int type) {
  // Smallint and word take four bytes like integer: the file holds all three as 32-bit values.
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
      return 4;
    case ftBoolean:
      return 1;
    case ftFloat:
    case ftBCD:
    case ftDate:
    case ftDateTime:
      return 8;
    case ftString:
    case ftBlob:
    case ftMemo:
    case ftWideString:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

// A type is supported when fixedSize knows it, whether fixed-width or framed.
bool ScriptFieldTypes::IsSupported(int type) { return fixedSize(type) >= 0; }

// --- TScriptField -------------------------------------------------------------

QString TScriptField::text() const {
  // Skips the 4-byte length value_ begins with; wide memo and wide-string fields are decoded as
  // UTF-16, every other text as CP1250.
  if (value_.size() < 4) return {};
  const QByteArray bytes = value_.mid(4);
  if ((FieldType == ftMemo || FieldType == ftWideString) && IsWide()) return decodeWide(bytes);
  return Cp1250::decode(bytes);
}

QString TScriptField::GetAsString() const {
  if (!HasValue()) return {};
  switch (FieldType) {
    case ftString:
    case ftBlob:
    case ftMemo:
    case ftWideString:
      return text();
    case ftSmallint:
    case ftInteger:
    case ftWord:
      return QString::number(GetAsInteger());
    case ftBoolean:
      return PellSysUtils::BoolToText(GetAsBoolean());
    case ftFloat:
      return PellNumber::floatToText(GetAsFloat());
    case ftBCD:
      // Money is kept as TCurrency and shown through its double value.
      return PellNumber::floatToText(PellSysUtils::CurrencyToDouble(GetAsCurrency()));
    case ftDate:
      return PellDateTime::formatShortDate(GetAsDate());
    case ftDateTime:
      return PellDateTime::formatDateTime(GetAsDateTime());
    default:
      return {};
  }
}

QString TScriptField::GetAsWideString() const { return GetAsString(); }

qint32 TScriptField::GetAsInteger() const {
  // A value of another type or length reads as 0 rather than having its bytes reinterpreted: a
  // boolean's single byte gives 0 here.
  if (value_.size() != 4 || (FieldType != ftSmallint && FieldType != ftInteger && FieldType != ftWord)) return 0;
  return fromLe<qint32>(value_);
}

bool TScriptField::GetAsBoolean() const { return FieldType == ftBoolean && value_.size() == 1 && value_[0] != 0; }

double TScriptField::GetAsFloat() const {
  return FieldType == ftFloat && value_.size() == 8 ? bytesDouble(value_) : 0.0;
}

TCurrency TScriptField::GetAsCurrency() const {
  return FieldType == ftBCD && value_.size() == 8 ? fromLe<qint64>(value_) : 0;
}

TDateTime TScriptField::GetAsDate() const {
  return FieldType == ftDate && value_.size() == 8 ? bytesDouble(value_) : 0.0;
}

TDateTime TScriptField::GetAsDateTime() const {
  return FieldType == ftDateTime && value_.size() == 8 ? bytesDouble(value_) : 0.0;
}

QByteArray TScriptField::GetAsBytes() const {
  // Only framed types have bytes; the length prefix is removed.
  if (fixedSize(FieldType) != 0 || value_.size() < 4) return {};
  return value_.mid(4);
}

// Chooses the same encoding text() decodes with, so a string set here reads back through the same
// path.
void TScriptField::SetAsString(const QString& text) {
  if ((FieldType == ftMemo || FieldType == ftWideString) && IsWide())
    value_ = frame(encodeWide(text));
  else
    value_ = frame(Cp1250::encode(text));
}

// A narrow string becomes a wide string; a memo keeps its type and only gains the wide flag, which
// is what makes text() and SetAsString use UTF-16.
void TScriptField::Widen() {
  if (!IsNarrowText()) return;
  if (FieldType == ftString) FieldType = ftWideString;
  Flag |= ScriptFlagWide;
}

// Each setter replaces value_ with the bytes the file holds for that type without checking
// FieldType; the getters return 0 when the two disagree.
void TScriptField::SetAsInteger(qint32 value) { value_ = leBytes<qint32>(value); }
void TScriptField::SetAsBoolean(bool value) { value_ = QByteArray(1, value ? '\1' : '\0'); }
void TScriptField::SetAsFloat(double value) { value_ = doubleBytes(value); }
void TScriptField::SetAsCurrency(TCurrency value) { value_ = leBytes<qint64>(value); }
void TScriptField::SetAsDate(TDateTime value) { value_ = doubleBytes(value); }
void TScriptField::SetAsDateTime(TDateTime value) { value_ = doubleBytes(value); }
void TScriptField::SetAsBytes(const QByteArray& bytes) { value_ = frame(bytes); }

// An empty value in the file's form: zero bytes of the fixed size, or an empty frame of four zero
// length bytes. A boolean gives one zero byte, a string 00 00 00 00.
void TScriptField::SetZero() {
  const int size = fixedSize(FieldType);
  value_ = size > 0 ? QByteArray(size, '\0') : frame({});
}

// Fixed values are read straight into value_; framed ones keep their length in front, so value_
// ends up as the bytes the file had.
void TScriptField::ReadValue(QIODevice& stream) {
  const int size = fixedSize(FieldType);
  if (size < 0) damaged();
  // The value's buffer is reused from record to record: no allocation per field.
  if (size > 0) {
    value_.resize(size);
    PellSysUtils::StreamReadInto(stream, value_.data(), size);
    return;
  }
  const qint32 len = PellSysUtils::StreamReadInteger(stream);
  if (len < 0) damaged();
  // UTF-16 text holds whole code units.
  if ((FieldType == ftMemo || FieldType == ftWideString) && IsWide() && len % 2 != 0) damaged();
  // Lengths above the threshold are read by StreamReadExact into a new array instead of first
  // resizing the reused buffer to that size.
  if (len > PellSysUtils::StreamLengthReadUnchecked) {
    value_ = frame(PellSysUtils::StreamReadExact(stream, len));
    return;
  }
  // The length goes back in front in the same little-endian form, so WriteValue can copy value_
  // unchanged.
  value_.resize(4 + len);
  qToLittleEndian<qint32>(len, value_.data());
  PellSysUtils::StreamReadInto(stream, value_.data() + 4, len);
}

// As from the stream, the same checks in the same order.
void TScriptField::ReadValue(TScriptBlockReader& blocks) {
  const int size = fixedSize(FieldType);
  if (size < 0) damaged();
  if (size > 0) {
    value_.resize(size);
    blocks.Read(value_.data(), size);
    return;
  }
  // The length bytes are copied as read rather than encoded again.
  char length[4];
  blocks.Read(length, 4);
  const qint32 len = qFromLittleEndian<qint32>(length);
  if (len < 0) damaged();
  if ((FieldType == ftMemo || FieldType == ftWideString) && IsWide() && len % 2 != 0) damaged();
  if (len > blocks.Left()) damaged();  // refused before anything is allocated
  value_.resize(4 + len);
  std::memcpy(value_.data(), length, 4);
  blocks.Read(value_.data() + 4, len);
}

// Copies across block boundaries: a 10-byte value with 4 bytes left in the block takes those 4,
// then fill loads the next block for the other 6.
void TScriptBlockReader::Read(char* data, qint64 count) {
  while (count > 0) {
    if (at_ == block_.size()) fill();
    const qint64 n = std::min<qint64>(count, block_.size() - at_);
    std::memcpy(data, block_.constData() + at_, size_t(n));
    at_ += n;
    pos_ += n;
    data += n;
    count -= n;
  }
}

// A block is at most kBlock bytes and never reaches past end_; asking for more than the section
// holds finds n of zero and is damage.
void TScriptBlockReader::fill() {
  const qint64 n = std::min(kBlock, end_ - pos_);
  if (n <= 0) damaged();
  // Once a block: the stream is where this reader left it unless another reader moved it.
  if (stream_.pos() != pos_ && !stream_.seek(pos_)) damaged();
  block_.resize(n);
  PellSysUtils::StreamReadInto(stream_, block_.data(), n);
  at_ = 0;
}

void TScriptField::WriteValue(QIODevice& stream) const {
  if (!ScriptFieldTypes::IsSupported(FieldType))
    throw EStreamError(QStringLiteral("Nepodporovaný typ %1.").arg(FieldType));
  // A field without a value is written as the zero of its type, so every record still has one
  // value per field and its bytes line up on reading.
  TScriptField zero(Name, FieldType, Size, Flag);
  zero.SetZero();
  const QByteArray& bytes = HasValue() ? value_ : zero.value_;
  if (stream.write(bytes) != bytes.size()) throw EStreamError(QStringLiteral("Chyba zápisu do streamu"));
}

bool TScriptField::SaveField(TField* field) const {
  if (!HasValue()) {
    field->Clear();
    return true;
  }
  // Money, date and date-time are cleared at zero, as in SaveParam, while zero integers, floats
  // and false booleans stay values.
  switch (FieldType) {
    case ftString:
    case ftMemo:
    case ftWideString:
      field->SetAsString(text());
      return true;
    case ftBlob:
      field->SetAsBytes(GetAsBytes());
      return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
      field->SetAsInteger(GetAsInteger());
      return true;
    case ftBoolean:
      field->SetAsBoolean(GetAsBoolean());
      return true;
    case ftFloat:
      field->SetAsFloat(GetAsFloat());
      return true;
    case ftBCD:
      if (GetAsCurrency() == 0) field->Clear();
      else field->SetAsCurrency(GetAsCurrency());
      return true;
    case ftDate:
    case ftDateTime: {
      const TDateTime v = FieldType == ftDate ? GetAsDate() : GetAsDateTime();
      if (v == 0) field->Clear();
      else field->SetAsDateTime(v);
      return true;
    }
    default:
      // Returns false so SaveDataToDataSet stops at the first field it cannot store.
      ShowMessageError(QStringLiteral("TScriptField.SaveField: Nepodporovaný typ %1.").arg(FieldType));
      return false;
  }
}

void TScriptField::SaveParam(TParam* param) const {
  if (!HasValue()) {
    param->Clear();
    return;
  }
  // Unlike SaveField, an unsupported type only shows the message; the caller learns nothing of it.
  switch (FieldType) {
    case ftString:
    case ftWideString:
      param->SetAsString(text());
      return;
    case ftMemo: {
      // An empty memo goes as one blank, as the engine has always received it.
      const QString t = text();
      param->SetAsString(t.isEmpty() ? QStringLiteral(" ") : t);
      return;
    }
    case ftBlob:
      param->SetAsBytes(GetAsBytes());
      return;
    case ftSmallint:
    case ftInteger:
    case ftWord:
      param->SetAsInteger(GetAsInteger());
      return;
    case ftBoolean:
      param->SetAsBoolean(GetAsBoolean());
      return;
    case ftFloat:
      param->SetAsFloat(GetAsFloat());
      return;
    // A zero money, date or date-time value is how the file carries a null.
    case ftBCD:
      if (GetAsCurrency() == 0) param->Clear();
      else param->SetAsCurrency(GetAsCurrency());
      return;
    case ftDate:
    case ftDateTime: {
      const TDateTime v = FieldType == ftDate ? GetAsDate() : GetAsDateTime();
      if (v == 0) param->Clear();
      else param->SetAsDateTime(v);
      return;
    }
    default:
      ShowMessageError(QStringLiteral("TScriptField.SaveParam: Nepodporovaný typ %1.").arg(FieldType));
  }
}

void TScriptField::LoadFromField(const TField* field) {
  // A missing column or a null gives the zero value, which SaveField and SaveParam turn back into
  // null for money and dates; other types come back as zero or empty.
  if (!field || field->IsNull()) {
    SetZero();
    return;
  }
  switch (FieldType) {
    case ftString:
    case ftMemo:
    case ftWideString:
      SetAsString(field->AsString());
      break;
    case ftBlob:
      SetAsBytes(field->AsBytes());
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
      SetAsInteger(field->AsInteger());
      break;
    case ftBoolean:
      SetAsBoolean(field->AsBoolean());
      break;
    case ftFloat:
      SetAsFloat(field->AsFloat());
      break;
    case ftBCD:
      SetAsCurrency(field->AsCurrency());
      break;
    case ftDate:
      // Date fields are read through AsDateTime and the day number is stored as it is, any time
      // part included.
      SetAsDate(field->AsDateTime());
      break;
    case ftDateTime:
      SetAsDateTime(field->AsDateTime());
      break;
    default:
      SetZero();
  }
}

// --- TScriptFieldList -----------------------------------------------------------

TScriptField* TScriptFieldList::Add(const QString& name, int fieldType, int size, quint8 flag) {
  // Fields are owned by the list; the returned pointer stays valid until the list is cleared or
  // loaded again.
  items_.push_back(std::make_unique<TScriptField>(name, fieldType, size, flag));
  return items_.back().get();
}

TScriptField* TScriptFieldList::FieldByName(const QString& name) const {
  // Callers mostly spell a name as the file does: an exact match is cheap to rule out.
  for (const auto& f : items_)
    if (f->Name == name) return f.get();
  for (const auto& f : items_)
    if (f->Name.compare(name, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

// Names in definition order, joined by commas, such as "ID,NAME".
QString TScriptFieldList::GetFieldNames() const {
  QStringList names;
  for (const auto& f : items_) names << f->Name;
  return names.join(QLatin1Char(','));
}

void TScriptFieldList::LoadFields(TScriptFile& file) {
  items_.clear();
  // ReadInteger gives -1 without a stream, which is refused here as damage.
  const qint32 count = file.ReadInteger();
  if (count < 0) damaged();
  // Each definition takes at least its three 32-bit parts (and the flag byte):
  // a count the bytes left cannot hold is refused before anything is built.
  const qint64 minSize = file.Version == 1 ? 12 : 13;
  // With version 2 a count of 1000 needs at least 13000 bytes left, or no definition is read.
  if (qint64(count) * minSize > file.BytesLeft()) damaged();
  for (qint32 i = 0; i < count; ++i) {
    const QString name = file.ReadString();
    const qint32 type = file.ReadInteger();
    const qint32 size = file.ReadInteger();
    // Version 1 files have no flag byte, so their fields are all narrow.
    const quint8 flag = file.Version == 1 ? 0 : file.ReadByte();
    Add(name, type, size, flag);
  }
}

void TScriptFieldList::SaveFields(TScriptFile& file) const {
  // Written in the order LoadFields reads, with the flag byte only from version 2 on.
  file.WriteInteger(Count());
  for (const auto& f : items_) {
    file.WriteString(f->Name);
    file.WriteInteger(f->FieldType);
    file.WriteInteger(f->Size);
    if (file.Version > 1) file.WriteByte(f->Flag);
  }
}

void TScriptFieldList::LoadDataRecord(QIODevice& stream) {
  // A record has no length of its own: values follow in definition order, so one wrong value size
  // shifts every later one.
  for (const auto& f : items_) f->ReadValue(stream);
}

void TScriptFieldList::LoadDataRecord(TScriptBlockReader& blocks) {
  for (const auto& f : items_) f->ReadValue(blocks);
}

void TScriptFieldList::SaveDataRecord(QIODevice& stream) const {
  for (const auto& f : items_) f->WriteValue(stream);
}

void TScriptFieldList::ClearValues() {
  for (const auto& f : items_) f->Clear();
}

bool TScriptFieldList::SaveDataToDataSet(TDataSet* dataSet) const {
  // Columns the data set lacks are skipped; the first field SaveField cannot store stops the copy
  // with false.
  for (const auto& f : items_) {
    TField* column = dataSet->FindField(f->Name);
    if (column && !f->SaveField(column)) return false;
  }
  return true;
}

namespace {

// The file's type of a column type, with the wide flag; 0 when a file cannot hold it.
int scriptTypeOf(int dataType, quint8* flag) {
  *flag = 0;
  switch (dataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid:
      return ftString;
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
      *flag = ScriptFlagWide;
      return ftWideString;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftOraClob:
      return ftMemo;
    case TFieldType::ftWideMemo:
      *flag = ScriptFlagWide;
      return ftMemo;
    case TFieldType::ftSmallint:
      return ftSmallint;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return ftInteger;
    case TFieldType::ftWord:
      return ftWord;
    case TFieldType::ftBoolean:
      return ftBoolean;
    case TFieldType::ftFloat:
      return ftFloat;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return ftBCD;
    case TFieldType::ftDate:
      return ftDate;
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return ftDateTime;
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
      return ftBlob;
    default:
      return 0;
  }
}

}  // namespace

// Columns whose type scriptTypeOf maps to 0 get no field, so the file can have fewer fields than
// the data set.
void TScriptFieldList::LoadFieldsFromDataSet(TDataSet* dataSet) {
  items_.clear();
  for (int i = 0; i < dataSet->FieldCount(); ++i) {
    const TField* column = dataSet->Fields(i);
    quint8 flag = 0;
    const int type = scriptTypeOf(column->DataType(), &flag);
    if (type == 0) continue;
    // Only string, wide-string and BCD fields keep the column's size; the rest store 0.
    const int size = type == ftString || type == ftWideString || type == ftBCD ? column->Size() : 0;
    Add(column->FieldName(), type, size, flag);
  }
}

void TScriptFieldList::LoadDataFromDataSet(TDataSet* dataSet) {
  // Each field finds its column by name; a column that is missing gives the field's zero value.
  for (const auto& f : items_) f->LoadFromField(dataSet->FindField(f->Name));
}

// --- Sections ---------------------------------------------------------------------

void TScriptBaseSection::ReadHeader() {
  // The kind was already read by ReadNextSection to pick the class, so the header read starts at
  // the name; dataPosition_ marks where the data begins for SkipData, ReadData and OpenData to
  // come back to.
  Name = file_->ReadString();
  Description = file_->ReadString();
  ReadSectionHeader();
  dataPosition_ = file_->Position();
}

void TScriptBaseSection::WriteHeader() {
  // The kind is written here too, as ReadNextSection reads it before ReadHeader.
  file_->WriteString(Kind);
  file_->WriteString(Name);
  file_->WriteString(Description);
}

// Section data is length-framed, so it can be stepped over: the 32-bit length is read and jumped
// past, and a length beyond what is left is refused.
void TScriptBaseSection::SkipData() {
  file_->SeekTo(dataPosition_);
  const qint32 len = file_->ReadInteger();
  if (len < 0 || len > file_->BytesLeft()) damaged();
  file_->SeekTo(file_->Position() + len);
}

void TScriptSection::ReadData() {
  file_->SeekTo(dataPosition_);
  SetText(file_->ReadString());
}

void TScriptSection::WriteData() { file_->WriteString(Text()); }

QString TScriptSection::Text() const {
  // Each line gets CR LF, the last one too: lines "a" and "b" give "a\r\nb\r\n", which SetText
  // splits back into the same two lines.
  QString out;
  for (const QString& line : Lines) out += line + QStringLiteral("\r\n");
  return out;
}

void TScriptSection::SetText(const QString& text) {
  Lines = text.split(QStringLiteral("\r\n"));
  // Every line, also the last, ends with CR LF: the piece after the last one is empty.
  if (!Lines.isEmpty() && Lines.last().isEmpty()) Lines.removeLast();
}

TScriptDataSection::TScriptDataSection(TScriptFile* file) : TScriptBaseSection(file, TScriptFile::KindData) {
  // The in-memory record buffer is opened at once so records can be appended before anything is
  // read.
  records_.open(QIODevice::ReadWrite);
}

void TScriptDataSection::ReadSectionHeader() {
  Fields.LoadFields(*file_);
  RecordCount = file_->ReadInteger();
  // The count is checked against the data's size only once the data is read or opened.
  if (RecordCount < 0) damaged();
}

void TScriptDataSection::WriteHeader() {
  TScriptBaseSection::WriteHeader();
  Fields.SaveFields(*file_);
  // countPosition_ lets EndRecords write the real count over this one after the records are
  // streamed.
  countPosition_ = file_->Position();
  file_->WriteInteger(RecordCount);
}

void TScriptDataSection::Clear() {
  // Returns to an empty in-memory section, dropping any link to the data in the file.
  Fields.ClearValues();
  records_.close();
  records_.setData(QByteArray());
  records_.open(QIODevice::ReadWrite);
  fromFile_ = false;
  blocks_.reset();
  RecordCount = 0;
}

namespace {

// Records without fields take no bytes, so their count cannot be checked; and
// every field takes at least one byte, which bounds the count by the size.
void checkRecordSpace(int recordCount, int fieldCount, qint64 bytes) {
  // With 3 records, 2 fields and 2 bytes of data, 3 exceeds 2 and the section is refused.
  if (recordCount > 0 && (fieldCount == 0 || recordCount > bytes)) damaged();
  if (recordCount == 0 && bytes != 0) damaged();
}

}  // namespace

// The section's records are held in memory from here on, so the file's stream may be closed
// afterwards.
void TScriptDataSection::ReadData() {
  file_->SeekTo(dataPosition_);
  const QByteArray bytes = file_->ReadBytes();
  checkRecordSpace(RecordCount, Fields.Count(), bytes.size());
  fromFile_ = false;
  blocks_.reset();
  records_.close();
  records_.setData(bytes);
  records_.open(QIODevice::ReadWrite);
  // The whole record stream is decoded once here, so that a section is accepted
  // only when every record it announces is there and nothing else is.
  for (int i = 0; i < RecordCount; ++i) Fields.LoadDataRecord(records_);
  if (!records_.atEnd()) damaged();
  // Values decoded during the check are cleared and reading starts again at the first record.
  Fields.ClearValues();
  SeekDataFirst();
}

// Unlike ReadData, the records stay in the file and LoadNextRecord reads them while it remains
// open; this only checks the length and notes where the data starts and ends.
void TScriptDataSection::OpenData() {
  file_->SeekTo(dataPosition_);
  const qint32 length = file_->ReadInteger();
  if (length < 0 || length > file_->BytesLeft()) damaged();
  checkRecordSpace(RecordCount, Fields.Count(), length);
  records_.close();
  records_.setData(QByteArray());
  fromFile_ = true;
  blocks_.reset();
  dataStart_ = file_->Position();
  dataEnd_ = dataStart_ + length;
  // The file is left just after the data, where the next section's kind begins.
  file_->SeekTo(dataEnd_);
  recordsRead_ = 0;
}

void TScriptDataSection::WriteData() { file_->WriteStream(records_); }

// While records stream from or to the file they go through its stream, otherwise through the
// in-memory buffer.
QIODevice* TScriptDataSection::records() { return fromFile_ ? file_->Stream() : &records_; }

void TScriptDataSection::SeekDataFirst() {
  recordsRead_ = 0;
  if (!fromFile_) {
    records_.seek(0);
  } else if (file_->IsOpen()) {
    file_->SeekTo(dataStart_);
    // A reader in use is replaced by a new one at dataStart_, since its buffered block belongs to
    // wherever it stopped.
    if (blocks_) blocks_ = std::make_unique<TScriptBlockReader>(*file_->Stream(), dataStart_, dataEnd_);
  }
}

void TScriptDataSection::ReadInBlocks() {
  // Block reads need data opened by OpenData, with its records still in the file.
  if (!fromFile_ || !file_->Stream()) damaged();
  blocks_ = std::make_unique<TScriptBlockReader>(*file_->Stream(), dataStart_, dataEnd_);
  SeekDataFirst();
}

void TScriptDataSection::LoadNextRecord() {
  // In-memory records were all checked by ReadData, so no count or position checks are needed
  // here.
  if (!fromFile_) return Fields.LoadDataRecord(records_);
  QIODevice* stream = file_->Stream();
  // Reading past the announced count is damage.
  if (!stream || recordsRead_ >= RecordCount) damaged();
  if (blocks_) {
    if (!blocks_->Reads(stream)) damaged();  // the file was closed since
    Fields.LoadDataRecord(*blocks_);
    ++recordsRead_;
    // The reader stops at the stream's end; the last record must reach it.
    if (recordsRead_ == RecordCount && blocks_->Position() != dataEnd_) damaged();
    return;
  }
  Fields.LoadDataRecord(*stream);
  ++recordsRead_;
  // A record may not reach into what follows, and the last one ends the stream.
  const qint64 at = stream->pos();
  // With dataEnd_ at 500, a record ending at 510 reaches into what follows, and a last record
  // ending at 490 leaves bytes unread; both are refused.
  if (at > dataEnd_ || (recordsRead_ == RecordCount && at != dataEnd_)) damaged();
}

void TScriptDataSection::SaveDataRecord() {
  QIODevice* stream = records();
  if (!stream) damaged();  // the file being written was dropped
  // Reads may have left the buffer in the middle; a record is always appended at its end.
  if (!fromFile_) records_.seek(records_.size());
  Fields.SaveDataRecord(*stream);
  ++RecordCount;
}

void TScriptDataSection::BeginRecords() {
  // Records go straight to the file: BeginSave must have opened it, and the header goes out with
  // count 0 and length 0 until EndRecords.
  if (!file_->IsOpen()) damaged();
  RecordCount = 0;
  WriteHeader();
  file_->WriteInteger(0);  // the stream length, set by EndRecords
  // dataStart_ lies just past the length placeholder, which EndRecords finds at dataStart_ - 4.
  dataStart_ = file_->Position();
  fromFile_ = true;
}

void TScriptDataSection::EndRecords() {
  if (!fromFile_ || !file_->IsOpen()) damaged();
  fromFile_ = false;
  blocks_.reset();
  // Records written from offset 1000 to 1600 give a length of 600; the count and length are
  // patched in place and the file returns to 1600 for the next section.
  const qint64 end = file_->Position();
  const qint64 length = end - dataStart_;
  // The stream length is a 32-bit count.
  if (length > std::numeric_limits<qint32>::max())
    throw EStreamError(QStringLiteral("Data tabulky %1 přesahují 2 GB a nevejdou se do souboru.").arg(Name));
  file_->SeekTo(countPosition_);
  file_->WriteInteger(RecordCount);
  file_->SeekTo(dataStart_ - 4);
  file_->WriteInteger(qint32(length));
  file_->SeekTo(end);
}

TScriptBaseSection* TScriptSectionList::Add(std::unique_ptr<TScriptBaseSection> section) {
  items_.push_back(std::move(section));
  return items_.back().get();
}

// --- TScriptFile -------------------------------------------------------------------

TScriptFile::~TScriptFile() = default;

QString TScriptFile::SignatureErrorText() { return QStringLiteral("Chybný formát souboru (nesouhlasí signatura)."); }

// Sections are numbered from 1; 0 or less names the file header, and readSections uses
// SectionCount + 1 for bytes after the last section.
QString TScriptFile::DamagedErrorText(const QString& fileName, int section) {
  if (section <= 0) return QStringLiteral("Chybný formát souboru %1 (poškozená hlavička).").arg(fileName);
  return QStringLiteral("Chybný formát souboru %1 (poškozený nebo neúplný oddíl %2).").arg(fileName).arg(section);
}

void TScriptFile::DoError(const QString& text) {
  if (OnError) OnError(text);
}

void TScriptFile::DoProgress(const QString& text, int total, int current) {
  if (OnProgress) OnProgress(text, total, current);
}

bool TScriptFile::OpenRead() {
  CloseStream();
  // False for an empty name, a missing file or one that cannot be opened.
  if (FileName.isEmpty() || !QFile::exists(FileName)) return false;
  auto file = std::make_unique<QFile>(FileName);
  if (!file->open(QIODevice::ReadOnly)) return false;
  stream_ = std::move(file);
  return true;
}

bool TScriptFile::OpenWrite() {
  CloseStream();
  if (FileName.isEmpty()) return false;
  // Written beside and renamed at the end, so a failed save leaves no half file.
  auto file = std::make_unique<QSaveFile>(FileName);
  if (!file->open(QIODevice::WriteOnly)) return false;
  stream_ = std::move(file);
  return true;
}

void TScriptFile::CloseStream() {
  // Closing an unfinished save discards it, so the target keeps its former content.
  if (auto* save = qobject_cast<QSaveFile*>(stream_.get())) save->cancelWriting();
  stream_.reset();
}

// Without a stream BytesLeft is 0 and Position -1; SeekTo then does nothing, as it does for a
// negative position.
qint64 TScriptFile::BytesLeft() const { return stream_ ? stream_->size() - stream_->pos() : 0; }
qint64 TScriptFile::Position() const { return stream_ ? stream_->pos() : -1; }

void TScriptFile::SeekTo(qint64 position) {
  if (stream_ && position >= 0 && !stream_->seek(position)) damaged();
}

QString TScriptFile::ReadString() { return stream_ ? Cp1250::decode(readFrame(*stream_)) : QString(); }
QByteArray TScriptFile::ReadBytes() { return stream_ ? readFrame(*stream_) : QByteArray(); }
// Without a stream the reads return empty, -1 or 0 instead of throwing.
qint32 TScriptFile::ReadInteger() { return stream_ ? PellSysUtils::StreamReadInteger(*stream_) : -1; }
quint8 TScriptFile::ReadByte() { return stream_ ? PellSysUtils::StreamReadByte(*stream_) : 0; }

void TScriptFile::ReadStream(QIODevice& target) {
  if (!stream_) return;
  const QByteArray bytes = readFrame(*stream_);
  if (target.write(bytes) != bytes.size()) throw EStreamError(QStringLiteral("Chyba zápisu do streamu"));
}

void TScriptFile::WriteString(const QString& text) {
  if (stream_) PellSysUtils::StreamWriteString(*stream_, text);
}
void TScriptFile::WriteInteger(qint32 value) {
  if (stream_) PellSysUtils::StreamWriteInteger(*stream_, value);
}
void TScriptFile::WriteByte(quint8 value) {
  if (stream_) PellSysUtils::StreamWriteByte(*stream_, value);
}
void TScriptFile::WriteStream(QIODevice& source) {
  if (stream_) PellSysUtils::StreamWriteStream(*stream_, source);
}

bool TScriptFile::ReadFileHeader() {
  try {
    SeekTo(0);
    // The signature is read by hand: a foreign file's first four bytes may claim
    // any length, and only the three bytes "QSF" are of interest.
    if (BytesLeft() < 7 || ReadInteger() != 3 || PellSysUtils::StreamReadExact(*stream_, 3) != kSignature.toLatin1()) {
      DoError(SignatureErrorText());
      return false;
    }
    // Six 32-bit values follow the signature, in the order BeginSave writes them.
    Version = ReadInteger();
    Reserved1 = ReadInteger();
    Reserved2 = ReadInteger();
    DataVersionMajor = ReadInteger();
    DataVersionMinor = ReadInteger();
    SectionCount = ReadInteger();
    // FirstSectionPosition marks where the first section's kind begins.
    FirstSectionPosition = Position();
    // The smallest section (kind "SCRIPT", empty name, description and text)
    // takes 22 bytes.
    if ((Version != 1 && Version != 2) || SectionCount < 0 || qint64(SectionCount) * 22 > BytesLeft()) damaged();
    return true;
  } catch (const EStreamError&) {
    DoError(DamagedErrorText(FileName, 0));
    return false;
  }
}

std::unique_ptr<TScriptBaseSection> TScriptFile::ReadNextSection(int index, TSectionData data) {
  try {
    // The kind decides the class to build; ReadHeader then reads the rest of the header.
    const QString kind = ReadString();
    std::unique_ptr<TScriptBaseSection> section;
    if (kind == QLatin1String(KindTblCrt) || kind == QLatin1String(KindScript))
      section = std::make_unique<TScriptSection>(this, kind);
    else if (kind == QLatin1String(KindData))
      section = std::make_unique<TScriptDataSection>(this);
    else
      damaged();  // no section length is stored: an unknown kind cannot be stepped over
    section->ReadHeader();
    auto* records = dynamic_cast<TScriptDataSection*>(section.get());
    // Skip steps over every section's data; Open leaves data sections' records in the file but
    // reads text sections in full.
    if (data == TSectionData::Skip)
      section->SkipData();
    else if (data == TSectionData::Open && records)
      records->OpenData();
    else
      section->ReadData();
    return section;
  } catch (const EStreamError&) {
    DoError(DamagedErrorText(FileName, index));
    return nullptr;
  }
}

// On any failure every section read so far is dropped and the file closed, so Sections holds
// either the whole file or nothing.
bool TScriptFile::readSections(TSectionData data) {
  Sections.Clear();
  Loaded = false;
  if (!OpenRead()) return false;
  bool ok = ReadFileHeader();
  for (int i = 0; ok && i < SectionCount; ++i) {
    // Sections are numbered from 1, matching DamagedErrorText.
    auto section = ReadNextSection(i + 1, data);
    if (!section) ok = false;
    else Sections.Add(std::move(section));
  }
  // Bytes after the last announced section mean the count is wrong.
  if (ok && BytesLeft() != 0) {
    DoError(DamagedErrorText(FileName, SectionCount + 1));
    ok = false;
  }
  if (!ok) {
    Sections.Clear();
    CloseStream();
  }
  Loaded = ok;
  return ok;
}

bool TScriptFile::LoadFromFile(bool headersOnly) {
  // headersOnly keeps names, descriptions, fields and record counts but no records or text.
  const bool ok = readSections(headersOnly ? TSectionData::Skip : TSectionData::Read);
  CloseStream();
  return ok;
}

// On success the stream stays open, since opened data sections read their records from it later.
bool TScriptFile::OpenFromFile() { return readSections(TSectionData::Open); }

void TScriptFile::BeginSave() {
  // The older layout has no flag byte: UTF-16 values would come back as 8-bit text.
  if (Version == 1) {
    // This check fails before any file is opened, so the target is left as it was.
    for (int i = 0; i < Sections.Count(); ++i)
      if (auto* data = dynamic_cast<TScriptDataSection*>(Sections.GetItem(i)))
        for (int f = 0; f < data->Fields.Count(); ++f)
          if (data->Fields.GetItem(f)->Flag != 0)
            throw EStreamError(QStringLiteral("Soubor verze 1 nemůže obsahovat text UTF-16 (%1.%2).")
                                   .arg(data->Name, data->Fields.GetItem(f)->Name));
  }
  if (!OpenWrite()) throw EInOutError(QStringLiteral("Soubor %1 nelze vytvořit.").arg(FileName));
  // If a header write throws, the guard cancels the save; on success the stream stays open for the
  // sections and EndSave.
  auto close = qScopeGuard([this] { CloseStream(); });
  WriteString(kSignature);
  WriteInteger(Version);
  WriteInteger(Reserved1);
  WriteInteger(Reserved2);
  WriteInteger(DataVersionMajor);
  WriteInteger(DataVersionMinor);
  // A reader reads exactly this many sections and refuses bytes after them, so every section
  // written later must already be counted here.
  WriteInteger(Sections.Count());
  close.dismiss();
}

void TScriptFile::EndSave() {
  // Only a stream opened by OpenWrite can be committed; it is released before the throw, so a
  // failed commit leaves no stream behind.
  auto* save = qobject_cast<QSaveFile*>(stream_.get());
  if (!save) throw EInOutError(QStringLiteral("Soubor %1 nelze zapsat.").arg(FileName));
  const bool committed = save->commit();
  stream_.reset();
  if (!committed) throw EInOutError(QStringLiteral("Soubor %1 nelze zapsat.").arg(FileName));
}

void TScriptFile::SaveToFile() {
  BeginSave();
  // A section that throws while being written cancels the whole save.
  auto close = qScopeGuard([this] { CloseStream(); });
  for (int i = 0; i < Sections.Count(); ++i) {
    TScriptBaseSection* section = Sections.GetItem(i);
    section->WriteHeader();
    section->WriteData();
  }
  close.dismiss();
  EndSave();
}

TScriptSection* TScriptFile::AddTextSection(const QString& kind, const QString& name, const QString& description,
                                            const QString& text) {
  // New sections are appended to Sections, which owns them; the returned pointer lives as long as
  // the list holds the section.
  auto section = std::make_unique<TScriptSection>(this, kind);
  section->Name = name;
  section->Description = description;
  section->SetText(text);
  // Add returns the object it was given, so the cast gives back the section just made.
  return static_cast<TScriptSection*>(Sections.Add(std::move(section)));
}

TScriptDataSection* TScriptFile::AddDataSection(const QString& tableName, const QString& description) {
  auto section = std::make_unique<TScriptDataSection>(this);
  section->Name = tableName;
  section->Description = description;
  return static_cast<TScriptDataSection*>(Sections.Add(std::move(section)));
}
