// Value types of extended (user-defined) fields and the tables of CRM item kinds.
//
// A value type is an integer; types above 1000 are the list-based variants of the
// type 1000 lower. Field data types are the numbers of TFieldType (see
// PellFieldTypes in the database layer): 1 string, 3 integer, 5 Boolean, 9 date,
// 10 time, 11 date-time, 18 formatted memo, 24 wide string, 37 formatted BCD.
#pragma once

#include <QString>

namespace PellDataConstants {

int ValueTypeToValueDataSource(int type);  // 2 above 1000, 0 below 110, else 1
int ExtractValueType(int type);            // type - 1000 for list-based types
// Main type 1..8 (text, integer, number, Boolean, date-time, date, time, memo),
// -1 for an unknown type (with /DEBUG also a message box).
int ValueTypeToMainType(int type);
// Field data type; 1 (string) for an unknown type (with /DEBUG also a message box).
int ValueTypeToDataType(int type);

// Table holding items of the kind; empty for a kind that is not listed.
QString IDToTableName(int kind);
// 1 firm, 2 person, 3 diary entry, 4 note; 0 for any other identifier.
int IDToSubjectKind(int id);

}  // namespace PellDataConstants
