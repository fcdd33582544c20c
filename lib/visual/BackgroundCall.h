// Work that waits for the network, run off the window's thread.
//
// A connection test may wait for a server for a minute. The window asks, a worker
// thread waits, the window shows the answer: meanwhile a small modal box says what
// is going on and offers "Storno", and the window's event loop keeps running, so
// the window paints and its timers fire.
//
// The work gets a cancel flag, set when the user chooses "Storno"; the network
// layers that take such a flag end their wait soon after. The window does not wait
// for that: a cancelled call returns at once and whatever the work still produces is
// dropped. The program does wait for it as it ends. The work therefore owns everything it touches (copies, shared pointers),
// never the window or its controls.
//
// GUI thread only.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

class QWidget;

namespace PellControlUtils {

// Runs Work on a worker thread under the modal box over Owner showing Text.
// True when the work ended; false when the user cancelled (the work's cancel flag is
// then set and its result must be ignored).
bool RunOffWindowThread(QWidget* owner, const QString& text, std::function<void(const std::atomic_bool& cancelled)> work);

// The name of the box's object, for tests and screenshots.
inline constexpr char kBackgroundBoxName[] = "ID_BackgroundCall";

}  // namespace PellControlUtils
