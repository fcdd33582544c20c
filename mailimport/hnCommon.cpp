#include "hnCommon.h"

namespace hnCommon {

QString AttachmentCategoryDefault() { return QStringLiteral("Příloha"); }

QString LogSubFolder() { return QStringLiteral("Pellane\\Import e-mailů z IMAP serveru"); }

}  // namespace hnCommon
