// TPellZip: one ZIP operation on one archive file.
//
// Packages and backup archives are ZIP files. A program creates a TPellZip, sets
// the archive, the base folder and the passwords, runs one operation (extract
// entries by mask, list the entry names, or build an archive from file masks) and
// frees it. The wrapper picks the compression, hands out the passwords of its list
// when an entry asks for one, turns failures into the Czech texts of OnError and
// forwards progress; Abort (or Aborted set from a progress callback) stops the
// running operation, and so does OnGoOn answering false.
//
// Archives are read and written with libzip: deflate, traditional PKWARE
// encryption, entry names without folders. Spanned (multi-volume) archives are
// not supported and read as damaged ones.
//
// Extraction never writes outside BaseDirectory: every entry lands under its bare
// file name, links and folder entries are skipped, a file is written under a
// temporary name and renamed into place (a link planted in the folder is replaced,
// never followed), and MaxExtractSize caps the bytes one operation may write.
// No declared size is trusted: an entry that inflates beyond the size it declares
// is damaged as soon as it does, and an entry encrypted with anything but
// traditional encryption is damaged before it is opened.
// Compress builds the new archive beside the old one and replaces it only when
// the new one is complete.
//
// A reader may keep its archive open from one operation to the next (KeepOpen), so
// that a package's header, its list and its data come from one opening.
//
// Owned by its caller; all calls on the thread that created it. The wrapper
// never runs an event loop itself: progress handlers and OnGoOn run on that
// thread, and a window's caller lets its loop run there.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "PellBaseClasses.h"

struct zip;
struct zip_file;
struct zip_source;

class TPellZip {
 public:
  TPellZip() = default;
  ~TPellZip();
  TPellZip(const TPellZip&) = delete;
  TPellZip& operator=(const TPellZip&) = delete;

  void SetFileName(const QString& value) { FileName = value; }
  void SetBaseDirectory(const QString& value) { BaseDirectory = value; }
  // One password per line.
  void SetPasswords(const QString& text);
  // The first password, or an empty text; the one Compress encrypts with.
  QString GetPassword() const;

  // Empties BaseDirectory, then extracts every entry whose bare name matches Mask
  // ("*.*" or "*" for all; "?" and "*" wildcards, without regard to case).
  // True iff nothing failed; an abort is no failure (the entry being written is
  // removed, the ones before it stay). REQUIRES: BaseDirectory is set (an empty
  // one is refused, so no folder the caller did not name is ever emptied).
  bool Extract(const QString& mask);
  // Like Extract for every mask of FileMasks in turn, within one opening of the
  // archive, without emptying BaseDirectory; the password list starts again at
  // its first item. Stops after the mask during which Aborted became true.
  // Only tests call it: extraction by the masks list.
  bool ExtractMasks();
  // Fills List with the bare names of the archive's file entries in archive order,
  // without their extension unless WithExtension, and NonFileEntries with the names
  // of the link and folder entries it passed over. False, without an error text,
  // when FileName is empty or missing; false with an error text when the archive
  // cannot be read.
  bool GetFileList(QStringList& list, bool withExtension);
  // Builds FileName from the files of FileMasks (relative to BaseDirectory), each
  // entry encrypted with GetPassword when it is not empty. False on failure or
  // abort; then a previous FileName is left exactly as it was.
  bool Compress();
  // Removes the half-written archives of Archive ("<name>.XXXXXX") that a killed
  // run left beside it; one whose writer still works stays. Compress calls it.
  static void RemoveStaleTemporaries(const QString& archive);
  void Abort() { Aborted = true; }
  // Ends the opening that KeepOpen kept (also done by the destructor).
  void Close() noexcept;

  TTextEvent OnError;
  // The names of the entries that the last GetFileList left out: links and folders.
  QStringList NonFileEntries;
  // The text of the last failure, kept also when OnError is not assigned, so a
  // caller can name the reason in its own message; empty after success.
  QString LastError;
  // (entry name without extension, number of FileMasks, running entry number)
  TProgressEvent OnFileProgress;
  // (entry name without extension, 100, percentage of the entry)
  TProgressEvent OnProgress;
  // Asked after each progress report (not in silent operations); false aborts.
  TGoOnEvent OnGoOn;
  bool Aborted = false;
  QStringList Passwords;
  // 0 stored, 1 deflated, 2 the smaller of the two; negative: libzip's default.
  qint32 CompressionMethod = 2;
  // 0 normal, 1 maximum, 2 fast, 3 super fast deflation; negative: libzip's default.
  qint32 DeflationOption = 1;
  // Compress also takes matching files of sub-folders, named by their relative path.
  bool Recurse = false;
  QStringList FileMasks;
  QString BaseDirectory;
  // Made before Compress and removed after it (callers give their work folder + "zip").
  QString TempDirectory;
  QString FileName;
  // Most bytes one extraction writes, against archives that inflate without end.
  qint64 MaxExtractSize = qint64(16) << 30;
  // The archive that Extract, ExtractMasks or GetFileList opens stays open for the
  // next of them until Close, with the password it was read with; an archive that
  // could not be opened is tried again. REQUIRES: FileName does not change meanwhile.
  bool KeepOpen = false;
  // Asked by Compress under the lock of FileName's folder (TFileLock::TSharedFile),
  // just before the new archive takes FileName: false keeps whatever is there and
  // fails the call, *Why (Czech) saying why. Unset: the new archive always replaces.
  std::function<bool(QString* why)> MayReplace;
  // Compress keeps the new archive open for reading (TakeWritten): the bytes it
  // wrote, wherever the file goes from its name afterwards.
  bool KeepWritten = false;
  // The archive the last Compress wrote, open for reading (KeepWritten); null else.
  std::unique_ptr<QFile> TakeWritten() { return std::move(writtenArchive_); }

 private:
  enum class TFailure { None, Aborted, WrongPassword, Damaged, Missing, CannotOpen, CannotWrite, TooLarge, CannotCreate,
                         NoBaseDirectory };

  // The archive of a reading operation in archive_: the kept one, else opened now
  // (with no password chosen yet). False (reported) when it cannot be opened.
  bool openArchive();
  bool extractWith(const QStringList& masks);
  TFailure extractEntry(zip* archive, quint64 index, const QString& name);
  TFailure openEntry(zip* archive, quint64 index, zip_file** file);
  // The source of one entry read from Path while the archive is written (libzip
  // frees it with its state); null when libzip refuses it.
  zip_source* newFileSource(zip* archive, const QString& path, const QString& name, qint64 size);
  TFailure addFiles(zip* archive, const QStringList& files, const QStringList& names);
  TFailure storeIncompressible(const QString& archiveName, const QStringList& files, const QStringList& names);
  void collectFiles(QStringList& files, QStringList& names) const;
  void needPassword();
  void report(TFailure failure, const QString& detail = QString());
  // A libzip code from opening an archive: missing, unreadable or damaged with the reason.
  void reportOpenFailure(int openError);
  void resetProgress();
  // Progress of one entry; false when the operation is to stop.
  bool itemProgress(const QString& entryName, int percent);

  struct FileSource;  // the libzip source that feeds one file to Compress

  zip* archive_ = nullptr;       // open during a reading operation, and after it with KeepOpen
  QString lastEntryName_;
  int entryCounter_ = 0;
  int passwordIndex_ = 0;       // next password to hand out; kept between operations
  QByteArray currentPassword_;  // the password the open archive is read with
  qint64 written_ = 0;          // bytes written by the running extraction
  bool silent_ = false;         // second pass of Compress: no progress reports
  QString reason_;              // why the failure about to be reported happened; empty when not known
  std::unique_ptr<QFile> writtenArchive_;  // the archive Compress wrote (KeepWritten)
};
