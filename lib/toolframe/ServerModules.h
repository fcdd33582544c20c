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

// What a library plug-in's run gives back: its result, and the result data and
// number the plug-in set during the run.
struct TServerModulRun {
  int Result = 0;
  void* ResultData = nullptr;
  int ResultNumber = 0;
};

class TServerModul : public TBaseBplModul {
 public:
  void Assign(const TPellBaseModul* source) override;
  // A library plug-in loads and creates its entry object; a program needs nothing.
  bool Init() override;
  // Kind 1 manual, 2 automatic, 3 settings (the entry object's Execute); a program
  // plug-in is started and the result is 1 when it started, else 0.
  int Execute(int kind);
  // Only tests call it: runs a plug-in module without data.
  int ExecuteBpl(int kind);
  // The same with Data as the run's input data; nothing ran when Init fails or the
  // entry object is no server plug-in (Result 0).
  TServerModulRun ExecuteBpl(int kind, void* data);
  // Starts GetFileName with "/PROTOCOL=p /SERVERNAME=s", the words of ExeParams and,
  // in debug mode, "/DEBUG", in PluginPath; never through a shell. A program that
  // cannot start is shown in the error box ("Nebylo možné spustit aplikaci: …").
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
//
// The input and result data are untyped on purpose: what they point at is agreed
// between the host and each plug-in, and a type check cannot cross the library
// boundary. The host keeps its input data alive for the run; the result data is
// the plug-in's.
class TExternalServerModul : public TPellBaseExternalModul {
 public:
  int Execute(int kind) override {
    switch (kind) {
      case 1: return RunManual(inputData_);
      case 2: return RunAuto(inputData_);
      case 3: return RunSetting(inputData_);
      default: return 0;
    }
  }
  // Keeps Data as the input data, runs Execute(Kind) and hands back what the run set.
  TServerModulRun Execute(int kind, void* data) {
    inputData_ = data;
    const int result = Execute(kind);
    return {result, resultData_, resultNumber_};
  }
  virtual int RunManual(void* data) { return (void)data, 0; }
  virtual int RunAuto(void* data) { return (void)data, 0; }
  virtual int RunSetting(void* data) { return (void)data, 0; }

 protected:
  // Called by a run to give its result data and number back to the host.
  void SetResult(void* data, int number) {
    resultData_ = data;
    resultNumber_ = number;
  }

 private:
  void* inputData_ = nullptr;
  void* resultData_ = nullptr;
  int resultNumber_ = 0;
};
