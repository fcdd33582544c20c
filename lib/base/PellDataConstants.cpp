/*
 * Maps the numeric value types of extended fields to a main type and a field data type through one
 * shared classification, and maps item-kind identifiers to table names and subject kinds. Types
 * above 1000 are first reduced by 1000, so a list-based type classifies like its base type.
 * Unknown types fall back to -1 or 1, and in debug runs they also show an error message.
 */
#include "PellDataConstants.h"

#include "PellDialogs.h"
#include "PellTessaryConstants.h"

namespace PellDataConstants {

namespace {

// Both results for one reduced type, so the two public lookups read the same table and cannot
// drift apart.
struct TypeClass {
  int mainType;
  int dataType;
};

// Fills *out only for a listed type and returns false otherwise, which lets each caller apply its
// own fallback.
bool classify(int extracted, TypeClass* out) {
  switch (extracted) {
    case 1: case 90: case 101: case 102: case 103: case 104: case 106: *out = {1, 24}; return true;
    case 113: case 114: *out = {1, 1}; return true;
    case 20: case 30: case 115: *out = {2, 3}; return true;
    case 10: case 40: *out = {3, 37}; return true;
    case 80: case 82: case 84: case 86: case 87: *out = {4, 5}; return true;
    case 51: case 105: case 110: case 111: case 112: *out = {5, 11}; return true;
    case 50: case 60: *out = {6, 9}; return true;
    case 70: *out = {7, 10}; return true;
    case 107: *out = {8, 18}; return true;
    default: return false;
  }
}

}  // namespace

int ValueTypeToValueDataSource(int type) {
  // The checks run in this order: 1500 gives 2, 50 gives 0, and both 110 and 1000 fall through to
  // 1.
  if (type > 1000) return 2;
  if (type < 110) return 0;
  return 1;
}

// Both 1113 and 113 give 113, which classifies as main type 1 and data type 1; 1000 itself is not
// reduced, since it is not above 1000.
int ExtractValueType(int type) { return ValueTypeToValueDataSource(type) == 2 ? type - 1000 : type; }

int ValueTypeToMainType(int type) {
  const int extracted = ExtractValueType(type);
  TypeClass c;
  if (classify(extracted, &c)) return c.mainType;
  // The message shows both the reduced and the original type, so 1999 reports 999 and 1999.
  if (IsDebug()) {
    ShowMessageError(QStringLiteral("ValueTypeToMainType: nepodporovany datovy typ %1 (%2)").arg(extracted).arg(type));
  }
  return -1;
}

int ValueTypeToDataType(int type) {
  const int extracted = ExtractValueType(type);
  TypeClass c;
  if (classify(extracted, &c)) return c.dataType;
  if (IsDebug()) ShowMessageError(QStringLiteral("ValueTypeToDataType: nepodporovany datovy typ %1").arg(extracted));
  // Unknown types fall back to 1 rather than -1, so callers always get a field data type they can
  // use.
  return 1;
}

QString IDToTableName(int kind) {
  // Inclusive range test for the grouped identifiers; 20 falls in 19..27 and so maps to LINK.
  auto in = [kind](int lo, int hi) { return kind >= lo && kind <= hi; };
  if (kind == 1) return QStringLiteral("FIRM");
  if (kind == 2) return QStringLiteral("PERSON");
  if (kind == 3) return QStringLiteral("TIMELINE");
  if (kind == 4) return QStringLiteral("NOTE");
  if (kind == 5) return QStringLiteral("EMAIL");
  if (in(9, 12) || kind == 15 || kind == 16 || in(19, 27) || kind == 29 || in(111, 113)) return QStringLiteral("LINK");
  if (in(30, 34)) return QStringLiteral("ADDITION");
  if (in(40, 44)) return QStringLiteral("ADDSET");
  if (in(50, 54)) return QStringLiteral("DOCUMENT");
  if (in(60, 64)) return QStringLiteral("CONNECT");
  if (kind == 70) return QStringLiteral("TREE");
  if (in(80, 84)) return QStringLiteral("TREELINK");
  switch (kind) {
    case 150: return QStringLiteral("CATEGORY");
    case 151: return QStringLiteral("TABSET");
    case 152: return QStringLiteral("TABDEF");
    case 153: return QStringLiteral("TABROW");
    case 154: return QStringLiteral("TABDATA");
    case 155: return QStringLiteral("TABFILES");
    case 156: return QStringLiteral("DOCFILES");
    case 157: return QStringLiteral("ADDMEMO");
    case 161: return QStringLiteral("LINKUSER");
    case 165: return QStringLiteral("TABMEMO");
    case 174: return QStringLiteral("TIMEMEMO");
    default: return {};
  }
}

int IDToSubjectKind(int id) {
  switch (id) {
    case 1: case 11: case 15: case 31: case 41: case 51: case 61: case 81: case 91: case 301:
      return 1;
    case 2: case 16: case 32: case 42: case 52: case 62: case 82: case 92: case 320: case 321:
      return 2;
    case 3: case 33: case 43: case 53: case 63: case 83: case 93: case 174:
      return 3;
    case 4: case 34: case 44: case 54: case 64: case 84: case 95:
      return 4;
    default:
      break;
  }
  // The ranges are checked only after the switch, so listed identifiers such as 301 and 320 are
  // matched there first.
  if (id >= 305 && id <= 310) return 1;
  if (id >= 325 && id <= 330) return 2;
  return 0;
}

}  // namespace PellDataConstants
