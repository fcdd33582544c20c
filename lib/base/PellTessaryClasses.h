// The registry of the Tessary programs with the store of window positions.
//
// A TTessaryRegistry is a TPellBaseRegistry that keeps one key per window class,
// "<base path>Position\<class name>", with the integer values Left, Top, Width and
// Height. The wizards open it on show and on close; one object per use, on the
// thread of the window.
#pragma once

#include "PellBaseClasses.h"

class QObject;

class TTessaryRegistry : public TPellBaseRegistry {
 public:
  // Opens "Position\" + Name below the base path.
  bool OpenKeyPositionName(const QString& name, bool canCreate);
  // The same with the class name of the control (its most derived Qt class).
  bool OpenKeyPosition(const QObject* control, bool canCreate);
  // Each variable takes its stored value; a missing value keeps what the caller put in.
  void ReadPosition(int& left, int& top, int& width, int& height) const;
  void WritePosition(int left, int top, int width, int height);
};
