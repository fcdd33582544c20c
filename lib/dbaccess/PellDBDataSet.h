// What a profile's tables and queries share: the session (engine) they get
// their database from, the profile's alias, the connection while open, and how
// their failures are caught and reported.
//
// Every database failure is caught, given an operation label ("Open", "Post",
// ...), and reported through the object's OnErrorTable/OnErrorQuery and OnError
// hooks (which the engine's InitTable/InitQuery connect to the engine's events);
// the operation then gives a neutral result. Nothing throws out of these classes.
//
// A table or query gets its database from the engine that initialised it (its
// session); the engine closes and detaches it when the engine closes or dies.
// One thread per object.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>

#include "PellBaseClasses.h"
#include "PellDBConnection.h"
#include "PellDataSet.h"

class TPellBaseTable;
class TPellBaseQuery;

using TOnErrorTable = std::function<void(int code, const QString& userText, const QString& message,
                                         const QString& profilName, const QString& tableName,
                                         const QString& operation)>;
using TOnErrorQuery = std::function<void(int code, const QString& userText, const QString& message,
                                         const QString& sqlText, const QString& profilName,
                                         const QString& operation)>;
using TOnErrorEngine = std::function<void(int code, const QString& userText, const QString& operation,
                                          const QString& profilPath, const QString& message)>;
// Serves a field's value: leave Inherited true to keep the stored value.
using TOnGetField = std::function<void(TDataSet* dataSet, TField* field, QString& value, bool& inherited)>;

// What tables and queries need from their engine.
class TDBSession {
 public:
  virtual ~TDBSession() = default;
  // The connection to the alias's database, opened on first use; throws EDatabaseError.
  virtual TDBConnection* ConnectionFor(const QString& alias) = 0;
  virtual void AttachDataSet(TDataSet* dataSet) = 0;
  virtual void DetachDataSet(TDataSet* dataSet) = 0;
};

// The process-wide quit flag: set once when the server connection is lost.
extern bool vQuitMode;

// --- What tables and queries share ----------------------------------------------

// A data set of a profile: the session (engine) it gets its database from, the
// profile's alias, the connection while it is open, and how its failures are
// caught and reported.
class TPellDBDataSet : public TDataSet, public TDBReader {
 public:
  // Detaches from the session; the concrete class closes first.
  ~TPellDBDataSet() override;

  // The alias of the profile (database) the data set belongs to.
  virtual QString GetProfilName() const { return profilName_; }
  // Writing another name closes the data set first.
  virtual void SetProfilName(const QString& name);
  // A lost connection (PellDBErrors::ConnectionLost) becomes 2.
  virtual int TranslateErrorCode(int code) const { return code == PellDBErrors::ConnectionLost ? 2 : code; }

  // The engine's side: another session closes the data set first.
  void SetSession(TDBSession* session);
  TDBSession* Session() const { return session_; }

  // The current record's value, served through OnGetField when it is set.
  const QVariant& GetFieldValue(const TField* field) override {
    const QVariant& value = TDataSet::GetFieldValue(field);
    return OnGetField ? served(field, value) : value;
  }

  TTextEvent OnError;
  TOnGetField OnGetField;
  int LastErrorCode = 0;

 protected:
  TPellDBDataSet() = default;
  TPellDBDataSet(const TPellDBDataSet&) = delete;
  TPellDBDataSet& operator=(const TPellDBDataSet&) = delete;

  // Work with its database failures reported under Operation; true when none.
  template <class Work>
  bool catchOp(const QString& operation, Work&& work) {
    return RunReported(*this, operation, [&] { work(); });
  }
  // Open, true iff it opened and reported nothing.
  bool openReported();
  // True when open; otherwise reports under Operation that it is not.
  bool requireActive(const QString& operation);
  // The session's connection to the profile; throws with NoSession when there is no session.
  TDBConnection* sessionConnection(const QString& noSession) const;

  TDBSession* session_ = nullptr;
  TDBConnection* conn_ = nullptr;
  QString profilName_;

 private:
  const QVariant& served(const TField* field, const QVariant& value);
  QVariant served_;  // the value OnGetField served last
};
