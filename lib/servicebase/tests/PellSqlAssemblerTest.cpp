/*
 * Tests the SQL assembler: VarToSql turns a QVariant into an SQL literal under option flags, and
 * SetParam replaces named placeholders in SQL with such literals.
 */
#include <gtest/gtest.h>

#include "PellSqlAssembler.h"
#include "ServiceTestSupport.h"

class SqlAssemblerTest : public LogFixture {};

TEST_F(SqlAssemblerTest, Literals) {
  const QDateTime when(QDate(2015, 3, 5), QTime(14, 7, 9, 250));
  struct Case {
    QVariant value;
    int options;
    QString literal;
  };
  // Integers of any width become plain digits. A string is quoted with its inner quotes doubled,
  // unless soRawString is given. A date-time loses its milliseconds by default and keeps them
  // inside the CAST and CONVERT forms, and a date alone becomes midnight.
  const Case cases[] = {
      {QVariant(42), 0, "42"},
      {QVariant(qint64(5000000000LL)), 0, "5000000000"},
      {QVariant::fromValue(quint8(7)), 0, "7"},
      {QVariant(-2.5), 0, "-2.5"},
      {QVariant(true), 0, "true"},
      {QVariant(false), 0, "false"},
      {QVariant(QString("O'Brien")), 0, "'O''Brien'"},
      {QVariant(QString("O'Brien")), soRawString, "O'Brien"},
      {QVariant(when), 0, "'2015-03-05 14:07:09'"},
      {QVariant(when), soCastDateTime, "CAST('2015-03-05 14:07:09.250' AS DATETIME)"},
      {QVariant(when), soConvertDateTime, "CONVERT(datetime, '2015-03-05 14:07:09.250', 121)"},
      {QVariant(QDate(2015, 3, 5)), 0, "'2015-03-05 00:00:00'"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPlSqlAssembler::VarToSql(c.value, c.options), c.literal) << c.value.typeName();
}

TEST_F(SqlAssemblerTest, Placeholders) {
  // Placeholder names are case-sensitive: "Addr" replaces both <!--Addr--> and leaves <!--addr-->
  // alone. A type VarToSql does not handle, qint16 here, leaves SQL unchanged, returns false and
  // logs the type number.
  TPlSqlAssembler sql("SELECT * FROM EMAIL WHERE A = <!--Addr--> OR B = <!--Addr--> OR C = <!--addr-->");
  EXPECT_TRUE(sql.SetParam("Addr", QString("x@y.cz")));
  EXPECT_EQ(sql.SQL, "SELECT * FROM EMAIL WHERE A = 'x@y.cz' OR B = 'x@y.cz' OR C = <!--addr-->");
  const QString before = sql.SQL;
  EXPECT_FALSE(sql.SetParam("addr", QVariant::fromValue(qint16(3))));
  EXPECT_EQ(sql.SQL, before);
  EXPECT_EQ(Lines(), QStringList({QString("[!] TPlSqlAssembler.SetParam.VarToSql(VarType=%1) -> Unknown variant type")
                                      .arg(QMetaType::Short)}));
}
