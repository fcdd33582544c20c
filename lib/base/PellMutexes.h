// One instance per program and user.
//
// A program calls CheckInstance before it creates its windows. The first instance
// holds the lock "Pellane<Program>" of its user (TStartGuard::UserLockFile, which
// names it) for its whole life; once its main window
// exists it calls InstanceWindowCreated, which listens on a local socket named
// after the window class. A second instance finds the lock held, asks that socket
// to bring the first one to the front (the request a Windows program posts as
// message 0x557) and ends. All of it runs on the main thread.
#pragma once

#include <QString>
#include <functional>

// True for the first instance (the lock is then held until the process ends).
// False when another instance holds it (Holder, when given, says which); then,
// when WindowClass is not empty and the first instance's window exists, that
// window is asked to come to the front. A lock that cannot be used at all is
// reported and the program may run (true).
bool CheckInstance(const QString& mutexName, const QString& windowClass, QString* holder = nullptr);

// Called by the first instance once its main window exists: a front request of a
// later instance then runs OnForeground on the event loop. Needs a Qt application.
bool InstanceWindowCreated(const QString& windowClass, std::function<void()> onForeground);

// Whether the program that takes this lock name is running now.
bool InstanceRunning(const QString& mutexName);

// Whether the desktop has a task bar with a tray: a display and a system tray.
bool ExistsTray();
