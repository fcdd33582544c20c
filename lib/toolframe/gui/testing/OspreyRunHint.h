// The run button of a tool window whose operation needs a profile, for the tests
// of the tools built on the tool window.
#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "OspreyForm.h"

// With no row of Profiles current the run button is disabled and the hint beside
// it says Hint; with the first row current again the button is enabled and the
// hint is gone.
inline void ExpectRunNeedsProfile(TFM_Osprey& form, QListWidget* profiles, const QString& hint) {
  profiles->setCurrentRow(-1);
  form.SetActivePage(form.TS_Operation);
  EXPECT_FALSE(form.BT_Run->isEnabled());
  EXPECT_EQ(form.LB_RunHint->text(), hint);
  profiles->setCurrentRow(0);
  form.SetActivePage(form.TS_Operation);
  EXPECT_TRUE(form.BT_Run->isEnabled());
  EXPECT_EQ(form.LB_RunHint->text(), QString());
}
