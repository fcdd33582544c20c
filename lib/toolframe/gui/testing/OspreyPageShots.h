// The pages of a tool window for the screenshot programs: each sheet of the
// operation page and, on request, each settings sheet, saved as PNG files.
#pragma once

#include <QTabWidget>

#include "OspreyForm.h"
#include "ScreenshotSupport.h"

namespace ScreenshotSupport {

// Saves Folder/Prefix-operace-N.png for each sheet of the operation page (or
// Prefix-operace.png without sheets) and with Settings Prefix-nastaveni-N.png for
// each settings sheet; the operation page is shown again at the end. True iff
// every file was saved.
inline bool savePages(TFM_Osprey& form, const QString& folder, const QString& prefix, bool settings) {
  bool ok = true;
  form.SetActivePage(form.TS_Operation);
  if (auto* sheets = form.TS_Operation->findChild<QTabWidget*>()) {
    for (int i = 0; i < sheets->count(); ++i) {
      sheets->setCurrentIndex(i);
      ok &= save(&form, folder, QStringLiteral("%1-operace-%2").arg(prefix).arg(i + 1));
    }
    sheets->setCurrentIndex(0);
  } else {
    ok &= save(&form, folder, prefix + QStringLiteral("-operace"));
  }
  if (settings) {
    form.SetActivePage(form.TS_Settings);
    for (int i = 0; i < form.PC_Settings->count(); ++i) {
      form.PC_Settings->setCurrentIndex(i);
      ok &= save(&form, folder, QStringLiteral("%1-nastaveni-%2").arg(prefix).arg(i + 1));
    }
  }
  form.SetActivePage(form.TS_Operation);
  return ok;
}

// The same into Out's folder, noting in Out whether every file was saved.
inline void savePages(TFM_Osprey& form, Output& out, const QString& prefix, bool settings) {
  out.allSaved &= savePages(form, out.folder, prefix, settings);
}

}  // namespace ScreenshotSupport
