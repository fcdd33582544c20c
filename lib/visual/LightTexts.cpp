/*
 * Checks a template name against the rules in a fixed order: forbidden characters, leading or
 * trailing whitespace, the reserved name MAIN in any case, then control characters. It returns the
 * message of the first rule that fails.
 */
#include "LightTexts.h"

namespace LightTexts {

QString TemplateNameError(const QString& name) {
  if (name.isEmpty()) return {};
  for (QChar c : TemplateBadChars)
    if (name.contains(c)) return rErrTemplateBadChars.arg(TemplateBadChars);
  if (name.trimmed() != name) return rErrTemplateBlanks;
  if (name.compare(QStringLiteral("MAIN"), Qt::CaseInsensitive) == 0) return rErrTemplateName;
  // Control characters would end the INI line early.
  for (QChar c : name)
    if (c.category() == QChar::Other_Control) return rErrTemplateBadChars.arg(QStringLiteral("řídicí"));
  return {};
}

}  // namespace LightTexts
