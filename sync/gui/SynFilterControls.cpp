/*
 * Builds the row selection controls on a window's sheet, sends every change of them to one
 * callback, and moves a profile's FilterTime, Skip, DateFrom and DateTo into them and back. The
 * combo box stores each mode as its item value, so loading and saving go by mode and not by
 * position; only the modes passed to BuildFilterControls are offered, in that order.
 */
#include "SynFilterControls.h"

#include <algorithm>

#include "PellControlUtilsQt.h"
#include "PellDateTime.h"
#include "PellSysUtils.h"

using PellControlUtils::Named;

namespace {

// tftEverything and any value outside the four modes both fall through to the profile-creation
// text.
QString modeText(TTernFilterTime mode) {
  switch (mode) {
    case tftSinceLastSync: return QStringLiteral("od poslední synchronizace");
    case tftSinceChosenSync: return QStringLiteral("od zvolené synchronizace");
    case tftManual: return QStringLiteral("manuálně nastavit");
    case tftEverything: break;
  }
  return QStringLiteral("od vzniku profilu");
}

}  // namespace

void TSynFilterControls::BuildFilterControls(QWidget* sheet, std::initializer_list<TTernFilterTime> modes) {
  CB_FilterTime = Named(new TPlComboBox(sheet), "CB_FilterTime");
  for (TTernFilterTime mode : modes) CB_FilterTime->AddItemValue(modeText(mode), mode);
  ED_SkipExportes = Named(new QSpinBox(sheet), "ED_SkipExportes");
  ED_SkipExportes->setRange(0, 99);
  ED_DateFrom = Named(new QDateTimeEdit(sheet), "ED_DateFrom");
  ED_DateTo = Named(new QDateTimeEdit(sheet), "ED_DateTo");
  for (QDateTimeEdit* e : {ED_DateFrom, ED_DateTo}) {
    e->setDisplayFormat(QStringLiteral("d.M.yyyy"));
    e->setCalendarPopup(true);
  }
  LB_DateFrom = Named(new QLabel(sheet), "LB_DateFrom");
}

void TSynFilterControls::ConnectFilterControls(QObject* context, const std::function<void()>& changed) {
  QObject::connect(CB_FilterTime, &QComboBox::currentIndexChanged, context, changed);
  QObject::connect(ED_SkipExportes, &QSpinBox::valueChanged, context, changed);
  QObject::connect(ED_DateFrom, &QDateTimeEdit::dateTimeChanged, context, changed);
  QObject::connect(ED_DateTo, &QDateTimeEdit::dateTimeChanged, context, changed);
}

void TSynFilterControls::LoadFilterControls(const TTernProfil& profil) {
  CB_FilterTime->SetObjectValue(profil.FilterTime);
  ED_SkipExportes->setValue(profil.Skip);
  // A date of 0 or less counts as not set and shows as today, so the editors never show the zero
  // date.
  ED_DateFrom->setDateTime(PellDateTime::toQDateTime(profil.DateFrom > 0 ? profil.DateFrom : PellDateTime::date()));
  ED_DateTo->setDateTime(PellDateTime::toQDateTime(profil.DateTo > 0 ? profil.DateTo : PellDateTime::date()));
}

void TSynFilterControls::SaveFilterControls(TTernProfil& profil, bool notAfterNow) const {
  // When no item is chosen, the mode falls back to tftSinceLastSync.
  profil.FilterTime = CB_FilterTime->GetObjectValueDef(tftSinceLastSync);
  profil.Skip = ED_SkipExportes->value();
  // Outside manual mode the profile keeps its earlier DateFrom and DateTo.
  if (profil.FilterTime != tftManual) return;
  // The dates widen to whole days: choosing 3.5. to 5.5. covers the first moment of the 3rd
  // through the end of the 5th, and with notAfterNow an end later than the current time is cut
  // back to now.
  profil.DateFrom = PellSysUtils::DateTimeStartDay(PellDateTime::fromQDateTime(ED_DateFrom->dateTime()));
  profil.DateTo = PellSysUtils::DateTimeEndDay(PellDateTime::fromQDateTime(ED_DateTo->dateTime()));
  if (notAfterNow) profil.DateTo = std::min(profil.DateTo, PellDateTime::now());
}

void TSynFilterControls::ShowFilterStart(TDateTime from, bool visible) {
  LB_DateFrom->setVisible(visible);
  // A start of 0 or less reads as the profile's beginning rather than a date.
  LB_DateFrom->setText(from > 0 ? QStringLiteral("od data: %1").arg(PellDateTime::formatLogStamp(from))
                                : QStringLiteral("od vzniku profilu"));
}
