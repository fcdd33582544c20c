/*
 * Runs one pass of pending Qt events; ConnectEventPump makes the manager's message hook call it.
 */
#include "EventPump.h"

#include <QCoreApplication>

#include "PellBaseClasses.h"

void PumpEvents() { QCoreApplication::processEvents(); }

void ConnectEventPump(TPellBaseManager& manager) {
  manager.OnProcessMessages = [](TPellBaseManager*) { PumpEvents(); };
}
