// What a database product provides to the engine (TDBEngine).
//
// A backend serves one connection type: the embedded SQLite backend serves
// DIRECT, the PostgreSQL backend PIPE, SHARED and TCPIP. The engine
// owns one backend at a time and calls nothing product-specific besides this
// interface, TDBConnection and the dialect. Operations throw EDatabaseError;
// the engine reports it. One thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class TDBConnection;
struct TTableImageFacts;

class TDBBackend {
 public:
  virtual ~TDBBackend() = default;

  virtual QString ServerName() const = 0;
  virtual void SetServerName(const QString& name) { (void)name; }
  virtual bool IsActive() const = 0;
  virtual void Open() = 0;
  // Closes every connection; the engine closes its tables and queries first.
  virtual void Close() = 0;
  // A database server in another process (posts and requests reach its plug-in).
  virtual bool IsRemote() const = 0;

  virtual QStringList AliasNames() = 0;  // every alias, also the system database's
  virtual bool ExistsAlias(const QString& alias) = 0;
  virtual void AddAlias(const QString& alias, const QString& path) = 0;
  // An alias known to this backend alone (nothing is written to the alias store),
  // whose database is only opened, never made; looked up before the stored ones.
  virtual void AddPrivateAlias(const QString& alias, const QString& path) { AddAlias(alias, path); }
  virtual void DeleteAlias(const QString& alias) = 0;
  virtual QString AliasPath(const QString& alias) = 0;  // empty when the alias does not exist
  // Whether the alias holds a profile database with the table (without creating anything).
  virtual bool AliasHasTable(const QString& alias, const QString& table) = 0;
  virtual QStringList ServerNames() = 0;

  // The connection to the alias's database, opened on first use and kept.
  virtual TDBConnection* Connection(const QString& alias) = 0;

  // Plug-in messages: a request with a reply, and a post.
  virtual bool PluginRequest(int messageId, const QByteArray& request, QByteArray& reply) = 0;
  virtual void PluginPost(int messageId, const QByteArray& request) = 0;
  // The profile whose database the plug-in messages concern.
  virtual void SetPluginAlias(const QString& alias) { (void)alias; }
};

// The backend factory: the only place that names the database products.
namespace PellDBBackends {

// The backend serving a connection type (TDBServerType); null when none does.
std::unique_ptr<TDBBackend> Create(int connectionType);
// A table image: a standalone file holding one table with its indexes and rows,
// the same for every backend. Create makes a new, empty file (replacing one);
// otherwise the file must exist. Throws EDatabaseError.
std::unique_ptr<TDBConnection> OpenTableImage(const QString& fileName, bool create);
// What each image of FileNames holds (TTableImageFacts), in their order; a
// Table is empty when its file holds another number of tables or is no image.
QList<TTableImageFacts> InspectTableImages(const QStringList& fileNames);

}  // namespace PellDBBackends
