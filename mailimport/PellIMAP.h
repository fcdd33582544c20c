// IMAP helpers of the e-mail import: one client session (libetpan's mailimap) and
// the few operations the importer needs, all addressing messages by their
// sequence number in the selected folder.
//
// TLS is checked by us, as libetpan does not: after the TLS handshake (at connect
// with FullSSL, or after STARTTLS with AutoTLS) the server's chain and host name
// are verified with GnuTLS against the system's trusted certificates (and a
// TrustFile when set); a failure closes the session before LOGIN. With AutoTLS the
// STARTTLS step is required: a server that refuses it is not logged in to in plain.
//
// Messages are read with BODY.PEEK, so reading never marks a message seen; the
// last message read is kept, so the header, body and attachment steps of one
// message fetch it once. MIME is parsed with GMime.
//
// A client belongs to one thread; the helpers keep no state of their own.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

struct mailimap;

class TPellImapClient {
 public:
  TPellImapClient();
  ~TPellImapClient();  // closes the connection (no LOGOUT)
  TPellImapClient(const TPellImapClient&) = delete;
  TPellImapClient& operator=(const TPellImapClient&) = delete;

  QString UserName;
  QString Password;
  QString TargetHost;
  QString TargetPort;  // empty: 993 with FullSSL, else 143
  bool FullSSL = true;
  bool AutoTLS = false;
  QString TrustFile;  // PEM certificates trusted beside the system's
  int Timeout = 60;   // seconds per network step

  // Connects, secures (FullSSL or STARTTLS), checks the certificate and logs in.
  bool Login();
  bool Logout();
  // Name in modified UTF-7.
  bool Select(const QByteArray& name);
  // Every mailbox of the account (LIST "" "*"), names in modified UTF-7, in the
  // server's order.
  bool List(QList<QByteArray>& names);
  bool SearchSince(const QDate& since, QStringList& numbers);
  bool FetchFlags(quint32 number, QStringList& flags);
  // The whole message (BODY.PEEK[]).
  bool FetchMessage(quint32 number, QByteArray& message);
  // Adds or removes one flag ("\Seen", "\Flagged") with STORE ±FLAGS.SILENT.
  bool StoreFlag(quint32 number, const QString& flag, bool add);
  // What the last failed step said.
  QString LastError() const { return lastError_; }
  bool Connected() const { return imap_ != nullptr && loggedIn_; }

 private:
  bool fail(const QString& step, int code);
  bool verifyPeer();
  void close();

  mailimap* imap_ = nullptr;
  bool loggedIn_ = false;
  QString lastError_;
  quint32 cachedNumber_ = 0;
  QByteArray cachedMessage_;
};

namespace PellIMAP {

// IMAP's modified UTF-7 of a mailbox name, and the date text of SEARCH ("5-Mar-2015").
QByteArray ToModifiedUtf7(const QString& name);
// The mailbox name of its modified UTF-7 form; a damaged run of letters stays as
// it was sent.
QString FromModifiedUtf7(const QByteArray& name);
QString SearchDateText(const QDate& date);
// The file name of an outside name: without any folder or drive part; empty when
// nothing usable is left ("", ".", "..").
QString BareFileName(const QString& name);

bool ImapCreate(const QString& userName, const QString& password, const QString& host,
                std::unique_ptr<TPellImapClient>& client, bool fullSSL, bool autoTLS, const QString& port);
bool ImapSelectFolder(TPellImapClient* client, const QString& name);
bool ImapSearchDate(TPellImapClient* client, QStringList& numbers, const QDateTime& since);
// Replaces List with the names of every folder of the account, in the server's
// order; false without a client or a list, or when LIST failed.
bool ImapListFolders(TPellImapClient* client, QStringList* list);

// The header values of a message; false when it cannot be fetched or parsed.
struct TImapHeader {
  QString MessageID;
  bool HasAttachments = false;
  QString Subject;
  QString CC;
  QString To;
  QString From;
  QDateTime Date;
};
bool ImapReadMess(TPellImapClient* client, quint32 number, TImapHeader& header);
// The body (the message's first text part; of an alternative the preferred one),
// its kind (0 HTML, 1 plain; unchanged when no text part exists) and the comma
// text of the attachment names of every level, reduced to bare names.
bool ImapReadMessExt(TPellImapClient* client, quint32 number, QString& body, QString& attachmentNames,
                     int& bodyKind);
// The same walk on a message text; false when it is no message.
bool ReadMessageText(const QByteArray& message, TImapHeader* header, QString* body, QString* attachmentNames,
                     int* bodyKind);
// Saves the attachments directly below the message's top part whose names are in
// Names (comma text, compared without case) into Folder. A taken file name gets a
// new one ("name (2).ext"); Saved lists the names of the files written, in order.
bool ImapSaveAttachments(TPellImapClient* client, quint32 number, const QString& names, const QString& folder,
                         QStringList& saved);
bool ImapGetSeen(TPellImapClient* client, quint32 number, bool& seen);
bool ImapSetSeen(TPellImapClient* client, quint32 number, bool value);

QString ExtractAddress(const QString& value);
QString AddressListText(const QStringList& list);

}  // namespace PellIMAP
