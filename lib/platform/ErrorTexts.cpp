/*
 * Turns errno values into Czech reasons for messages, and turns outside text into one line.
 * SystemErrorText has a fixed text for common codes and keeps the C library's text for any other.
 * FileErrorText maps a Qt file error string back to its errno, by Qt's own words or by the C
 * library's text for each code, and passes that code to SystemErrorText. OneLineText is
 * independent of the other two.
 */
#include "ErrorTexts.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <cerrno>
#include <cstring>

// Each listed code has its own text; any other code leaves the switch and gets the general form
// below.
QString SystemErrorText(int error) {
  switch (error) {
    case 0: return QStringLiteral("bez chyby");
    case EPERM: return QStringLiteral("operace není povolena");
    case EACCES: return QStringLiteral("přístup odepřen");
    case ENOENT: return QStringLiteral("soubor nebo složka neexistuje");
    case EEXIST: return QStringLiteral("soubor již existuje");
    case ENOTDIR: return QStringLiteral("není to složka");
    case EISDIR: return QStringLiteral("je to složka");
    case ENOTEMPTY: return QStringLiteral("složka není prázdná");
    case ENOSPC: return QStringLiteral("na disku není volné místo");
    case EDQUOT: return QStringLiteral("překročena disková kvóta");
    case EFBIG: return QStringLiteral("soubor je příliš velký");
    case EROFS: return QStringLiteral("systém souborů je jen pro čtení");
    case EXDEV: return QStringLiteral("přesun mezi různými systémy souborů");
    case EBUSY: return QStringLiteral("prostředek je používán");
    case ETXTBSY: return QStringLiteral("soubor je právě používán");
    case EIO: return QStringLiteral("chyba vstupu/výstupu");
    // The per-process and the system-wide descriptor limits share one text.
    case EMFILE:
    case ENFILE: return QStringLiteral("příliš mnoho otevřených souborů");
    case ENAMETOOLONG: return QStringLiteral("jméno souboru je příliš dlouhé");
    case ELOOP: return QStringLiteral("příliš mnoho symbolických odkazů");
    case ENOMEM: return QStringLiteral("nedostatek paměti");
    case EINVAL: return QStringLiteral("neplatný argument");
    case EINTR: return QStringLiteral("přerušeno signálem");
    case EAGAIN: return QStringLiteral("prostředek je dočasně nedostupný");
    case ENOEXEC: return QStringLiteral("soubor není spustitelný program");
    case ESRCH: return QStringLiteral("proces neexistuje");
    case EPIPE: return QStringLiteral("protistrana uzavřela spojení");
    case ETIMEDOUT: return QStringLiteral("časový limit vypršel");
    case ECONNREFUSED: return QStringLiteral("spojení bylo odmítnuto");
    case ECONNRESET: return QStringLiteral("spojení ukončila protistrana");
    case ECONNABORTED: return QStringLiteral("spojení bylo přerušeno");
    case EHOSTUNREACH: return QStringLiteral("cílový počítač je nedosažitelný");
    case ENETUNREACH: return QStringLiteral("síť je nedosažitelná");
    case ENETDOWN: return QStringLiteral("síť není dostupná");
    case EADDRINUSE: return QStringLiteral("adresa se již používá");
    case EADDRNOTAVAIL: return QStringLiteral("adresa není dostupná");
    default: break;
  }
  // An unlisted code keeps its number, followed by the C library's text in parentheses, decoded
  // from the local 8-bit encoding.
  return QStringLiteral("systémová chyba %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString FileErrorText(const QFileDevice& file) {
  const QString said = file.errorString();
  // The texts Qt gives itself instead of the C library's.
  static const struct {
    int error;
    const char* text;
  } qtWords[] = {{EACCES, "Permission denied"},
                 {EMFILE, "Too many open files"},
                 {ENOENT, "No such file or directory"},
                 {ENOSPC, "No space left on device"}};
  // Qt translates its own words: with the Czech texts installed they come in Qt's
  // wording, which would put a second wording of one failure beside ours.
  for (const auto& w : qtWords)
    if (said == QLatin1String(w.text) || said == QCoreApplication::translate("QIODevice", w.text))
      return SystemErrorText(w.error);
  // Each code from 1 to 133 is compared against the C library's text in the current locale. The
  // first equal text decides, so two codes with the same text both map to the lower one.
  for (int error = 1; error < 134; ++error)
    if (said == QString::fromLocal8Bit(std::strerror(error))) return SystemErrorText(error);
  // A reason that matches neither list is Qt's own and is returned unchanged.
  return said;
}

QString OneLineText(const QString& text) {
  QString shown;
  for (const QChar c : text) {
    // A line break becomes the two characters \n. Any other control character becomes \x and two
    // lowercase hex digits (ESC gives "\x1b", tab gives "\x09"). Everything else is kept.
    if (c == QLatin1Char('\n'))
      shown += QStringLiteral("\\n");
    else if (c.category() == QChar::Other_Control)
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      shown += c;
  }
  return shown;
}
