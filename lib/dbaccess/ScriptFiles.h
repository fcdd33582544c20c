// Script/data files (.qsf): the binary container that carries table definitions,
// SQL statements and table rows from one place to another.
//
// A TScriptFile owns its section list and, while it reads or writes, its file
// stream; a section owns its lines or its fields and record stream; a field list
// owns its fields. LoadFromFile reads everything into memory and closes the file
// before it returns; every data section is decoded in full before it is accepted.
// Large tables go record by record instead: OpenFromFile keeps the file open and
// its data sections decode each record from the file when it is asked for, and
// BeginSave / BeginRecords / EndRecords / EndSave write each record to the file
// as it comes, so that neither side holds a table in memory. Reading never trusts
// the file: every length and count is checked against the bytes left, and a
// damaged file is reported through OnError and yields no section at all (never
// a shortened list that looks whole); a damaged record of an open file raises
// EStreamError when it is reached.
//
// One object is used by one thread; the file is opened for reading with sharing.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "PellFieldTypes.h"
#include "PellSysUtils.h"

class TScriptFile;
class TDataSet;
class TField;
class TParam;

using TScriptTextEvent = std::function<void(const QString& text)>;
using TScriptProgressEvent = std::function<void(const QString& text, int total, int current)>;

namespace ScriptFieldTypes {
// Whether a data section can hold values of the field type (TFieldType numbers
// 1 to 6, 8, 9, 11, 15, 16, 24).
bool IsSupported(int type);
}  // namespace ScriptFieldTypes

// Flag bit of a field definition: the values are UTF-16LE text (memo and wide string).
constexpr quint8 ScriptFlagWide = 0x01;

// The record stream of a data section kept open in its file, read a block at
// a time (TScriptDataSection::ReadInBlocks): a reader that goes through the
// records once pays a copy per field, not a read of the file's stream.
class TScriptBlockReader {
 public:
  TScriptBlockReader(QIODevice& stream, qint64 start, qint64 end) : stream_(stream), pos_(start), end_(end) {}
  // Count bytes into Data; raises EStreamError beyond the end of the records.
  void Read(char* data, qint64 count);
  qint64 Position() const { return pos_; }
  qint64 Left() const { return end_ - pos_; }
  bool Reads(const QIODevice* stream) const { return &stream_ == stream; }

 private:
  static constexpr qint64 kBlock = 64 * 1024;
  void fill();

  QIODevice& stream_;
  qint64 pos_;  // in the file
  const qint64 end_;
  QByteArray block_;
  qsizetype at_ = 0;  // in the block
};

// One column of a data section with its current value. The value is kept as the
// bytes of its file encoding (a string keeps its 32-bit count in front); an
// empty buffer means no value.
class TScriptField {
 public:
  TScriptField() = default;
  TScriptField(QString name, int fieldType, int size, quint8 flag = 0)
      : Name(std::move(name)), FieldType(fieldType), Size(size), Flag(flag) {}

  bool HasValue() const { return !value_.isEmpty(); }
  bool IsWide() const { return (Flag & ScriptFlagWide) != 0; }
  // An 8-bit text field (string or memo) that is not wide yet.
  bool IsNarrowText() const { return (FieldType == ftString || FieldType == ftMemo) && !IsWide(); }
  // Makes an 8-bit text field carry UTF-16LE values (a string becomes a wide
  // string), for text that CP1250 cannot hold. Before any value is set.
  void Widen();
  void Clear() { value_.clear(); }
  // For tests: the encoded value as the file holds it.
  const QByteArray& ValueBytes() const { return value_; }

  // Getters give 0, false or an empty text when the type does not match or there
  // is no value. GetAsString shows numbers and dates in the system's fixed formats.
  QString GetAsString() const;
  // Only tests call it: the wide text of a widened value.
  QString GetAsWideString() const;
  qint32 GetAsInteger() const;
  bool GetAsBoolean() const;
  double GetAsFloat() const;
  TCurrency GetAsCurrency() const;
  TDateTime GetAsDate() const;
  TDateTime GetAsDateTime() const;
  // Raw bytes of a BLOB (and the CP1250 bytes of an 8-bit string).
  QByteArray GetAsBytes() const;

  // Setters replace the value with the encoding of the field's type. A text goes
  // out as UTF-16LE when the field is wide, else as CP1250.
  void SetAsString(const QString& text);
  void SetAsInteger(qint32 value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(TCurrency value);
  void SetAsDate(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsBytes(const QByteArray& bytes);
  // The type's zero value (empty text, 0, false, 0.0): how a null is written.
  void SetZero();

  // Reads this field's value from the stream by type; raises EStreamError on a
  // short stream, a negative or oversized length, or a type no file can hold.
  void ReadValue(QIODevice& stream);
  void ReadValue(TScriptBlockReader& blocks);
  // Writes the value (the type's zero value when there is none).
  void WriteValue(QIODevice& stream) const;

  // Stores the value into a column of a table: no value clears it, and so does
  // 0 in a money, date or date-time field (that is how a null travels).
  // False for a type no file can hold (with a message).
  bool SaveField(TField* field) const;
  // The value as a statement parameter, with the same null rule; an empty memo
  // goes as one blank. A type no file can hold leaves it unset (with a message).
  void SaveParam(TParam* param) const;
  // Takes a column's value (a null as the type's zero value).
  void LoadFromField(const TField* field);

  QString Name;
  int FieldType = 0;
  int Size = 0;
  quint8 Flag = 0;

 private:
  QString text() const;  // the decoded text of a string-like value
  QByteArray value_;
};

class TScriptFieldList {
 public:
  TScriptFieldList() = default;
  TScriptFieldList(const TScriptFieldList&) = delete;
  TScriptFieldList& operator=(const TScriptFieldList&) = delete;

  int Count() const { return int(items_.size()); }
  TScriptField* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TScriptField* Add(const QString& name, int fieldType, int size, quint8 flag = 0);
  void Clear() { items_.clear(); }
  // Without regard to case; null when missing.
  TScriptField* FieldByName(const QString& name) const;
  // The field names joined with ",".
  QString GetFieldNames() const;

  // Field definitions at the file's position / written there (the flag byte only
  // in files of version 2). Loading raises EStreamError on a damaged definition.
  void LoadFields(TScriptFile& file);
  void SaveFields(TScriptFile& file) const;
  // One record, every field in order; raises EStreamError when it cannot be decoded.
  void LoadDataRecord(QIODevice& stream);
  void LoadDataRecord(TScriptBlockReader& blocks);
  void SaveDataRecord(QIODevice& stream) const;
  void ClearValues();

  // Each field into the column of the same name (missing columns are skipped);
  // false at the first field that cannot be stored.
  bool SaveDataToDataSet(TDataSet* dataSet) const;
  // Writer side: one definition per column of the data set (a column of a type
  // no file can hold is left out), and the current row's values.
  void LoadFieldsFromDataSet(TDataSet* dataSet);
  // Only tests call it: with SaveDataToDataSet, the row transfer between a data section and a
  // table.
  void LoadDataFromDataSet(TDataSet* dataSet);

 private:
  std::vector<std::unique_ptr<TScriptField>> items_;
};

class TScriptBaseSection {
 public:
  explicit TScriptBaseSection(TScriptFile* file, QString kind) : Kind(std::move(kind)), file_(file) {}
  virtual ~TScriptBaseSection() = default;
  TScriptBaseSection(const TScriptBaseSection&) = delete;
  TScriptBaseSection& operator=(const TScriptBaseSection&) = delete;

  // Name and description (the kind was read by the caller), then the kind's own
  // header part; remembers where the data begins. Raises EStreamError when damaged.
  void ReadHeader();
  virtual void ReadSectionHeader() {}
  virtual void WriteHeader();
  virtual void Clear() = 0;
  // Moves to the data position and reads the data; raises EStreamError when damaged.
  virtual void ReadData() = 0;
  // Moves past the data without keeping it (headers-only loading).
  void SkipData();
  virtual void WriteData() = 0;

  TScriptFile* File() const { return file_; }

  QString Kind;
  QString Name;
  QString Description;

 protected:
  TScriptFile* file_;
  qint64 dataPosition_ = -1;
};

// "TBLCRT" and "SCRIPT": one statement text kept as lines.
class TScriptSection : public TScriptBaseSection {
 public:
  TScriptSection(TScriptFile* file, QString kind) : TScriptBaseSection(file, std::move(kind)) {}
  void Clear() override { Lines.clear(); }
  void ReadData() override;
  void WriteData() override;
  // The statement text: every line ended by CR LF.
  QString Text() const;
  void SetText(const QString& text);

  QStringList Lines;
};

// "DATA": the rows of one table.
class TScriptDataSection : public TScriptBaseSection {
 public:
  explicit TScriptDataSection(TScriptFile* file);
  void ReadSectionHeader() override;
  void WriteHeader() override;
  void Clear() override;
  void ReadData() override;
  void WriteData() override;

  // Reading from a file kept open (OpenFromFile): checks that the record stream
  // fits the file and its count, remembers where it lies and moves past it; no
  // record is decoded. Raises EStreamError when damaged.
  void OpenData();
  void SeekDataFirst();
  // The next record into the field values. REQUIRES: fewer than RecordCount
  // records read since SeekDataFirst. In memory ReadData has checked that they
  // all decode; from an open file a record that does not decode, that reaches
  // beyond the stream, or a last record that does not end it, raises EStreamError.
  void LoadNextRecord();
  // From an open file: the records are read a block at a time from the
  // first one on (as after SeekDataFirst), for a reader that goes through
  // them once. Raises EStreamError when the section is not in an open file.
  void ReadInBlocks();
  // Appends the current field values as one record and counts it: to the file
  // between BeginRecords and EndRecords, else to the in-memory record stream.
  void SaveDataRecord();
  // Writing record by record. REQUIRES: the file is being saved (BeginSave) and
  // this is its next section. BeginRecords writes the header; EndRecords puts
  // the final record count and stream length into it. Both raise EStreamError.
  void BeginRecords();
  void EndRecords();

  TScriptFieldList Fields;
  int RecordCount = 0;

 private:
  QIODevice* records();  // where the records go: the file or the buffer

  QBuffer records_;
  bool fromFile_ = false;      // the records lie in the file's stream
  qint64 countPosition_ = -1;  // where the header's record count was written
  qint64 dataStart_ = -1;      // first record in the file
  qint64 dataEnd_ = -1;        // end of the record stream in the file (reading)
  int recordsRead_ = 0;        // since SeekDataFirst (reading from the file)
  std::unique_ptr<TScriptBlockReader> blocks_;  // ReadInBlocks: reads the file
};

class TScriptSectionList {
 public:
  TScriptSectionList() = default;
  TScriptSectionList(const TScriptSectionList&) = delete;
  TScriptSectionList& operator=(const TScriptSectionList&) = delete;

  int Count() const { return int(items_.size()); }
  TScriptBaseSection* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TScriptBaseSection* Add(std::unique_ptr<TScriptBaseSection> section);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TScriptBaseSection>> items_;
};

class TScriptFile {
 public:
  static constexpr const char* KindTblCrt = "TBLCRT";
  static constexpr const char* KindScript = "SCRIPT";
  static constexpr const char* KindData = "DATA";

  TScriptFile() = default;
  virtual ~TScriptFile();
  TScriptFile(const TScriptFile&) = delete;
  TScriptFile& operator=(const TScriptFile&) = delete;

  // Reads the whole file into the section list. False when the name is empty or
  // the file is missing (nothing reported), or when the file is damaged (reported
  // through OnError; the section list is then empty). The file is closed after.
  // HeadersOnly keeps the section headers and steps over their data.
  // Only tests call it: the runner reads the sections itself.
  bool LoadFromFile(bool headersOnly = false);
  // Like LoadFromFile, but the file stays open (until CloseStream or the next
  // open) and its data sections read their records from it as they are asked
  // for (see TScriptDataSection::OpenData). Text sections are read in full.
  bool OpenFromFile();
  // Writes the header and every section; raises EStreamError or EInOutError when
  // the file cannot be written.
  void SaveToFile();
  // SaveToFile in steps: BeginSave creates the file and writes its header (the
  // section count is that of the list), the caller writes each section in list
  // order (WriteHeader and WriteData, or a data section's BeginRecords, records
  // and EndRecords), and EndSave puts the file in place. A failure raises
  // EStreamError or EInOutError; CloseStream then drops the unfinished file.
  void BeginSave();
  void EndSave();

  // Section factories; the section belongs to the file's list.
  TScriptSection* AddTextSection(const QString& kind, const QString& name, const QString& description,
                                 const QString& text);
  TScriptDataSection* AddDataSection(const QString& tableName, const QString& description);

  // major * 1000 + minor * 100; -1100 for a file whose header sets neither.
  int GetDataVersion() const { return DataVersionMajor * 1000 + DataVersionMinor * 100; }

  void DoError(const QString& text);
  void DoProgress(const QString& text, int total, int current);

  // --- Stream access used by the sections and the runner -------------------
  // Open the file for reading (false when missing) / create it for writing.
  bool OpenRead();
  bool OpenWrite();
  void CloseStream();
  bool IsOpen() const { return stream_ != nullptr; }
  QIODevice* Stream() const { return stream_.get(); }
  // Bytes between the position and the end; 0 without a stream.
  qint64 BytesLeft() const;
  qint64 Position() const;      // -1 without a stream
  void SeekTo(qint64 position); // -1 leaves the stream where it is
  // Readers raise EStreamError on a short stream and on a negative or oversized
  // length; without a stream they give an empty text, -1 or 0.
  QString ReadString();
  QByteArray ReadBytes();
  qint32 ReadInteger();
  quint8 ReadByte();
  void ReadStream(QIODevice& target);
  void WriteString(const QString& text);
  void WriteInteger(qint32 value);
  void WriteByte(quint8 value);
  void WriteStream(QIODevice& source);

  // Reads the file header at the start of the open stream. A wrong signature is
  // reported through OnError; other damage too. False on either.
  bool ReadFileHeader();
  // What ReadNextSection does with a section's data.
  enum class TSectionData { Read, Skip, Open };
  // Reads the next section (kind, header and its data: read into memory,
  // skipped, or for a data section opened in the file) at the stream position;
  // Index (from 1) names it in the damage report. Null when it is damaged or of
  // an unknown kind; that is reported through OnError.
  std::unique_ptr<TScriptBaseSection> ReadNextSection(int index, TSectionData data = TSectionData::Read);

  QString FileName;
  qint32 Version = 2;
  qint32 Reserved1 = -1;
  qint32 Reserved2 = -1;
  qint32 DataVersionMajor = -1;
  qint32 DataVersionMinor = -1;
  qint32 SectionCount = 0;
  qint64 FirstSectionPosition = -1;
  bool Loaded = false;
  TScriptSectionList Sections;
  TScriptTextEvent OnError;
  TScriptProgressEvent OnProgress;

  // The report texts.
  static QString SignatureErrorText();
  static QString DamagedErrorText(const QString& fileName, int section);

 private:
  // LoadFromFile and OpenFromFile: the header and every section; false (the list
  // empty) when damaged or missing.
  bool readSections(TSectionData data);

  std::unique_ptr<QIODevice> stream_;
};
