/*
 * Moves the parameters of user-field (ADDSET) and user-table column (TABDEF) definitions between
 * definition rows and item objects. Loading reads the plain columns, calls SetValueType so the
 * type's defaults are in place, then parses the parameter memo into a TPellIniField for
 * LoadParams, which hands the shared keys to TBaseDodatkySetExt::Load. Saving writes the plain
 * columns, reloads the stored memo text, lets SaveParams overwrite its own keys and writes the
 * text back. TBaseDodatkySetExt picks the keys it touches by the base value type, so the type must
 * be set before Load or Save runs. ReadIncrementLast and WriteIncrementLast make this round trip
 * on a temporary item to get or replace the INCREMENT counter.
 */
#include "DodatkySetClasses.h"

#include <QRegularExpression>

#include "PellDataConstants.h"
#include "PellDataSet.h"
#include "PellSysUtils.h"

namespace {

// Section names of the parameter INI text; BASE holds the keys shared by both kinds of definition.
const QString kBase = QStringLiteral("BASE");
const QString kIncrement = QStringLiteral("INCREMENT");
const QString kExtended = QStringLiteral("EXTENDED");
const QString kDocument = QStringLiteral("DOCUMENT");
const QString kChart = QStringLiteral("CHART");
const QString kColors = QStringLiteral("COLORS");
const QString kEmail = QStringLiteral("EMAIL");

// The per-type branches below compare the result of PellDataConstants::ExtractValueType rather
// than the stored type as it is.
int baseType(int type) { return PellDataConstants::ExtractValueType(type); }

// "\r\n" is replaced first so that a Windows line break becomes one space and not two; for example
// "a\r\nb" gives "a b". The result fits into a single INI value.
QString oneLine(const QString& text) {
  QString s = text;
  s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  s.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return s;
}

// An empty value removes the key, so the stored text never holds an empty entry for it.
void writeOrRemove(TPellIniField& ini, const QString& section, const QString& key, const QString& value) {
  if (value.isEmpty())
    ini.DeleteKey(section, key);
  else
    ini.WriteString(section, key, value);
}

// A column missing from the data set reads as empty text here and as 0 in fieldInt; the two
// setters skip a missing column. The same item code therefore works on data sets that lack some
// columns.
QString fieldText(TDataSet* ds, const char* name) {
  TField* f = ds->FindField(QString::fromLatin1(name));
  return f ? f->AsString() : QString();
}

int fieldInt(TDataSet* ds, const char* name) {
  TField* f = ds->FindField(QString::fromLatin1(name));
  return f ? f->AsInteger() : 0;
}

void setInt(TDataSet* ds, const char* name, int value) {
  if (TField* f = ds->FindField(QString::fromLatin1(name))) f->SetAsInteger(value);
}

void setText(TDataSet* ds, const char* name, const QString& value) {
  if (TField* f = ds->FindField(QString::fromLatin1(name))) f->SetAsString(value);
}

// Text counts as INI when, after trimming, it starts with a section bracket: "  [BASE]…" does,
// while a plain hint such as "Note" does not.
bool isIniText(const QString& text) { return text.trimmed().startsWith(QLatin1Char('[')); }

}  // namespace

// --- Parameter parts ------------------------------------------------------------------

void TParamGridSum::Load(const TPellIniField& ini, const QString& section) {
  // Every key falls back to the current value, so a key that is missing keeps what the object
  // already holds.
  Total = ini.ReadBool(section, QStringLiteral("Total"), Total);
  Average = ini.ReadBool(section, QStringLiteral("Average"), Average);
  Max = ini.ReadBool(section, QStringLiteral("Max"), Max);
  Min = ini.ReadBool(section, QStringLiteral("Min"), Min);
}

void TParamGridSum::Save(TPellIniField& ini, const QString& section) const {
  ini.WriteBool(section, QStringLiteral("Total"), Total);
  ini.WriteBool(section, QStringLiteral("Average"), Average);
  ini.WriteBool(section, QStringLiteral("Max"), Max);
  ini.WriteBool(section, QStringLiteral("Min"), Min);
}

// The suffix is copied too, so the copy reads and writes the same keys as the source.
void TParamEmailNotification::Assign(const TParamEmailNotification& source) {
  Suffix = source.Suffix;
  Add = source.Add;
  Edit = source.Edit;
  Del = source.Del;
}

void TParamEmailNotification::Load(const TPellIniField& ini, const QString& section) {
  // The keys carry the suffix: with Suffix "Table" they are AddTable, EditTable and DelTable. This
  // lets all four notifications share one section.
  Add = ini.ReadBool(section, QStringLiteral("Add") + Suffix, Add);
  Edit = ini.ReadBool(section, QStringLiteral("Edit") + Suffix, Edit);
  Del = ini.ReadBool(section, QStringLiteral("Del") + Suffix, Del);
}

void TParamEmailNotification::Save(TPellIniField& ini, const QString& section) const {
  ini.WriteBool(section, QStringLiteral("Add") + Suffix, Add);
  ini.WriteBool(section, QStringLiteral("Edit") + Suffix, Edit);
  ini.WriteBool(section, QStringLiteral("Del") + Suffix, Del);
}

void TParamDodatekEvent::Load(const TPellIniField& ini) {
  // Unlike the other parts, the event always uses the fixed section EVENT.
  const QString s = QStringLiteral("EVENT");
  EventType = ini.ReadInteger(s, QStringLiteral("EventType"), EventType);
  IconType = ini.ReadInteger(s, QStringLiteral("IconType"), IconType);
  Priorita = ini.ReadInteger(s, QStringLiteral("Priorita"), Priorita);
}

void TParamDodatekEvent::Save(TPellIniField& ini) const {
  const QString s = QStringLiteral("EVENT");
  ini.WriteInteger(s, QStringLiteral("EventType"), EventType);
  ini.WriteInteger(s, QStringLiteral("IconType"), IconType);
  ini.WriteInteger(s, QStringLiteral("Priorita"), Priorita);
}

// --- Common parameters ----------------------------------------------------------------

const QStringList& TBaseDodatkySetExt::SumSections() {
  // Load and Save pair Sums[i] with the i-th name here, so this order fixes which sum lands in
  // which section.
  static const QStringList sections{QStringLiteral("SUM_KARTA_FOOTER"), QStringLiteral("SUM_REKAP_FOOTER"),
                                    QStringLiteral("SUM_REKAP_GROUP_FOOTER"), QStringLiteral("SUM_REKAP_GROUP_HEADER")};
  return sections;
}

QString TBaseDodatkySetExt::SystemCurrency() { return QStringLiteral("Kč"); }

// Resets decimals, currency and sums to the defaults of the type; whatever Load reads afterwards
// overrides them. Example for Money: PocetDes becomes 2, Mena becomes the system currency,
// SumEnabled becomes true, and Total is set in Sums[0] to Sums[2].
void TBaseDodatkySetExt::SetValueType(int type) {
  ValueType = type;
  const int base = baseType(type);
  PocetDes = 0;
  if (base == DodatkyValueType::Decimal) PocetDes = 2;
  if (base == DodatkyValueType::Money) {
    PocetDes = 2;
    Mena = SystemCurrency();
  }
  SumEnabled = false;
  for (TParamGridSum& sum : Sums) sum.Clear();
  if (base == DodatkyValueType::Whole || base == DodatkyValueType::Money) {
    SumEnabled = true;
    // Only the first three sections get Total; the fourth stays cleared.
    for (int i = 0; i < 3; ++i) Sums[i].Total = true;
  }
  // When the data source of the type is 2, the first section is cleared again, even after the loop
  // above set its Total.
  if (PellDataConstants::ValueTypeToValueDataSource(type) == 2) Sums[0].Clear();
}

// Event types never allow sums, and the three numeric types always do. Any other type depends on
// the data type of its base type being 9 or 11.
bool TBaseDodatkySetExt::SumsAllowed() const {
  const int base = baseType(ValueType);
  if (base == DodatkyValueType::Event) return false;
  if (base == DodatkyValueType::Decimal || base == DodatkyValueType::Whole || base == DodatkyValueType::Money)
    return true;
  const int dataType = PellDataConstants::ValueTypeToDataType(base);
  return dataType == 9 || dataType == 11;
}

// ValueType must already hold the final type, because it decides which keys are read. Keys that
// belong to other types stay unread in the INI.
void TBaseDodatkySetExt::Load(const TPellIniField& ini, bool addSet) {
  const int base = baseType(ValueType);
  Required = ini.ReadBool(kBase, QStringLiteral("Required"), Required);
  if (base == DodatkyValueType::Decimal || base == DodatkyValueType::Money)
    PocetDes = ini.ReadInteger(kBase, QStringLiteral("PocetDes"), PocetDes);
  // Unlike the other keys, a missing DefValue clears the field instead of keeping its current
  // value.
  DefValue = ini.ReadString(kBase, QStringLiteral("DefValue"), QString());
  SumEnabled = ini.ReadBool(kBase, QStringLiteral("SumEnabled"), SumEnabled);
  if (base == DodatkyValueType::Money) Mena = ini.ReadString(kBase, QStringLiteral("Mena"), Mena);
  if (base == DodatkyValueType::MultiChoice)
    EnabledMulti = ini.ReadBool(kBase, QStringLiteral("EnabledMulti"), EnabledMulti);
  CreateEvent = ini.ReadBool(kBase, QStringLiteral("CreateEvent"), CreateEvent);
  if (PellDataConstants::ValueTypeToMainType(base) == 6)
    Anniversary = ini.ReadBool(kBase, QStringLiteral("Anniversary"), Anniversary);
  // Only ADDSET keeps Hint and ReadOnly in the INI; TABDEF reads them from its own columns.
  if (addSet) {
    Hint = ini.ReadString(kBase, QStringLiteral("Hint"), Hint);
    ReadOnly = ini.ReadBool(kBase, QStringLiteral("ReadOnly"), ReadOnly);
  }
  for (int i = 0; i < 4; ++i) Sums[i].Load(ini, SumSections()[i]);
  if (base == DodatkyValueType::AutoNumber) {
    IncFormat = ini.ReadString(kIncrement, QStringLiteral("Format"), IncFormat);
    IncDescription = ini.ReadString(kIncrement, QStringLiteral("Description"), IncDescription);
    IncLast = ini.ReadInteger(kIncrement, QStringLiteral("Last"), IncLast);
  }
  // The document keys are read only for ADDSET; TABDEF keeps its own document switches in
  // TTabDefItemExt.
  if (base == DodatkyValueType::Document && addSet) {
    CreateLink = ini.ReadBool(kDocument, QStringLiteral("CreateLink"), CreateLink);
    Kategorie = ini.ReadString(kDocument, QStringLiteral("Kategorie"), Kategorie);
  }
  if (base == DodatkyValueType::User) Oddeleni = ini.ReadString(QStringLiteral("USER"), QStringLiteral("Oddeleni"), Oddeleni);
  if (base == DodatkyValueType::Subject)
    PersonLinkedOnly = ini.ReadBool(QStringLiteral("SUBJECT"), QStringLiteral("PersonLinkedOnly"), PersonLinkedOnly);
  Expression = ini.ReadString(kExtended, QStringLiteral("Expression"), Expression);
  AutoCalc = ini.ReadBool(kExtended, QStringLiteral("AutoCalc"), AutoCalc);
  CalcColumnsRekap = ini.ReadString(kExtended, QStringLiteral("CalcColumns_Rekap"), CalcColumnsRekap);
}

// Uses the same type conditions as Load, so whatever is written here is read back for the same
// type. Keys of other types already in the INI are left as they were.
void TBaseDodatkySetExt::Save(TPellIniField& ini, bool addSet) const {
  const int base = baseType(ValueType);
  ini.WriteBool(kBase, QStringLiteral("Required"), Required);
  if (base == DodatkyValueType::Decimal || base == DodatkyValueType::Money)
    ini.WriteInteger(kBase, QStringLiteral("PocetDes"), PocetDes);
  ini.WriteString(kBase, QStringLiteral("DefValue"), DefValue);
  ini.WriteBool(kBase, QStringLiteral("SumEnabled"), SumEnabled);
  if (base == DodatkyValueType::Money) ini.WriteString(kBase, QStringLiteral("Mena"), Mena);
  if (base == DodatkyValueType::MultiChoice) ini.WriteBool(kBase, QStringLiteral("EnabledMulti"), EnabledMulti);
  ini.WriteBool(kBase, QStringLiteral("CreateEvent"), CreateEvent);
  if (PellDataConstants::ValueTypeToMainType(base) == 6) ini.WriteBool(kBase, QStringLiteral("Anniversary"), Anniversary);
  if (addSet) {
    // Flattening keeps a hint that spans several lines inside a single INI value.
    ini.WriteString(kBase, QStringLiteral("Hint"), oneLine(Hint));
    ini.WriteBool(kBase, QStringLiteral("ReadOnly"), ReadOnly);
  }
  // When the type allows no sums, the four sections are deleted instead of written, so sums left
  // over from an earlier type disappear from the stored text.
  for (int i = 0; i < 4; ++i) {
    if (SumsAllowed())
      Sums[i].Save(ini, SumSections()[i]);
    else
      ini.DeleteSection(SumSections()[i]);
  }
  if (base == DodatkyValueType::AutoNumber) {
    ini.WriteString(kIncrement, QStringLiteral("Format"), IncFormat);
    ini.WriteString(kIncrement, QStringLiteral("Description"), IncDescription);
    ini.WriteInteger(kIncrement, QStringLiteral("Last"), IncLast);
  }
  if (base == DodatkyValueType::Document && addSet) {
    ini.WriteBool(kDocument, QStringLiteral("CreateLink"), CreateLink);
    ini.WriteString(kDocument, QStringLiteral("Kategorie"), Kategorie);
  }
  if (base == DodatkyValueType::User) ini.WriteString(QStringLiteral("USER"), QStringLiteral("Oddeleni"), Oddeleni);
  if (base == DodatkyValueType::Subject)
    ini.WriteBool(QStringLiteral("SUBJECT"), QStringLiteral("PersonLinkedOnly"), PersonLinkedOnly);
  // Expression and CalcColumns_Rekap are removed when empty, while AutoCalc is always written.
  writeOrRemove(ini, kExtended, QStringLiteral("Expression"), Expression);
  ini.WriteBool(kExtended, QStringLiteral("AutoCalc"), AutoCalc);
  writeOrRemove(ini, kExtended, QStringLiteral("CalcColumns_Rekap"), CalcColumnsRekap);
}

// --- Items ----------------------------------------------------------------------------

void TBaseDodatkySetItem::Assign(const TBaseSomeItem& source) {
  // The base fields are copied first. The rest is copied only when the source is also a
  // TBaseDodatkySetItem; otherwise the copy stops after the base part.
  TNamedSubjectItem::Assign(source);
  const auto* other = dynamic_cast<const TBaseDodatkySetItem*>(&source);
  if (!other) return;
  CPCM = other->CPCM;
  CM = other->CM;
  Typ = other->Typ;
  ID = other->ID;
  Poradi = other->Poradi;
  Visible = other->Visible;
  CPCC = other->CPCC;
  CC = other->CC;
  Items = other->Items;
  // Parameters are copied only when both items own a parameter object.
  if (params_ && other->params_) params_->Assign(*other->params_);
}

void TBaseDodatkySetItem::SetValueType(int type) {
  // Setting the type also resets the defaults in the parameters, so decimals, currency and sums
  // set before the change are lost.
  Typ = type;
  if (params_) params_->SetValueType(type);
}

QString TBaseDodatkySetItem::GetKeyText() const {
  // For example, subject id 3 with CPCM and CM encoded as X gives "3_X".
  return QStringLiteral("%1_%2").arg(GetSubjectID()).arg(PellSysUtils::EncodeSubjectCX(QString(), CPCM, CM));
}

QString TBaseDodatkySetItem::ValueToDisplay(const QString& value) const {
  // Without a parameter object the value is shown with no decimals.
  const int decimals = params_ ? params_->PocetDes : 0;
  switch (Typ) {
    case DodatkyValueType::Decimal:
      return PellSysUtils::CurrencyToDisplayText(PellSysUtils::InternalValueToCurrency(value, 0), decimals, false);
    case DodatkyValueType::Whole:
      return PellSysUtils::CisloToDisplayText(PellSysUtils::InternalValueToInteger(value, 0), false);
    case DodatkyValueType::Money: {
      const QString amount =
          PellSysUtils::CurrencyToDisplayText(PellSysUtils::InternalValueToCurrency(value, 0), decimals, false);
      // Without parameters the system currency is used. An empty Mena shows only the amount;
      // otherwise the amount is followed by a space and the symbol.
      const QString symbol = params_ ? params_->Mena : TBaseDodatkySetExt::SystemCurrency();
      return symbol.isEmpty() ? amount : amount + QLatin1Char(' ') + symbol;
    }
    default: {
      QString text;
      PellSysUtils::ConvertValueToDisplay(value, Typ, text);
      return text;
    }
  }
}

// Each ADDSET item owns its parameter object. The four suffixes keep the keys of the notifications
// apart within the EMAIL section.
TAddSetItemExt::TAddSetItemExt() {
  params_ = std::make_unique<TBaseDodatkySetExt>();
  Notify[0].Suffix = QStringLiteral("Subject");
  Notify[1].Suffix = QStringLiteral("Table");
  Notify[2].Suffix = QStringLiteral("Project");
  Notify[3].Suffix = QStringLiteral("Event");
}

void TAddSetItemExt::Assign(const TBaseSomeItem& source) {
  TAddSetItem::Assign(source);
  const auto* other = dynamic_cast<const TAddSetItemExt*>(&source);
  if (!other) return;
  ElementType = other->ElementType;
  Skupina = other->Skupina;
  for (int i = 0; i < 4; ++i) Notify[i].Assign(other->Notify[i]);
  // Reset first, so a source without colours leaves none in the copy, and a source with colours
  // gets its own list.
  Colors.reset();
  if (other->Colors) {
    Colors = std::make_unique<TPellColorList>();
    Colors->Assign(*other->Colors);
  }
}

void TAddSetItemExt::LoadParams(const TPellIniField& ini) {
  // ADDSET keeps its order, visibility and group in the BASE section of the memo; TABDEF has
  // columns for its order and visibility.
  Poradi = ini.ReadInteger(kBase, QStringLiteral("Poradi"), Poradi);
  Visible = ini.ReadBool(kBase, QStringLiteral("Visible"), Visible);
  Skupina = ini.ReadString(kBase, QStringLiteral("Skupina"), Skupina);
  params_->Load(ini, true);
  // Notification switches exist only for user-type fields.
  if (baseType(Typ) == DodatkyValueType::User)
    for (TParamEmailNotification& n : Notify) n.Load(ini, kEmail);
  // A list is created only when Count is positive; otherwise any Colors the item already has stays
  // untouched.
  if (ini.ReadInteger(kColors, QStringLiteral("Count"), 0) > 0) {
    Colors = std::make_unique<TPellColorList>();
    Colors->LoadDatasetIni(ini, kColors, false);
  }
  ElementType = ini.ReadInteger(kChart, QStringLiteral("ElementType"), ElementType);
}

void TAddSetItemExt::SaveParams(TPellIniField& ini) const {
  ini.WriteInteger(kBase, QStringLiteral("Poradi"), Poradi);
  ini.WriteBool(kBase, QStringLiteral("Visible"), Visible);
  ini.WriteString(kBase, QStringLiteral("Skupina"), Skupina);
  params_->Save(ini, true);
  if (baseType(Typ) == DodatkyValueType::User)
    for (const TParamEmailNotification& n : Notify) n.Save(ini, kEmail);
  if (Colors) {
    // The section is cleared before writing, so entries of a longer earlier list do not survive
    // next to the new ones.
    ini.DeleteSection(kColors);
    Colors->SaveDatasetIni(ini, kColors, false);
  } else {
    ini.DeleteSection(kColors);
  }
  ini.WriteInteger(kChart, QStringLiteral("ElementType"), ElementType);
}

void TAddSetItemExt::LoadFromDataSet(TDataSet* dataSet) {
  CPCM = fieldInt(dataSet, "CPCM");
  CM = fieldInt(dataSet, "CM");
  // The key is set from CPCM and CM before anything else is read.
  SetKey(CPCM, CM);
  CPCC = fieldInt(dataSet, "CPCC");
  CC = fieldInt(dataSet, "CC");
  SetValueType(fieldInt(dataSet, "TYP"));  // the defaults also when the type did not change
  ID = fieldInt(dataSet, "ID");
  Name = fieldText(dataSet, "DESC");
  const QString hint = fieldText(dataSet, "HINT");
  // The memo can hold three things: INI text, an older plain text of an auto-numbering field, or a
  // plain hint.
  if (isIniText(hint)) {
    TPellIniField ini;
    ini.LoadFromText(hint);
    LoadParams(ini);
  } else if (baseType(Typ) == DodatkyValueType::AutoNumber) {
    // An older plain text: format, last number and description on three lines.
    const QStringList lines = hint.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    params_->IncFormat = lines.value(0);
    params_->IncLast = PellSysUtils::InternalValueToInteger(lines.value(1).trimmed(), 0);
    params_->IncDescription = lines.value(2);
  } else {
    // Any other plain text is the hint itself, flattened to one line.
    params_->Hint = oneLine(hint);
  }
}

void TAddSetItemExt::SaveToDataSet(TDataSet* dataSet) {
  setInt(dataSet, "CPCM", CPCM);
  setInt(dataSet, "CM", CM);
  setInt(dataSet, "CPCC", CPCC);
  setInt(dataSet, "CC", CC);
  setInt(dataSet, "TYP", Typ);
  setInt(dataSet, "ID", ID);
  setText(dataSet, "DESC", Name);
  TPellIniField ini;
  // Starting from the stored memo keeps keys this class does not write. Stored plain text is not
  // INI, so it is dropped, and from now on the row holds an INI text.
  const QString stored = fieldText(dataSet, "HINT");
  if (isIniText(stored)) ini.LoadFromText(stored);
  SaveParams(ini);
  setText(dataSet, "HINT", ini.SaveToText());
}

// Each TABDEF item owns its parameter object.
TTabDefItemExt::TTabDefItemExt() { params_ = std::make_unique<TBaseDodatkySetExt>(); }

void TTabDefItemExt::Assign(const TBaseSomeItem& source) {
  TTabDefItem::Assign(source);
  const auto* other = dynamic_cast<const TTabDefItemExt*>(&source);
  if (!other) return;
  CPCT = other->CPCT;
  CT = other->CT;
  CalcColumnsKarta = other->CalcColumnsKarta;
  ChartLine = other->ChartLine;
  ChartLineString = other->ChartLineString;
  ChartValue = other->ChartValue;
  SaveTabFiles = other->SaveTabFiles;
  WithoutPath = other->WithoutPath;
  // Reset first, so the copy has an event part only when the source has one, and then its own
  // copy.
  Event.reset();
  if (other->Event) Event = std::make_unique<TParamDodatekEvent>(*other->Event);
}

void TTabDefItemExt::SetValueType(int type) {
  TTabDefItem::SetValueType(type);
  // The event part exists only while the raw type equals Event. An event part that already exists
  // is kept; any other type discards it.
  if (type == DodatkyValueType::Event) {
    if (!Event) Event = std::make_unique<TParamDodatekEvent>();
  } else {
    Event.reset();
  }
}

void TTabDefItemExt::LoadParams(const TPellIniField& ini) {
  // With addSet false, Hint and ReadOnly are not read from this text; LoadFromDataSet takes them
  // from their columns.
  params_->Load(ini, false);
  CalcColumnsKarta = ini.ReadString(kExtended, QStringLiteral("CalcColumns_Karta"), CalcColumnsKarta);
  if (baseType(Typ) == DodatkyValueType::Document) {
    SaveTabFiles = ini.ReadBool(kDocument, QStringLiteral("SaveTabFiles"), SaveTabFiles);
    WithoutPath = ini.ReadBool(kDocument, QStringLiteral("WithoutPath"), WithoutPath);
  }
  // The chart keys default to 0 and not to the current value, so a missing key resets them.
  ChartLine = ini.ReadInteger(kChart, QStringLiteral("ChartLine"), 0);
  ChartLineString = ini.ReadInteger(kChart, QStringLiteral("ChartLineString"), 0);
  ChartValue = ini.ReadInteger(kChart, QStringLiteral("ChartValue"), 0);
  // The event section is read only when SetValueType created the event part.
  if (Event) Event->Load(ini);
}

void TTabDefItemExt::SaveParams(TPellIniField& ini) const {
  params_->Save(ini, false);
  // An empty CalcColumns_Karta removes the key, while the chart values are always written.
  writeOrRemove(ini, kExtended, QStringLiteral("CalcColumns_Karta"), CalcColumnsKarta);
  if (baseType(Typ) == DodatkyValueType::Document) {
    ini.WriteBool(kDocument, QStringLiteral("SaveTabFiles"), SaveTabFiles);
    ini.WriteBool(kDocument, QStringLiteral("WithoutPath"), WithoutPath);
  }
  ini.WriteInteger(kChart, QStringLiteral("ChartLine"), ChartLine);
  ini.WriteInteger(kChart, QStringLiteral("ChartLineString"), ChartLineString);
  ini.WriteInteger(kChart, QStringLiteral("ChartValue"), ChartValue);
  if (Event) Event->Save(ini);
}

void TTabDefItemExt::LoadFromDataSet(TDataSet* dataSet) {
  CPCM = fieldInt(dataSet, "CPCM");
  CM = fieldInt(dataSet, "CM");
  SetKey(CPCM, CM);
  CPCC = fieldInt(dataSet, "CPCC");
  CC = fieldInt(dataSet, "CC");
  // The type is set before LoadParams so that the event part exists and the right base keys are
  // chosen.
  SetValueType(fieldInt(dataSet, "TYP"));
  ID = fieldInt(dataSet, "ID");
  Name = fieldText(dataSet, "NAME");
  Poradi = fieldInt(dataSet, "PORADI");
  // VISIBLE and READONLY are read only when the data set has those columns; otherwise the current
  // values stay.
  if (TField* f = dataSet->FindField(QStringLiteral("VISIBLE"))) Visible = f->AsBoolean();
  params_->Hint = fieldText(dataSet, "HINT");
  if (TField* f = dataSet->FindField(QStringLiteral("READONLY"))) params_->ReadOnly = f->AsBoolean();
  CPCT = fieldInt(dataSet, "CPCT");
  CT = fieldInt(dataSet, "CT");
  TPellIniField ini;
  ini.LoadFromText(fieldText(dataSet, "BASE_SET"));
  LoadParams(ini);
}

void TTabDefItemExt::SaveToDataSet(TDataSet* dataSet) {
  setInt(dataSet, "CPCM", CPCM);
  setInt(dataSet, "CM", CM);
  setInt(dataSet, "CPCC", CPCC);
  setInt(dataSet, "CC", CC);
  setInt(dataSet, "TYP", Typ);
  setInt(dataSet, "ID", ID);
  setText(dataSet, "NAME", Name);
  setInt(dataSet, "PORADI", Poradi);
  if (TField* f = dataSet->FindField(QStringLiteral("VISIBLE"))) f->SetAsBoolean(Visible);
  setText(dataSet, "HINT", params_->Hint);
  if (TField* f = dataSet->FindField(QStringLiteral("READONLY"))) f->SetAsBoolean(params_->ReadOnly);
  setInt(dataSet, "CPCT", CPCT);
  setInt(dataSet, "CT", CT);
  TPellIniField ini;
  // The stored BASE_SET is reloaded so keys this class does not write stay in the text.
  ini.LoadFromText(fieldText(dataSet, "BASE_SET"));
  SaveParams(ini);
  setText(dataSet, "BASE_SET", ini.SaveToText());
}

// --- The counter kept by the import ------------------------------------------------------

namespace DodatkySetClasses {

int ReadIncrementLast(TDataSet* dataSet, const QString& memo) {
  // The memo name is compared without regard to case, and any name other than BASE_SET is handled
  // as ADDSET. The counter comes from a full load into a temporary item, so an older ADDSET plain
  // text yields the number on its second line.
  if (memo.compare(QStringLiteral("BASE_SET"), Qt::CaseInsensitive) == 0) {
    TTabDefItemExt item;
    item.LoadFromDataSet(dataSet);
    return item.Params()->IncLast;
  }
  TAddSetItemExt item;
  item.LoadFromDataSet(dataSet);
  return item.Params()->IncLast;
}

void WriteIncrementLast(TDataSet* dataSet, const QString& memo, int last) {
  // Loads the whole row into a temporary item, changes only the counter and saves it back. All
  // plain columns and parameters are therefore rewritten with the values just read, and an older
  // ADDSET plain text comes back as INI.
  if (memo.compare(QStringLiteral("BASE_SET"), Qt::CaseInsensitive) == 0) {
    TTabDefItemExt item;
    item.LoadFromDataSet(dataSet);
    item.Params()->IncLast = last;
    item.SaveToDataSet(dataSet);
    return;
  }
  TAddSetItemExt item;
  item.LoadFromDataSet(dataSet);
  item.Params()->IncLast = last;
  item.SaveToDataSet(dataSet);
}

}  // namespace DodatkySetClasses
