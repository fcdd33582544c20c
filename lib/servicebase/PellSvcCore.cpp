/*
 * Loads and saves the cluster and database settings, schedules and runs the service's periodic
 * step on one database connection, and turns the rows of a data set into Cotx text. Each settings
 * DoLoad and DoSave names its section only on the first key and relies on the storage's
 * current-section rule for the rest; the storage lock taken by Load and Save keeps that sequence
 * unbroken. OnStart fixes the delays and opens the data source, Idle runs the connect-and-step
 * cycle at tick-based due times, and OnStop disconnects and frees everything.
 */
#include "PellSvcCore.h"

#include <QScopeGuard>
#include <algorithm>

#include "PellCotx.h"
#include "PellDBTables.h"
#include "PellDebug.h"
#include "PellSafeFormat.h"

namespace {
const QString kCluster = QStringLiteral("Cluster");
}

// --- TPlSettingsCluster ------------------------------------------------------------------

bool TPlSettingsCluster::DoReset() {
  NodeID = 0;
  NodeCount = 1;
  return true;
}

bool TPlSettingsCluster::DoLoad() {
  NodeID = Storage()->ReadInteger(QStringLiteral("NodeID"), 0, kCluster);
  // The empty section means the current one, which the NodeID read just before set to "Cluster".
  // These two reads must stay in this order.
  NodeCount = Storage()->ReadInteger(QStringLiteral("NodeCount"), 1, QString());
  return true;
}

bool TPlSettingsCluster::DoSave() {
  const bool ok = Storage()->WriteInteger(QStringLiteral("NodeID"), NodeID, kCluster);
  // The write comes before "&& ok", so NodeCount is written even when NodeID failed, and the
  // result is false if either write failed.
  return Storage()->WriteInteger(QStringLiteral("NodeCount"), NodeCount, QString()) && ok;
}

QString TPlSettingsCluster::GetServiceName() const {
  if (NodeCount < 2) return GetBaseServiceName();
  // For example, NodeID 3 with NodeCount 4 gives the base name followed by "_3".
  return GetBaseServiceName() + QLatin1Char('_') + QString::number(NodeID);
}

QString TPlSettingsCluster::GetDisplayName() const {
  if (NodeCount < 2) return GetBaseDisplayName();
  return GetBaseDisplayName() + QStringLiteral(" ClusterNode ") + QString::number(NodeID);
}

// --- TPlSettingsNexusDB ---------------------------------------------------------------------

bool TPlSettingsNexusDB::DoReset() {
  ConnectionString.clear();
  StartupDelay = kStartupDelay;
  CheckDelay = kCheckDelay;
  RetryDelay = kRetryDelay;
  StopTimeout = kStopTimeout;
  return true;
}

bool TPlSettingsNexusDB::DoLoad() {
  TPlCustomStorage* s = Storage();
  // This read names the subclass's section and makes it current. The reads that follow pass an
  // empty section and land in that same section.
  ConnectionString = s->ReadString(QStringLiteral("ConnectionString"), QString(), GetSectionName());
  StartupDelay = s->ReadInteger(QStringLiteral("StartupDelay"), kStartupDelay, QString());
  CheckDelay = s->ReadInteger(QStringLiteral("CheckDelay"), kCheckDelay, QString());
  RetryDelay = s->ReadInteger(QStringLiteral("RetryDelay"), kRetryDelay, QString());
  StopTimeout = s->ReadInteger(QStringLiteral("StopTimeout"), kStopTimeout, QString());
  return true;
}

bool TPlSettingsNexusDB::DoSave() {
  TPlCustomStorage* s = Storage();
  bool ok = s->WriteString(QStringLiteral("ConnectionString"), ConnectionString, GetSectionName());
  // Each write is evaluated before "&& ok", so every key is still attempted after an earlier one
  // fails.
  ok = s->WriteInteger(QStringLiteral("StartupDelay"), StartupDelay, QString()) && ok;
  ok = s->WriteInteger(QStringLiteral("CheckDelay"), CheckDelay, QString()) && ok;
  ok = s->WriteInteger(QStringLiteral("RetryDelay"), RetryDelay, QString()) && ok;
  return s->WriteInteger(QStringLiteral("StopTimeout"), StopTimeout, QString()) && ok;
}

// --- TPlSvcNexusDB -------------------------------------------------------------------------------

TPlSvcNexusDB::~TPlSvcNexusDB() = default;

const TPlClock& TPlSvcNexusDB::clock() const { return clock_ ? *clock_ : PellDebug::Clock(); }

// The seconds are widened to qint64 before the multiplication, so a long delay times the clock
// frequency does not overflow int.
qint64 TPlSvcNexusDB::secondsToTicks(int seconds) const { return qint64(seconds) * clock().Frequency(); }

void TPlSvcNexusDB::SetSettings(std::unique_ptr<TPlSettingsCluster> cluster,
                                std::unique_ptr<TPlSettingsNexusDB> settings) {
  cluster_ = std::move(cluster);
  // Assigning the new pointers destroys any settings objects held before.
  settings_ = std::move(settings);
}

void TPlSvcNexusDB::FreeSettings() { SetSettings(nullptr, nullptr); }

void TPlSvcNexusDB::OnStart() {
  // The default CreateSettings does nothing. settings_ may then be null, and the built-in defaults
  // are used.
  CreateSettings();
  const int startup = settings_ ? settings_->StartupDelay : TPlSettingsNexusDB::kStartupDelay;
  checkDelay_ = settings_ ? settings_->CheckDelay : TPlSettingsNexusDB::kCheckDelay;
  retryDelay_ = settings_ ? settings_->RetryDelay : TPlSettingsNexusDB::kRetryDelay;
  // A delay of 0 or less would leave each Idle call due again at once. The lambda logs the bad
  // value together with the fallback, then replaces it.
  const auto positive = [this](int& delay, const char* name, int fallback) {
    if (delay > 0) return;
    PellDebug::LogWarningParams(QStringLiteral("%1 must be above 0; the default is used").arg(QLatin1String(name)),
                                ClassName(), QStringLiteral("OnStart"),
                                {QLatin1String(name), QStringLiteral("Used")}, {delay, fallback});
    delay = fallback;
  };
  positive(checkDelay_, "CheckDelay", TPlSettingsNexusDB::kCheckDelay);
  positive(retryDelay_, "RetryDelay", TPlSettingsNexusDB::kRetryDelay);
  // The first reconnect wait never exceeds RetryDelay. With RetryDelay 3 it is 3, not 5.
  reconnectDelay_ = std::min(int(TPlSettingsNexusDB::kReconnectDelay), retryDelay_);
  // StopTimeout is in seconds and SetStopTimeout gets milliseconds. With 0 or less, the service
  // keeps its own timeout.
  if (settings_ && settings_->StopTimeout > 0) SetStopTimeout(settings_->StopTimeout * 1000);
  // StartupDelay is not checked; a value of 0 or less makes the first Idle call due at once.
  nextDue_ = clock().Ticks() + secondsToTicks(startup);
  dataSource_ = std::make_unique<TPlDataSourceNX>(true);
  // The result is ignored here; Idle tries again when the step first comes due.
  DoConnect();
}

void TPlSvcNexusDB::Idle() {
  if (clock().Ticks() < nextDue_) return;
  bool ok = false;
  try {
    // ProcessChanges runs only when DoConnect succeeded. An exception from either is logged and
    // counts as a failed step.
    ok = DoConnect() && ProcessChanges();
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), QStringLiteral("Idle"));
    ok = false;
  }
  int delay = ok ? checkDelay_ : retryDelay_;
  if (!dataSource_ || !dataSource_->IsConnected()) {
    // Not connected, or the connection was lost during the step: soon again.
    delay = reconnectDelay_;
    // The wait doubles after each unconnected pass and is capped at RetryDelay. With RetryDelay
    // 900 the waits are 5, 10, 20, …, 640, 900, 900. The doubling is done in qint64 so it cannot
    // overflow.
    reconnectDelay_ = int(std::min(qint64(reconnectDelay_) * 2, qint64(retryDelay_)));
    PellDebug::LogWarningParams(QStringLiteral("No connection to the database"), ClassName(), QStringLiteral("Idle"),
                                {QStringLiteral("NextAttempt")}, {delay});
  } else {
    // Once connected, the backoff starts again from its first wait. A failed step on a live
    // connection still waits RetryDelay.
    reconnectDelay_ = std::min(int(TPlSettingsNexusDB::kReconnectDelay), retryDelay_);
  }
  nextDue_ = clock().Ticks() + secondsToTicks(delay);
}

void TPlSvcNexusDB::OnStop() {
  // The guard frees the data source after DoDisconnect and FreeSettings, even when either of them
  // throws. DoDisconnect needs the source still alive.
  const auto freeSource = qScopeGuard([this] { dataSource_.reset(); });
  DoDisconnect();
  FreeSettings();
}

bool TPlSvcNexusDB::DoConnect() {
  const QString method = QStringLiteral("DoConnect");
  // Before OnStart or after OnStop there is no data source. This is logged and reported as false.
  if (!dataSource_) {
    PellDebug::LogErrorParams(QStringLiteral("Object has not been created"), ClassName(), method,
                              {QStringLiteral("FDS")}, {QStringLiteral("nil")});
    return false;
  }
  // An open connection is reused, so each due Idle call does not reconnect.
  if (dataSource_->IsConnected()) return true;
  // Without database settings the connection is tried with an empty path.
  const QString path = settings_ ? settings_->ConnectionString : QString();
  const QStringList names{QStringLiteral("ProfilPath")};
  try {
    int code = 0;
    if (dataSource_->Connect(path, code)) {
      PellDebug::LogInfoParams(QStringLiteral("Successfully connected to NexusDB"), ClassName(), method, names, {path});
      return true;
    }
    PellDebug::LogErrorParams(QStringLiteral("NexusDB connection failed"), ClassName(), method, names, {path});
  } catch (const std::exception& e) {
    PellDebug::LogErrorParams(QString::fromUtf8(e.what()), ClassName(), method, names, {path});
  }
  return false;
}

bool TPlSvcNexusDB::DoDisconnect() {
  const QString method = QStringLiteral("DoDisconnect");
  if (!dataSource_) {
    PellDebug::LogErrorParams(QStringLiteral("Object has not been created"), ClassName(), method,
                              {QStringLiteral("FDS")}, {QStringLiteral("nil")});
    return false;
  }
  // Disconnecting twice is only a warning and still reports success.
  if (!dataSource_->IsConnected()) {
    PellDebug::LogWarning(QStringLiteral("Already disconnected"), ClassName(), method);
    return true;
  }
  try {
    dataSource_->Disconnect();
    return true;
  } catch (const std::exception& e) {
    PellDebug::LogError(QString::fromUtf8(e.what()), ClassName(), method);
    return false;
  }
}

// This is null whenever no data source exists.
TDataSet* TPlSvcNexusDB::GetDataSet() const { return dataSource_ ? dataSource_->Query() : nullptr; }

bool TPlSvcNexusDB::FieldValueText(const TField* field, QString& text) {
  // Clearing the text first means both a NULL value and a false return leave the text empty.
  text.clear();
  const int type = field->DataType();
  // A NULL of any type listed here is a known type with an empty value. QueryToCotx then leaves
  // the pair out, while a NULL of any other type, such as a blob, returns false.
  if (field->IsNull()) return IsTextFieldType(type) || IsIntegerFieldType(type) || IsMoneyFieldType(type) ||
                              IsDateFieldType(type) || type == ftBoolean || type == ftFloat;
  switch (type) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
      text = field->AsString();
      return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:  // 64-bit keys are integers too, never dropped
    case ftAutoInc:
      text = QString::number(field->AsLargeInt());
      return true;
    case ftBoolean:
      text = field->AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
      return true;
    case ftFloat:
      text = PellSafeFormat::SafeFloatToStr(field->AsFloat());
      return true;
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:  // the layer's DECIMAL columns
      text = PellSafeFormat::SafeCurrToStr(field->AsCurrency());
      return true;
    case ftDate:
      text = PellSafeFormat::SafeDateToStr(field->AsDateTime());
      return true;
    case ftTime:
      text = PellSafeFormat::SafeTimeToStr(field->AsDateTime());
      return true;
    case ftDateTime:
    case ftTimeStamp: {
      const TDateTime value = field->AsDateTime();
      // A value at exactly midnight is written as a date only: "5.3.2015" rather than "5.3.2015
      // 0:00".
      const bool hasTime = PellDateTime::toQDateTime(value).time() != QTime(0, 0);
      text = hasTime ? PellSafeFormat::SafeDateTimeToStr(value) : PellSafeFormat::SafeDateToStr(value);
      return true;
    }
    default:
      return false;
  }
}

bool TPlSvcNexusDB::QueryToCotx(TDataSet* dataSet, QString& text) {
  text.clear();
  if (!dataSet) {
    PellDebug::LogError(QStringLiteral("DataSet = nil"), ClassName(), QStringLiteral("QueryToCotx"));
    return false;
  }
  // The class name is used only in the warning below.
  const QString dataSetClass =
      dynamic_cast<TPellBaseQuery*>(dataSet) ? QStringLiteral("TPellQuery") : QStringLiteral("TPellTable");
  // The walk starts from the first row, so the data set's cursor is left at Eof afterwards.
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    QString record, value;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      const TField* field = dataSet->Fields(i);
      if (!FieldValueText(field, value)) {
        PellDebug::LogWarningParams(QStringLiteral("Unknown field data type"), dataSetClass,
                                    QStringLiteral("QueryToCotx"), {QStringLiteral("DataType")}, {field->DataType()});
        // Only the field of unknown type is skipped; the record keeps the row's other fields.
        continue;
      }
      // The true flag leaves out empty values, which includes NULLs.
      PellCotx::CotxAddString(field->FieldName(), value, record, true);
    }
    // Empty records before the first one that holds a value leave no line.
    PellCotx::AppendItem(record, text, QStringLiteral("\r\n"));
  }
  return true;
}
