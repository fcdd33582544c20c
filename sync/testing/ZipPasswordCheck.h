// Wrong passwords that traditional ZIP encryption is sure to refuse, for the tests
// of the archive and package readers.
//
// That encryption checks one byte of the password per entry, so about one wrong
// password in 256 passes the check and shows only as bad data. A test that expects
// "wrong password" makes sure the check refuses its password for every entry.
#pragma once

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// Whether the check of every entry of Archive refuses Password.
inline bool PasswordRejected(const QString& archive, const QByteArray& password) {
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  if (!z) return false;
  bool rejected = true;
  for (zip_int64_t i = 0; rejected && i < zip_get_num_entries(z, 0); ++i) {
    if (zip_file_t* f = zip_fopen_index_encrypted(z, zip_uint64_t(i), 0, password.constData())) {
      zip_fclose(f);
      rejected = false;
    }
  }
  zip_close(z);
  return rejected;
}

// Base, or Base with a number, whichever the check of every entry of Archive refuses.
inline QString RejectedPassword(const QString& archive, const QString& base) {
  for (int n = 0; n < 1000; ++n) {
    const QString candidate = n == 0 ? base : base + QString::number(n);
    if (PasswordRejected(archive, candidate.toLatin1())) return candidate;
  }
  return base;
}
