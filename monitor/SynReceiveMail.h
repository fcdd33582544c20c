// TPellReceiveMail: the monitor's POP3 receiver.
//
// One POP3 session (a libcurl easy handle, kept from Connect to Disconnect) that
// lists the messages with their sizes, reads the headers of each (its subject),
// retrieves one whole to save its attachments (parsed with GMime), and deletes one. After each command LastReply
// holds the server's reply (or, after a failure, what failed and why), which the
// monitor writes into its log. The password never reaches a reply or a log.
//
// A retrieved message larger than MaxMessageSize is refused, whatever size LIST
// gave it: the receiver never holds more than that in memory, and the session,
// left in the middle of the transfer, ends (MessageTooLarge says so; Connect starts
// a new one). The caller owns the object; one thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class TPellReceiveMail {
 public:
  TPellReceiveMail();
  ~TPellReceiveMail();  // QUIT when still connected
  TPellReceiveMail(const TPellReceiveMail&) = delete;
  TPellReceiveMail& operator=(const TPellReceiveMail&) = delete;

  // One message of the mailbox: its number in this session, its size (as LIST gives
  // it; -1 when not given) and its subject.
  struct TMessage {
    int Number = 0;
    qint64 Size = -1;
    // Its header block is over kMaxHeaderSize: the subject may be cut.
    bool HeaderTooLarge = false;
    QString Subject;
    // A digest of the size and the headers: the same message in a later session.
    QByteArray Digest;
  };

  // Logs in with the settings below (with UseTLS only after STLS, which the server
  // must then offer).
  bool Connect();
  // QUIT (which makes the deletions of the session final) and close.
  void Disconnect();
  // LIST (numbers and sizes), then the headers of each message (TOP n 0) for its
  // subject, in number order; no message is downloaded whole here. False when LIST
  // failed.
  bool GetMessageList(QList<TMessage>& list);
  // Retrieves message Number and writes each attachment that OnFileName names into
  // Folder, never over an existing file; Count says how many were written. Files
  // gets their full names. False when the retrieval failed or a file could not be
  // written (then the files already written stay and are named in Files).
  bool SaveAttachments(int number, const QString& folder, int& count, QStringList* files = nullptr);
  bool DeleteMessage(int number);

  QString UserName;
  QString Password;
  QString Host;
  int Port = 110;
  bool UseTLS = false;
  // PEM certificates trusted in place of the system's (empty: the system's).
  QString TrustFile;
  // Seconds allowed for connecting and for a stalled transfer.
  int Timeout = 30;
  // When set (from another thread), the step under way ends soon as failed.
  const std::atomic_bool* Cancel = nullptr;
  qint64 MaxMessageSize = 64ll * 1024 * 1024;
  static constexpr qint64 kMaxHeaderSize = 1024 * 1024;
  // The last retrieval was refused because the message grew past MaxMessageSize;
  // the session has ended.
  bool MessageTooLarge = false;
  QString LastReply;
  // Gets the attachment's name (as the message gives it) and returns the local
  // name, empty to skip it.
  std::function<QString(const QString&)> OnFileName;

 private:
  class TClient;
  bool retrieve(int number, QByteArray& bytes);
  std::unique_ptr<TClient> client_;
};
