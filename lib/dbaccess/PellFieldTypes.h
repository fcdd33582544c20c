// Field type numbers of the data-access layer.
//
// The numbers are fixed: script/data files store them, extended-field value
// types map onto them (PellDataConstants.h) and data dictionaries carry them.
// Only the types the system writes or reads have a column type in the SQL
// dialects; the rest exist so that a stored number keeps its meaning.
#pragma once

enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
};

// Kinds that decide how a value is stored and converted.
inline bool IsTextFieldType(int t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftMemo ||
         t == ftFmtMemo || t == ftWideMemo || t == ftOraClob || t == ftGuid;
}
inline bool IsIntegerFieldType(int t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
inline bool IsMoneyFieldType(int t) { return t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
inline bool IsDateFieldType(int t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
inline bool IsBlobFieldType(int t) {
  return t == ftBlob || t == ftGraphic || t == ftBytes || t == ftVarBytes || t == ftTypedBinary || t == ftOraBlob;
}
