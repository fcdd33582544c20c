// Product constants and the /DEBUG switch.
#pragma once

#include <QString>
#include <QStringList>

namespace PellTessaryConstants {

inline const QString ProductVersion = QStringLiteral("5.0");

// The data version of profiles this system reads and writes.
constexpr int DataVersion = 5100;

// "\SOFTWARE\PELLANE\Tessary\5.0\": the CRM product's key below a registry root.
QString RegistryTessary();
// "\SOFTWARE\PELLANE\Server\": the database server's key.
inline const QString RegistryServer = QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\");

}  // namespace PellTessaryConstants

// True when one of the arguments, with every double quote removed, is "/DEBUG"
// without regard to case. The first form asks the running process.
bool IsDebug();
bool IsDebug(const QStringList& arguments);
