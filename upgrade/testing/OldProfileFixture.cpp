/*
 * Builds test profiles of the previous version as folders of SQLite .ffd files, one per table, for
 * the engine in FFObject.cpp. MakeOldProfile creates each table from the current schema's SQL
 * files, reshapes some toward the old layout and fills sample rows according to OldProfileOptions.
 * WriteOldServers writes the INI catalogue that maps servers and aliases to such folders. ExecOld
 * does every write, so a failing statement fails the test and reports the table and the SQL.
 */
#include "OldProfileFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "IniFile.h"

// Each name becomes a file NAME.ffd in the profile folder.
QStringList OldProfileTables() {
  return {"ADDITION", "ADDSET",   "CATEGORY", "CITYZIP",  "CONNECT",  "DELETED", "DOCUMENT",
          "EMAIL",    "FIRM",     "HOLIDAY",  "LINK",     "PERSON",   "SELSET",  "FLTRSET",
          "SITESET",  "STATE",    "TIMELINE", "TIMEMEMO", "TREE",     "TREELINK", "USERSET",
          "WORDS",    "WORDLINK", "NOTE",     "NWORDS",   "NWRDLINK", "SYNSITES", "SYNEVENT"};
}

// Opens or creates folder/TABLE.ffd, so the table argument picks the file and the SQL may hold
// several statements for it.
void ExecOld(const QString& folder, const QString& table, const QString& sql) {
  sqlite3* db = nullptr;
  const QByteArray file = QFile::encodeName(QDir(folder).filePath(table + ".ffd"));
  // A failed ASSERT returns only from ExecOld; the caller goes on.
  ASSERT_EQ(sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* error = nullptr;
  // The files are scratch: no waiting for the disk.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << table.toStdString() << ": " << (error ? error : "") << "\n" << sql.toStdString();
  sqlite3_free(error);
  sqlite3_close(db);
}

void MakeOldProfile(const QString& folder, const OldProfileOptions& o) {
  QDir().mkpath(folder);
  for (const QString& table : OldProfileTables()) {
    // A skipped table leaves no file at all, so opening it hits the engine's missing-file error.
    if (o.missingTables.contains(table)) continue;
    // Table definitions are read from the schema folder given by PELL_SCHEMA_TABLES at build time.
    QFile def(QStringLiteral(PELL_SCHEMA_TABLES "/") + table + ".sql");
    ASSERT_TRUE(def.open(QIODevice::ReadOnly)) << table.toStdString();
    // The previous version had no case-insensitive indexes (nor has plain SQLite the words for them).
    static const QRegularExpression ignoreCase(QStringLiteral("^CREATE INDEX [^\n]* IGNORE CASE\\);\n"),
                                               QRegularExpression::MultilineOption);
    // Removes whole index lines that end in "IGNORE CASE);", together with their newline.
    ExecOld(folder, table, QString::fromUtf8(def.readAll()).remove(ignoreCase));
  }
  // Day numbers as the engines keep date-times: 45000.5 is 15.3.2023 12:00.
  ExecOld(folder, "SITESET", "INSERT INTO SITESET (PROFIL_CP, PROFIL_NAME, DATA_COLLECTION, VERSION, LASTCW, ACCESS_FIRM)"
                             " VALUES (12, 'Stará firma', 3, 4100, 77, 1)");
  if (!o.missingTables.contains("USERSET")) {
    // The USERSET without ACCESS_ADDSET is made by dropping the column after the table is created.
    if (!o.userSetHasAccessAddSet) ExecOld(folder, "USERSET", "ALTER TABLE USERSET DROP COLUMN ACCESS_ADDSET");
    ExecOld(folder, "USERSET", QString("INSERT INTO USERSET (DOMNAME, LOGNAME, FULLNAME, ACCESS_TOTAL, ACCESS_COMMON, EDDATE)"
                                       " VALUES ('NOVAK', 'novak', 'Jan Novák', 0, 2, 45000.5),"
                                       " ('ADMIN', 'admin', 'Správce', %1, 3, 45001.25)")
                                   .arg(o.validUser ? 1 : 2));
  }
  // Add-sets: two of firms (ID 41), one of another kind.
  ExecOld(folder, "ADDSET", "INSERT INTO ADDSET (ID, CPCM, CM, TYP, DESC, VISIBLE) VALUES"
                            " (41, 12, 1, 1, 'IČO firmy', 1), (41, 12, 2, 20, 'DIČ firmy', 1), (42, 12, 3, 1, 'Osobní', 0)");
  ExecOld(folder, "ADDITION", "INSERT INTO ADDITION (ID, CPCM, CM, CPCX, CX, VALUE) VALUES"
                              " (31, 12, 1, 12, 1, '12345678901234'), (31, 12, 2, 12, 1, 'CZ1234567890123456'),"
                              " (31, 12, 1, 12, 2, '87654321'), (32, 12, 3, 12, 1, 'osobní')");
  ExecOld(folder, "FIRM", "INSERT INTO FIRM (CPCF, CF, FIRMA, CS, ICO, POZN, EDDATE, COUNTER) VALUES"
                          " (12, 1, 'Alfa s.r.o.', 15001, NULL, 'řádek 1\nřádek 2', 45000.5, 1),"
                          " (12, 2, 'Beta a.s.', 15002, NULL, NULL, 45000.75, 2),"
                          " (12, 3, 'Gama', 15003, NULL, NULL, NULL, NULL)");
  ExecOld(folder, "PERSON", "INSERT INTO PERSON (CPCO, CO, CPCF, CF, SNAME, CS) VALUES (12, 1, 12, 1, 'Dvořák', 15002)");
  ExecOld(folder, "STATE", "INSERT INTO STATE (CS, NAME) VALUES (15001, 'Česko'), (15002, 'Slovensko'), (15003, 'Polsko')");
  // The old category had no key number (CK): the conversion computes it.
  ExecOld(folder, "CATEGORY", "ALTER TABLE CATEGORY DROP COLUMN CK");
  ExecOld(folder, "CATEGORY", "INSERT INTO CATEGORY (CPCC, CC, STRING) VALUES (12, 1, 'Dodavatel')");
  // COUNT 70000 is larger than 65535, so the kind-3 row exercises the remainder step of DeletedCW.
  if (o.deletedWithCount) {
    // The old history of deletions: a counter COUNT where the new one has CW, and
    // neither the second owner's numbers, nor SYNDATE, nor PUVOD.
    ExecOld(folder, "DELETED",
            "DROP TABLE DELETED; CREATE TABLE DELETED (ID SMALLINT NOT NULL, CPCX INTEGER NOT NULL, CX INTEGER NOT NULL,"
            " STRING VARCHAR(100), EDDATE TIMESTAMP NOT NULL, COUNT INTEGER, PRIMARY KEY (ID, CPCX, CX, EDDATE));"
            " INSERT INTO DELETED (ID, CPCX, CX, STRING, EDDATE, COUNT) VALUES"
            " (3, 12, 5, '123456789', 45000.5, 70000), (1, 12, 6, 'x', 45000.25, 11)");
  } else {
    ExecOld(folder, "DELETED",
            "INSERT INTO DELETED (ID, CPCX, CX, CW, CPCO, CO, CPCOB, COB, STRING, EDDATE, SYNDATE, PUVOD) VALUES"
            " (3, 12, 5, 9, 1, 1, 1, 1, '123456789', 45000.5, 44000.0, 7),"
            " (1, 12, 6, 9, 1, 1, 1, 1, 'x', 45000.25, 44000.0, 7)");
  }
  // Two selections whose names differ only in case, and one whose file is missing.
  ExecOld(folder, "SELSET", "INSERT INTO SELSET (FNAME, NAME, ID) VALUES ('Vyber1', 'První', 1), ('VYBER1', 'Kopie', 1),"
                            " ('vyber2', 'Druhý', 2)");
  // Only the file VYBER1 is made; its upper-case name matches the engine's upper-cased lookup, and
  // 'vyber2' has no file.
  ExecOld(folder, "VYBER1", "CREATE TABLE VYBER1 (ID SMALLINT, CPCX INTEGER, CX INTEGER, CW INTEGER, CPCO INTEGER,"
                            " CO INTEGER, CPCOB INTEGER, COB INTEGER, SORTSTRING VARCHAR(10), X INTEGER, Y INTEGER);"
                            " INSERT INTO VYBER1 VALUES (1, 12, 1, 0, 0, 0, 0, 0, 'Alfa', 0, 0), (1, 12, 2, 0, 0, 0, 0, 0, 'Beta', 0, 0)");
  // The old partner sites had no table lists: the conversion gives them all tables.
  ExecOld(folder, "SYNSITES", "ALTER TABLE SYNSITES DROP COLUMN SET_EXPORT; ALTER TABLE SYNSITES DROP COLUMN SET_IMPORT");
  ExecOld(folder, "SYNSITES", "INSERT INTO SYNSITES (CP, NAME, PROFILTYP, EXPORT, IMPORT) VALUES (13, 'Brno', 2, 0, 0)");
}

// Entries are "ALIAS=folder" texts; section() splits at the first '=' only, so any later '=' stays
// part of the folder.
void WriteOldServers(const QString& file, const QStringList& localAliases, const QList<OldServer>& servers) {
  TIniFile ini(file);
  for (const QString& a : localAliases) ini.WriteString("Aliases", a.section('=', 0, 0), a.section('=', 1));
  for (const OldServer& s : servers) {
    ini.WriteString("Servers", s.name, s.protocols);
    for (const QString& a : s.aliases) ini.WriteString("Aliases " + s.name, a.section('=', 0, 0), a.section('=', 1));
  }
}
