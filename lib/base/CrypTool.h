// CRC-16 of texts (the XMODEM parameter set: polynomial 0x1021, start 0, no
// reflection, no final XOR). Texts are taken as their CP1250 bytes.
#pragma once

#include <QByteArray>
#include <QString>

int MakeCRC(const QString& text);
int MakeCRC(const QByteArray& bytes);
