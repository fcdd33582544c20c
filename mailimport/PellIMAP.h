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
// message fetch it once. MIME is parsed with GMime, once per message
// (TImapMessage); its size and the size of its header block can be checked
// before, since GMime's cost grows faster than linearly on huge headers.
//
// Mailbox names travel in IMAP's modified UTF-7. A name the server gives is used
// only when it decodes strictly (DecodeModifiedUtf7), so that encoding the shown
// name again gives exactly the server's name back.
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
struct _GMimeMessage;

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
  // The message's size in bytes (RFC822.SIZE) and its flags, in one FETCH.
  bool FetchSizeAndFlags(quint32 number, qint64& size, QStringList& flags);
  // The whole message (BODY.PEEK[]).
  bool FetchMessage(quint32 number, QByteArray& message);
  // Adds or removes one flag ("\Seen", "\Flagged") with STORE ±FLAGS.SILENT.
  bool StoreFlag(quint32 number, const QString& flag, bool add);
  // What the last failed step said.
  QString LastError() const { return lastError_; }
  // Why the last Login failed, in Czech for the user: the connection, the
  // certificate, STARTTLS or the refused login; empty after a successful one.
  QString LoginFailure() const { return loginFailure_; }
  // The server as Login addressed it: host and the port used.
  QString ServerText() const;
  bool Connected() const { return imap_ != nullptr && loggedIn_; }

 private:
  bool fail(const QString& step, int code);
  bool refuseLogin(const QString& reason);
  bool verifyPeer();
  void close();

  mailimap* imap_ = nullptr;
  bool loggedIn_ = false;
  QString lastError_;
  QString loginFailure_;
  quint32 cachedNumber_ = 0;
  QByteArray cachedMessage_;
};

namespace PellIMAP {

// IMAP's modified UTF-7 of a mailbox name, and the date text of SEARCH ("5-Mar-2015").
QByteArray ToModifiedUtf7(const QString& name);
// The mailbox name of its modified UTF-7 form; a damaged run of letters stays as
// it was sent. Linear in the name's length.
QString FromModifiedUtf7(const QByteArray& name);
// The name when Raw is a mailbox name in the one form RFC 3501 (5.1.3) allows:
// printable ASCII standing for itself, "&-" for "&", every other character in a
// closed run of modified base64 of UTF-16 with no bits left over, no control
// character and no printable ASCII encoded. False otherwise: such a name cannot be
// shown and named back to the server unchanged.
bool DecodeModifiedUtf7(const QByteArray& raw, QString& name);
// Only tests call it: the date of an IMAP SEARCH.
QString SearchDateText(const QDate& date);
// The file name of an outside name: without any folder or drive part; empty when
// nothing usable is left ("", ".", "..").
QString BareFileName(const QString& name);
// A name an attachment can be saved under: the bare file name without control,
// format and bidirectional characters (a reversed "cod.exe" stays visible as what it
// is) and without leading dots and blanks, shortened to kMaxFileNameBytes of UTF-8
// keeping its extension, so that " (n)" still fits into the system's 255 bytes.
// Empty when nothing usable is left.
constexpr int kMaxFileNameBytes = 240;
QString AttachmentFileName(const QString& name);
// The size of the header block of a message text: up to and including the empty
// line that ends it, or the whole text when it has none. Linear; no parsing.
// For tests: where the header block of a message ends.
qsizetype HeaderBlockSize(const QByteArray& message);
// What the header lines of a message cost its parse, in bytes: every header line of
// every part (of a forwarded message's parts too) with its line end, a line counted
// as at least kHeaderLineCost and a part as at least kHeaderPartCost, for what the
// parser keeps of each; so a parse takes a small multiple of this beside the text.
// Parts are found by the boundaries their Content-Type declares (any line that
// starts with one counts, so the cost is never below the parser's). Linear; stops
// counting once the cost is over Limit.
constexpr qint64 kHeaderLineCost = 64;
constexpr qint64 kHeaderPartCost = 256;
constexpr qint64 kMaxHeaderCost = 1024 * 1024;
qint64 HeaderCost(const QByteArray& message, qint64 limit);

bool ImapCreate(const QString& userName, const QString& password, const QString& host,
                std::unique_ptr<TPellImapClient>& client, bool fullSSL, bool autoTLS, const QString& port);
bool ImapSelectFolder(TPellImapClient* client, const QString& name);
bool ImapSearchDate(TPellImapClient* client, QStringList& numbers, const QDateTime& since);
// Replaces List with the names of every folder of the account, in the server's
// order; false without a client or a list, or when LIST failed. A name that does
// not decode strictly is left out (a warning line names it).
bool ImapListFolders(TPellImapClient* client, QStringList* list);

// What listing the folders of an account found.
struct TFolderListing {
  bool LoggedIn = false;  // the login went well: Folders is the account's list
  QStringList Folders;
  QString Error;   // the step that failed (Czech); empty when all went well
  QString Detail;  // the client's last error, for the log
};
// Seconds per network step of ListAccountFolders. A server that takes the connection
// and never answers is waited for twice this (the connection's and the greeting's
// wait), about 31 s in all, as the FTP and POP3 connection tests wait.
constexpr int kListFoldersTimeout = 15;
// Logs in to the account, lists its folders and logs out: the connection test of an
// account's settings, whose result a window shows.
TFolderListing ListAccountFolders(const QString& userName, const QString& password, const QString& host,
                                  bool fullSSL, bool autoTLS, const QString& port);

// The header values of a message.
struct TImapHeader {
  QString MessageID;
  bool HasAttachments = false;
  QString Subject;
  QString CC;
  QString To;
  QString From;
  QDateTime Date;
};

// A message parsed once: its header values, its body, the names of its
// attachments and the attachments themselves. Owns its GMime objects; one thread.
class TImapMessage {
 public:
  // Parses Bytes; Valid() is false when they hold no message, or when their
  // HeaderCost is over MaxHeaderCost (then they are not parsed at all).
  explicit TImapMessage(const QByteArray& bytes, qint64 maxHeaderCost = kMaxHeaderCost);
  ~TImapMessage();
  TImapMessage(const TImapMessage&) = delete;
  TImapMessage& operator=(const TImapMessage&) = delete;

  bool Valid() const { return message_ != nullptr; }
  // Whether the message was refused for the cost of its header lines.
  bool HeaderTooLarge() const { return headerTooLarge_; }
  const TImapHeader& Header() const { return header_; }
  // The body (the message's first text part; of an alternative the preferred one);
  // HasBody false when there is no text part, BodyKind then means nothing.
  const QString& Body() const { return body_; }
  bool HasBody() const { return hasBody_; }
  int BodyKind() const { return bodyKind_; }  // 0 HTML, 1 plain
  // The attachment names of every level, as AttachmentFileName makes them.
  const QStringList& AttachmentNames() const { return names_; }

  // An attachment directly below the top part, with the name it gets in a folder.
  struct TFile {
    int Part = 0;
    QString Name;
  };
  // The attachments directly below the top part whose names are in Wanted
  // (compared without case), each with a name no file of Folder has: its own, or
  // "name (n).ext" with the lowest free n; a name longer than MaxChars characters
  // (when given) is shortened keeping its extension. Reads Folder once.
  QList<TFile> PlanFiles(const QStringList& wanted, const QString& folder, int maxChars = -1) const;
  // Writes one planned attachment into Folder as a new file; false (with Error)
  // when it cannot be written whole or the name was taken meanwhile.
  bool WriteFile(const TFile& file, const QString& folder, QString& error) const;

  // How many messages were parsed in this process (for the tests and benchmarks).
  static qint64 ParseCount();

 private:
  ::_GMimeMessage* message_ = nullptr;
  bool headerTooLarge_ = false;
  TImapHeader header_;
  QString body_;
  bool hasBody_ = false;
  int bodyKind_ = 0;
  QStringList names_;
};

// Only tests call ImapReadMess, ImapReadMessExt, ImapSaveAttachments, ImapGetSeen and
// ImapSetSeen: the importer fetches a message once and parses it as a TImapMessage.
// The header values of a message; false when it cannot be fetched or parsed.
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
