// The shared texts of the windows and the rule for template names.
//
// A template's name is its INI section and travels on command lines as
// /TEMPLATE="name" (planner tasks, shortcuts), so a name must survive both.
#pragma once

#include <QString>

namespace LightTexts {

// %1: the settings file. A window says so whenever a save of its settings fails.
inline const QString rErrSettingsNotSaved = QStringLiteral("Nastavení nebylo uloženo do souboru %1.");
// Follows the reason when the failed save was the one on closing: Retry saves again,
// Cancel ends the program without the settings.
inline const QString rQuerySettingsRetry =
    QStringLiteral("\n\nZkusit znovu? Storno ukončí program bez uložení nastavení.");

// %1: the forbidden characters.
inline const QString rErrTemplateBadChars = QStringLiteral("Jméno šablony nesmí obsahovat znaky %1");
inline const QString rErrTemplateName =
    QStringLiteral("Jméno šablony nesmí být MAIN, je vyhrazeno pro hlavní nastavení programu.");
inline const QString rErrTemplateBlanks = QStringLiteral("Jméno šablony nesmí začínat ani končit mezerou.");
// Characters that would break the INI section or the quoted command-line value.
inline const QString TemplateBadChars = QStringLiteral("[]\"");

// Why Name cannot be a template's name; empty when it can. The empty name is
// the caller's to judge.
QString TemplateNameError(const QString& name);

}  // namespace LightTexts
