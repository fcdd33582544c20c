// MD5 digests (RFC 1321) through OpenSSL's libcrypto; the importer shortens long
// message identifiers with them. Stateless; any thread.
#pragma once

#include <QByteArray>
#include <QString>

// The 16-byte digest of Data.
QByteArray MD5String(const QByteArray& data);
// The digest as 32 lower-case hexadecimal digits.
QString MD5DigestToHex(const QByteArray& digest);
