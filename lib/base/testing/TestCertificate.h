// A self-signed certificate for "localhost" made by a test for its TLS servers
// (the name only, so 127.0.0.1 does not match it). Clients trust the certificate
// file itself.
#pragma once

#include <QProcess>
#include <QString>

// Writes the private key to KeyFile and the certificate to CertFile (PEM); false when openssl failed.
inline bool MakeTestCertificate(const QString& keyFile, const QString& certFile) {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile, "-out",
                 certFile, "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}
