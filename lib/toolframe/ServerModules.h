// The plug-in registry of the server tools (ServPlug.ini).
//
// One section per plug-in, named by its identifier (the planner keeps it as a task's
// Type); only sections whose Plugin key is true count. A plug-in is a program (a tool
// of the system or another one), started with an argument vector, or a plug-in
// library whose registered entry class (a TExternalServerModul) runs it. The planner
// offers the plug-ins with CanSchedule as task types.
//
// TServerModulList owns its plug-ins; one thread.
#pragma once

#include "PellBaseClasses.h"

class TServerModul : public TBaseBplModul {
 public:
  void Assign(const TPellBaseModul* source) override;
  // A library plug-in loads and creates its entry object; a program needs nothing.
  bool Init() override;
  // Kind 1 manual, 2 automatic, 3 settings (the entry object's Execute); a program
  // plug-in is started and the result is 1 when it started, else 0.
  int Execute(int kind);
  int ExecuteBpl(int kind);
  int ExecuteBpl(int kind, void* data, void** resultData, int* resultNumber);
  // Starts GetFileName with "/PROTOCOL=p /SERVERNAME=s", the words of ExeParams and,
  // in debug mode, "/DEBUG", in PluginPath; never through a shell.
  bool ExecuteExe();
  // The arguments ExecuteExe passes.
  QStringList ExeArguments() const;

  int Protocol = -1;   // of the database server, set by the host
  QString ServerName;  // likewise
  bool CanSchedule = false;
  int TimeOut = 0;  // minutes
};

class TServerModulList : public TPellBaseModulList {
 public:
  TServerModul* GetItem(int index) const { return static_cast<TServerModul*>(TPellBaseModulList::GetItem(index)); }

 protected:
  std::unique_ptr<TPellBaseModul> DoCreateModul() const override;
  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
};

// The entry class of a library plug-in; defined in full here, so that a plug-in needs
// only this header.
class TExternalServerModul : public TPellBaseExternalModul {
 public:
  int Execute(int kind) override {
    switch (kind) {
      case 1: return RunManual(InputData);
      case 2: return RunAuto(InputData);
      case 3: return RunSetting(InputData);
      default: return 0;
    }
  }
  int Execute(int kind, void* data, void** resultData, int* resultNumber) {
    InputData = data;
    const int result = Execute(kind);
    if (resultData) *resultData = ResultData;
    if (resultNumber) *resultNumber = ResultNumber;
    return result;
  }
  virtual int RunManual(void* data) { return (void)data, 0; }
  virtual int RunAuto(void* data) { return (void)data, 0; }
  virtual int RunSetting(void* data) { return (void)data, 0; }

  void* InputData = nullptr;   // passed by the host
  void* ResultData = nullptr;  // set by the plug-in during a run
  int ResultNumber = 0;
};
