/*
 * Fills "<!--NAME-->" placeholders in a statement's text with SQL literals made from QVariant
 * values. SetParam turns each value into text through VarToSql, which hands date-times to
 * DateTimeToSql and strings to QuotedStr, and catches the exception VarToSql raises for a type it
 * has no literal for.
 */
#include "PellSqlAssembler.h"

#include "PellDebug.h"
#include "PellSafeFormat.h"

namespace {
const QString kClass = QStringLiteral("TPlSqlAssembler");
}

bool TPlSqlAssembler::SetParam(const QString& name, const QVariant& value, int options) {
  try {
    // VarToSql runs as an argument before the replace, so when it throws, SQL stays as it was. For
    // example, SetParam("ID", 7) turns "<!--ID-->" into "7" but leaves "<!--id-->" alone.
    SQL.replace(QStringLiteral("<!--") + name + QStringLiteral("-->"), VarToSql(value, options), Qt::CaseSensitive);
    return true;
  } catch (const std::exception& e) {
    PellDebug::LogException(e, kClass, QStringLiteral("SetParam"));
    return false;
  }
}

QString TPlSqlAssembler::VarToSql(const QVariant& value, int options) {
  QString integer;
  // Integer types are tried first; the type switch below handles only what SafeIntegerToStr
  // refuses.
  if (PellSafeFormat::SafeIntegerToStr(value, integer)) return integer;
  switch (value.typeId()) {
    case QMetaType::Double:
      return PellSafeFormat::SafeFloatToStr(value.toDouble());
    case QMetaType::QDateTime:
    case QMetaType::QDate:
      // A QDate goes through toDateTime, so it is written as that day at 00:00:00.
      return DateTimeToSql(value.toDateTime(), options);
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString:
      return options & soRawString ? value.toString() : QuotedStr(value.toString());
    default:
      throw EDbg::CreateWarning(QStringLiteral("Unknown variant type"),
                                QStringLiteral("VarType=") + QString::number(value.typeId()),
                                QStringLiteral("SetParam.VarToSql"), kClass);
  }
}

QString TPlSqlAssembler::DateTimeToSql(const QDateTime& value, int options) {
  const QDate d = value.date();
  const QTime t = value.time();
  const QString date = PellSafeFormat::SafeFormat("%.4d-%.2d-%.2d ", d.year(), d.month(), d.day());
  const QString withMs = date + PellSafeFormat::SafeFormat("%.2d:%.2d:%.2d.%.3d", t.hour(), t.minute(), t.second(), t.msec());
  // CAST is checked before CONVERT, so with both options set the result is CAST. For 2015-03-05
  // 14:07:09.045 it gives "CAST('2015-03-05 14:07:09.045' AS DATETIME)".
  if (options & soCastDateTime) return QStringLiteral("CAST(") + QuotedStr(withMs) + QStringLiteral(" AS DATETIME)");
  if (options & soConvertDateTime) return QStringLiteral("CONVERT(datetime, ") + QuotedStr(withMs) + QStringLiteral(", 121)");
  // Without either option the milliseconds are dropped: "'2015-03-05 14:07:09'".
  return QuotedStr(date + PellSafeFormat::SafeFormat("%.2d:%.2d:%.2d", t.hour(), t.minute(), t.second()));
}

QString TPlSqlAssembler::QuotedStr(const QString& text) {
  QString quoted = text;
  // Doubling each quote keeps the text one literal: O'Brien becomes 'O''Brien'.
  quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
