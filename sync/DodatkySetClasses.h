// Definitions of user fields (ADDSET rows) and user-table columns (TABDEF rows)
// with their parameters.
//
// Each definition row carries, besides its plain columns, a parameter text in
// INI form in a memo (HINT for ADDSET, BASE_SET for TABDEF). The classes read a
// row with its parameters into an object and write it back. Writing starts from
// the stored parameter text, so keys this code does not know survive. The
// import uses them to keep the local counter of an auto-numbering field when
// the definition is updated from another site.
//
// Plain value objects owned by their caller; one thread.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "PellBaseClasses.h"

class TDataSet;

// Value types named by the parameters.
namespace DodatkyValueType {
constexpr int Decimal = 10;
constexpr int Whole = 20;
constexpr int Money = 40;
constexpr int AutoNumber = 90;
constexpr int MultiChoice = 101;
constexpr int Document = 102;
constexpr int Subject = 104;
constexpr int Event = 105;
constexpr int User = 106;
}  // namespace DodatkyValueType

// The four Booleans of one sum section.
class TParamGridSum {
 public:
  void Clear() { Total = Average = Max = Min = false; }
  void Load(const TPellIniField& ini, const QString& section);
  void Save(TPellIniField& ini, const QString& section) const;

  bool Total = false;
  bool Average = false;
  bool Max = false;
  bool Min = false;
};

// Notification switches "Add", "Edit", "Del" followed by a suffix, in section EMAIL.
class TParamEmailNotification {
 public:
  explicit TParamEmailNotification(QString suffix = QString()) : Suffix(std::move(suffix)) {}
  virtual ~TParamEmailNotification() = default;
  virtual void Assign(const TParamEmailNotification& source);
  virtual void Load(const TPellIniField& ini, const QString& section);
  virtual void Save(TPellIniField& ini, const QString& section) const;

  QString Suffix;
  bool Add = false;
  bool Edit = false;
  bool Del = false;
};

// Section EVENT of a column of type 105.
class TParamDodatekEvent {
 public:
  void Load(const TPellIniField& ini);
  void Save(TPellIniField& ini) const;

  qint32 EventType = 0;
  qint32 IconType = 0;
  qint32 Priorita = 3;
};

// The parameters common to field definitions and table columns.
class TBaseDodatkySetExt {
 public:
  static const QStringList& SumSections();
  // The system's currency symbol (fixed Czech defaults).
  static QString SystemCurrency();

  // Defaults of a new value type: decimals, currency, sums.
  void SetValueType(int type);
  // True when the value type may have sums.
  bool SumsAllowed() const;
  void Assign(const TBaseDodatkySetExt& source) { *this = source; }
  // The keys of both kinds; AddSet selects the ADDSET-only or TABDEF-only keys.
  void Load(const TPellIniField& ini, bool addSet);
  void Save(TPellIniField& ini, bool addSet) const;

  qint32 ValueType = 0;
  QString Hint;
  bool ReadOnly = false;
  bool Required = false;
  bool EnabledMulti = false;
  qint32 PocetDes = 0;
  QString DefValue;
  bool CreateEvent = false;
  bool Anniversary = false;
  bool SumEnabled = false;
  TParamGridSum Sums[4];
  QString IncFormat;
  QString IncDescription;
  qint32 IncLast = 0;
  bool CreateLink = false;
  QString Kategorie;
  QString Oddeleni;
  QString Mena;
  bool PersonLinkedOnly = false;
  QString Expression;
  bool AutoCalc = false;
  QString CalcColumnsRekap;
};

class TBaseDodatkySetItem : public TNamedSubjectItem {
 public:
  void Assign(const TBaseSomeItem& source) override;
  virtual void SetValueType(int type);
  // "%d_%s" of the item id and the encoded site and record numbers.
  virtual QString GetKeyText() const;
  virtual QString ValueToDisplay(const QString& value) const;
  TBaseDodatkySetExt* Params() const { return params_.get(); }

  qint32 CPCM = 0;
  qint32 CM = 0;
  qint32 Typ = 0;
  qint32 ID = 0;
  qint32 Poradi = 0;
  bool Visible = true;
  qint32 CPCC = 0;
  qint32 CC = 0;
  QStringList Items;

 protected:
  std::unique_ptr<TBaseDodatkySetExt> params_;
};

// A user field definition (ADDSET).
class TAddSetItem : public TBaseDodatkySetItem {
 public:
  int GetSubjectID() const override { return ID >= 41 && ID <= 999 ? ID - 40 : 0; }
};

class TAddSetItemExt : public TAddSetItem {
 public:
  TAddSetItemExt();
  void Assign(const TBaseSomeItem& source) override;
  void LoadFromDataSet(TDataSet* dataSet) override;
  void SaveToDataSet(TDataSet* dataSet) override;
  void LoadParams(const TPellIniField& ini);
  void SaveParams(TPellIniField& ini) const;

  qint32 ElementType = 0;
  QString Skupina;
  TParamEmailNotification Notify[4];
  std::unique_ptr<TPellColorList> Colors;
};

// A user-table column (TABDEF).
class TTabDefItem : public TBaseDodatkySetItem {
 public:
  int GetSubjectID() const override { return ID; }
};

class TTabDefItemExt : public TTabDefItem {
 public:
  TTabDefItemExt();
  void Assign(const TBaseSomeItem& source) override;
  void SetValueType(int type) override;
  void LoadFromDataSet(TDataSet* dataSet) override;
  void SaveToDataSet(TDataSet* dataSet) override;
  void LoadParams(const TPellIniField& ini);
  void SaveParams(TPellIniField& ini) const;

  qint32 CPCT = 0;
  qint32 CT = 0;
  QString CalcColumnsKarta;
  qint32 ChartLine = 0;
  qint32 ChartLineString = 0;
  qint32 ChartValue = 0;
  bool SaveTabFiles = false;
  bool WithoutPath = false;
  std::unique_ptr<TParamDodatekEvent> Event;  // only for type 105
};

namespace DodatkySetClasses {

// The counter (INCREMENT Last) of the definition row the data set stands on;
// Memo names the parameter column: "HINT" (ADDSET) or "BASE_SET" (TABDEF).
int ReadIncrementLast(TDataSet* dataSet, const QString& memo);
// Reads the row's parameters again, puts Last back and writes them into the row.
// REQUIRES: the data set is in edit or insert state.
void WriteIncrementLast(TDataSet* dataSet, const QString& memo, int last);

}  // namespace DodatkySetClasses
