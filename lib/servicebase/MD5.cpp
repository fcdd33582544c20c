/*
 * Computes MD5 digests with a single OpenSSL EVP_Digest call and formats them as lower-case
 * hexadecimal.
 */
#include "MD5.h"

#include <openssl/evp.h>

QByteArray MD5String(const QByteArray& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest gives an empty array instead of 16 bytes.
  if (EVP_Digest(data.constData(), size_t(data.size()), digest, &size, EVP_md5(), nullptr) != 1) return {};
  return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}

QString MD5DigestToHex(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }
