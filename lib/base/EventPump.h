// The one event pump of the programs.
//
// The one place where a program lets its event loop run in the middle of a long
// step, so that its window stays painted and a Cancel or a stop request is heard.
// The libraries never call it: they report progress and ask their manager's
// "go on?" (GoOn), and the program hands the pump to the manager with
// ConnectEventPump. Windows call PumpEvents where they report a step of their own.
// Main thread only; it sits in the base library so that the window library and
// the tool frame share it.
#pragma once

class TPellBaseManager;

void PumpEvents();
void ConnectEventPump(TPellBaseManager& manager);
