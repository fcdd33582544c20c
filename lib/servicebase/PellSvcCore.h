// A service that keeps one connection to a profile and runs one periodic step on it.
//
// TPlSvcNexusDB runs its step (ProcessChanges) first StartupDelay seconds after its
// worker starts, then CheckDelay seconds after each successful step and RetryDelay
// seconds after a failed one. Without a connection (it cannot be made, or a
// statement of the step found it lost) the step is tried again sooner: after
// ReconnectDelay seconds, doubled at each further failure up to RetryDelay, so a
// short outage of the database server costs seconds, not a whole RetryDelay. Due
// times are kept in ticks of the steady clock, so changes of the system time do not
// move them. Nothing escapes the step: a failure is a log line and a retry.
//
// The settings classes read their keys from the shared storage: the cluster
// settings (section "Cluster"), which name the system service, and the database
// settings (a section the subclass names). A CheckDelay or RetryDelay of 0 or less
// would run the step on every idle call; the default (300 s, 900 s) is used
// instead, with a log line.
//
// Everything but the settings' creation by the service program runs on the
// service's worker thread.
#pragma once

#include <QString>
#include <memory>

#include "PellDataSourceNX.h"
#include "PellServices.h"
#include "PellSettings.h"

class TDataSet;
class TField;
class TPlClock;

class TPlSettingsCluster : public TPlCustomSettings {
 public:
  TPlSettingsCluster() { Reset(); }
  virtual QString GetBaseServiceName() const = 0;
  virtual QString GetBaseDisplayName() const = 0;
  // The base names alone, or with the node ("_3", " ClusterNode 3") when NodeCount is 2 or more.
  QString GetServiceName() const;
  QString GetDisplayName() const;

  int NodeID = 0;
  int NodeCount = 1;

 protected:
  bool DoReset() override;
  bool DoLoad() override;
  bool DoSave() override;
  QString ClassName() const override { return QStringLiteral("TPlSettingsCluster"); }
};

class TPlSettingsNexusDB : public TPlCustomSettings {
 public:
  static constexpr int kStartupDelay = 15;
  static constexpr int kCheckDelay = 300;
  static constexpr int kRetryDelay = 900;
  static constexpr int kStopTimeout = 30;
  // The first wait after a failed or lost connection, in seconds.
  static constexpr int kReconnectDelay = 5;

  // A subclass that overrides DoReset calls Reset in its own constructor.
  TPlSettingsNexusDB() { Reset(); }
  // The section of these keys.
  virtual QString GetSectionName() const = 0;

  QString ConnectionString;  // the profile path
  int StartupDelay = kStartupDelay;  // seconds
  int CheckDelay = kCheckDelay;
  int RetryDelay = kRetryDelay;
  int StopTimeout = kStopTimeout;  // seconds a stop waits for the step in hand

 protected:
  bool DoReset() override;
  bool DoLoad() override;
  bool DoSave() override;
  QString ClassName() const override { return QStringLiteral("TPlSettingsNexusDB"); }
};

class TPlSvcNexusDB : public TPlService {
 public:
  using TPlService::TPlService;
  ~TPlSvcNexusDB() override;

  // The clock of the due times (not owned); null: the log's clock. For tests.
  void SetClock(const TPlClock* clock) { clock_ = clock; }
  // The data source's query (the rows of the last ExecuteQuery); null when not connected.
  TDataSet* GetDataSet() const;
  // All rows of the data set as Cotx records joined by CR LF; empty values are left
  // out, NULL values too. False (logged) when the walk fails.
  bool QueryToCotx(TDataSet* dataSet, QString& text);
  // The value text of a field as QueryToCotx writes it; false for a type that has none.
  static bool FieldValueText(const TField* field, QString& text);

  TPlDataSourceNX* DataSource() const { return dataSource_.get(); }
  TPlSettingsNexusDB* DBSettings() const { return settings_.get(); }
  // For tests: when the periodic work is due next.
  qint64 NextDue() const { return nextDue_; }

 protected:
  void OnStart() override;
  void Idle() override;
  void OnStop() override;
  void HandleMessage(const QString&, const TPlMsgDataPtr&) override {}
  QString ClassName() const override { return QStringLiteral("TPlSvcNexusDB"); }

  // Creates and loads the two settings objects (SetSettings); frees them.
  virtual void CreateSettings() {}
  virtual void FreeSettings();
  // The periodic step; true on success.
  virtual bool ProcessChanges() = 0;

  void SetSettings(std::unique_ptr<TPlSettingsCluster> cluster, std::unique_ptr<TPlSettingsNexusDB> settings);
  bool DoConnect();
  bool DoDisconnect();

 private:
  const TPlClock& clock() const;
  qint64 secondsToTicks(int seconds) const;

  const TPlClock* clock_ = nullptr;
  std::unique_ptr<TPlSettingsCluster> cluster_;
  std::unique_ptr<TPlSettingsNexusDB> settings_;
  std::unique_ptr<TPlDataSourceNX> dataSource_;
  qint64 nextDue_ = 0;
  int checkDelay_ = TPlSettingsNexusDB::kCheckDelay;
  int retryDelay_ = TPlSettingsNexusDB::kRetryDelay;
  int reconnectDelay_ = TPlSettingsNexusDB::kReconnectDelay;
};
