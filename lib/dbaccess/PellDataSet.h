// Data sets: the record-and-field model shared by tables and queries.
//
// TDataSet is the common base of TPellTable and TPellQuery: a current record
// whose fields are reached by name or position, navigation (First, Next, Eof),
// and editing (Edit/Append/Insert, Post, Cancel, Delete). The database layer's
// tables and queries implement the navigation over SQL; a data set never
// throws: failures are reported by the concrete class and give neutral results.
//
// A data dictionary (TFieldDefs, TIndexDefs) describes a table: fill it from code
// to create a table, or read it from an open table.
//
// A data set and its fields belong to one thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

#include "PellDateTime.h"
#include "PellFieldTypes.h"
#include "PellSysUtils.h"

// --- Data dictionary ------------------------------------------------------------

struct TFieldDef {
  QString Name;
  int DataType = ftUnknown;  // TFieldType number
  int Size = 0;              // characters for strings, digits after the point for BCD
  bool Required = false;
  int Precision = 0;         // total digits for BCD (0: the dialect's default)
  QString DefaultExpression; // SQL text of a constant default, empty for none
};

class TFieldDefs : public std::vector<TFieldDef> {
 public:
  TFieldDef& Add(const QString& name, int dataType, int size = 0, bool required = false);
  int IndexOf(const QString& name) const;  // without case; -1 when missing
};

enum TIndexOption : int {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};

struct TIndexDef {
  QString Name;         // empty or the primary index name for the primary index
  QString Fields;       // "A;B"
  int Options = 0;      // TIndexOption flags
  QString CaseInsFields;  // fields compared without case ("A;B"); empty with ixCaseInsensitive = all
  QString DescFields;     // fields in descending order; empty with ixDescending = all

  QStringList FieldList() const;
  bool IsCaseInsensitive(const QString& field) const;
  bool IsDescending(const QString& field) const;
};

class TIndexDefs : public std::vector<TIndexDef> {
 public:
  TIndexDef& Add(const QString& name, const QString& fields, int options = 0);
  int IndexOf(const QString& name) const;  // without case
  const TIndexDef* Find(const QString& name) const;
  const TIndexDef* Primary() const;
};

// --- Fields ---------------------------------------------------------------------

class TDataSet;

// One column of the current record. Values are held in one form per type:
// text QString, integers qint64, Boolean bool, float and date-times double
// (TDateTime), money qint64 (x10000), blobs QByteArray, NULL an invalid QVariant.
class TField {
 public:
  TField(TDataSet* dataSet, int index, const TFieldDef& def);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const QString& FieldName() const { return def_.Name; }
  int DataType() const { return def_.DataType; }
  int Size() const { return def_.Size; }
  int Index() const { return index_; }
  TDataSet* DataSet() const { return dataSet_; }

  bool IsNull() const;
  QVariant Value() const;  // the held form above
  QString AsString() const;
  qint32 AsInteger() const;
  qint64 AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  TCurrency AsCurrency() const;
  bool AsBoolean() const;
  QByteArray AsBytes() const;

  // Setters work in edit or insert state; otherwise the data set reports a "Field" error.
  void SetValue(const QVariant& value);  // converted to the held form
  void SetAsString(const QString& value);
  void SetAsInteger(qint64 value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void SetAsCurrency(TCurrency value);
  void SetAsBoolean(bool value);
  void SetAsBytes(const QByteArray& value);
  void Clear();  // NULL

  // Converts any value to the held form of a field type (invalid for NULL or an unconvertible value).
  static QVariant Normalize(int dataType, const QVariant& value);
  // True when a value of the given type is the held form of the field type already.
  static bool IsHeldForm(int dataType, int typeId) {
    switch (typeId) {
      case QMetaType::LongLong: return IsIntegerFieldType(dataType);
      case QMetaType::Double: return dataType == ftFloat || IsDateFieldType(dataType);
      case QMetaType::QString: return IsTextFieldType(dataType);
      case QMetaType::QByteArray: return IsBlobFieldType(dataType);
      default: return false;
    }
  }
  static QString ValueToText(int dataType, const QVariant& held);

 private:
  // The current value without a copy; it holds until the next value is read.
  const QVariant& held() const;

  TDataSet* dataSet_;
  int index_;
  TFieldDef def_;
};

// --- Data sets ------------------------------------------------------------------

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // True iff the data set is open afterwards.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  bool Active() const { return state_ != dsInactive; }
  TDataSetState State() const { return state_; }

  // Navigation. First sets Bof, Last sets Eof; on an empty data set both are true.
  // Next at the last record sets Eof and keeps the record; Prior at the first sets Bof.
  // (Eof, not EOF: <cstdio> owns that name.)
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  bool Eof() const { return eof_; }
  // Only tests call it: the cursor twin of Eof.
  bool Bof() const { return bof_; }
  bool IsEmpty();
  virtual int RecordCount() = 0;

  // Editing; each returns false (after a report) when the data set cannot do it.
  virtual bool Edit() = 0;
  virtual bool Append() = 0;
  virtual bool Insert() { return Append(); }
  virtual bool Post() = 0;
  virtual void Cancel();
  virtual bool Delete() = 0;

  int FieldCount() const { return int(fields_.size()); }
  TField* Fields(int index) const { return fields_.at(size_t(index)).get(); }
  // Never null: an unknown name is reported ("Field") and gives a detached NULL field.
  TField* FieldByName(const QString& name);
  TField* FindField(const QString& name) const;  // null when missing
  QStringList FieldNames() const;

  // The dictionary of the data set's columns (filled on open; fill it before creating a table).
  TFieldDefs FieldDefs;

  // Hooks for fields. The value is the record's, or one the data set serves in
  // its place; the reference holds until the next call.
  virtual const QVariant& GetFieldValue(const TField* field) {
    const size_t i = size_t(field->Index());
    return i < record_.size() ? RecordValue(i) : NullValue();
  }
  virtual void SetFieldValue(TField* field, const QVariant& held);
  static const QVariant& NullValue();  // the one NULL value fields refer to
  // Reports a failed operation; the concrete data sets route it to their error hooks.
  virtual void ReportError(int code, const QString& message, const QString& operation) = 0;

 protected:
  // Builds the fields from FieldDefs and an empty record.
  void BindFields();
  void ClearFields();
  void SetRecord(std::vector<QVariant> values);  // held forms, one per field
  void ClearRecord();
  // The whole record, its pending values decoded.
  const std::vector<QVariant>& Record() const {
    LoadPending();
    return record_;
  }
  std::vector<QVariant>& Record() {
    LoadPending();
    return record_;
  }
  const std::vector<bool>& Changed() const { return changed_; }
  void ResetChanged();

  // A record read from a row on demand: after MarkRecordPending each value is
  // decoded by ReadPendingValue when it is first reached, so a row costs only
  // the fields read. The data set calls LoadPending before the row it reads
  // from goes away; setting or clearing the record drops what is pending.
  void MarkRecordPending();
  void LoadPending() const {
    if (pendingCount_ > 0) loadAllPending();
  }
  bool RecordPending() const { return pendingCount_ > 0; }
  // Puts the pending value of field Index into Into (the record's slot, whose
  // storage it may reuse); NULL unless overridden.
  virtual void ReadPendingValue(int index, QVariant& into) const;
  // The record's value of field Index, decoded when pending.
  const QVariant& RecordValue(size_t index) const {
    if (pendingCount_ > 0 && pending_[index]) decodePending(index);
    return record_[index];
  }

  TDataSetState state_ = dsInactive;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  std::vector<QVariant> savedRecord_;  // the browse record while editing

 private:
  void loadAllPending() const;
  void decodePending(size_t index) const;
  void dropPending();

  std::vector<std::unique_ptr<TField>> fields_;
  // Decoding a pending value fills the cache that record_ is; it changes no
  // value the data set shows.
  mutable std::vector<QVariant> record_;
  mutable std::vector<char> pending_;  // 1: the value is still in the row read
  mutable size_t pendingCount_ = 0;
  std::vector<bool> changed_;
  std::unique_ptr<TField> missingField_;
};
