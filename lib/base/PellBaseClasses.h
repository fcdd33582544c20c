// Building blocks of the data classes and the manager pattern of every tool.
//
// Items and lists: TBaseSomeItem and its owning TBaseSomeList, items that stand for
// a CRM row (site number and record number), enumeration and colour lists kept in
// an INI text, the INI text of a memo field (TPellIniField) and the shared sort
// object.
//
// Managers: a TPellBaseManager owns a program's settings, templates and profiles,
// reports to its window through callbacks, writes a text log and can be told to
// abort. Profiles and templates only refer to their manager; lists own their items.
// All of it lives on the thread that created it.
//
// Settings of the wizards: TPellBaseRegistry works below one root and base key of
// the registry store and owns its registry access; one object per use.
//
// Logs: TBaseCSVObject reads and writes the CSV run logs of the tools, the monitor
// and the planner line by line; TPellBaseXML writes their flat XML copies. Each
// object owns its open file; one object per use, on one thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "PellDateTime.h"
#include "Registry.h"

class QFile;
class TDataSet;  // a table or query of the database layer
class TIniFile;
class TPellBaseManager;

using TTextEvent = std::function<void(const QString&)>;
using TProgressEvent = std::function<void(const QString& text, int count, int position)>;
// Asked by a long operation between its steps: false stops it. The caller
// decides what happens meanwhile (a window lets its event loop run).
using TGoOnEvent = std::function<bool()>;

// --- Items and lists ------------------------------------------------------------

class TBaseSomeItem {
 public:
  TBaseSomeItem() = default;
  virtual ~TBaseSomeItem() = default;
  TBaseSomeItem(const TBaseSomeItem&) = delete;
  TBaseSomeItem& operator=(const TBaseSomeItem&) = delete;
  virtual void Assign(const TBaseSomeItem& source) { (void)source; }
  virtual void LoadFromDataSet(TDataSet* dataSet) { (void)dataSet; }
  virtual void SaveToDataSet(TDataSet* dataSet) { (void)dataSet; }
};

// An owning list of items; descendants create their own item class in DoCreateItem.
class TBaseSomeList {
 public:
  TBaseSomeList() = default;
  virtual ~TBaseSomeList() = default;
  TBaseSomeList(const TBaseSomeList&) = delete;
  TBaseSomeList& operator=(const TBaseSomeList&) = delete;

  int Count() const { return int(items_.size()); }
  TBaseSomeItem* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TBaseSomeItem* Add(std::unique_ptr<TBaseSomeItem> item);
  virtual void Clear() { items_.clear(); }
  // Clears, then for each source item creates a new item, appends it and assigns.
  virtual void Assign(const TBaseSomeList& source);
  virtual std::unique_ptr<TBaseSomeItem> DoCreateItem() const;

 private:
  std::vector<std::unique_ptr<TBaseSomeItem>> items_;
};

class TBaseSubjectItem : public TBaseSomeItem {
 public:
  TBaseSubjectItem() = default;
  void Assign(const TBaseSomeItem& source) override;
  virtual QString GetDescription() const { return {}; }
  virtual void SetDescription(const QString& value) { (void)value; }
  virtual QString GetSortString() const { return GetDescription(); }
  virtual void Clear();
  virtual int GetSubjectID() const { return 0; }
  void SetKey(int siteNum, int recordNum);

  qint32 SiteNum = 0;
  qint32 RecordNum = 0;
};

class TNamedSubjectItem : public TBaseSubjectItem {
 public:
  TNamedSubjectItem() { Clear(); }
  void Assign(const TBaseSomeItem& source) override;
  QString GetDescription() const override { return Name; }
  void SetDescription(const QString& value) override { Name = value; }
  void Clear() override;

  QString Name;
};

class TPellEnumItem : public TBaseSomeItem {
 public:
  void Assign(const TBaseSomeItem& source) override;

  qint32 ID = 0;
  QString Description;
  qint32 Tag = 0;
};

class TPellEnumList : public TBaseSomeList {
 public:
  TPellEnumItem* GetItem(int index) const { return static_cast<TPellEnumItem*>(TBaseSomeList::GetItem(index)); }
  std::unique_ptr<TBaseSomeItem> DoCreateItem() const override { return std::make_unique<TPellEnumItem>(); }
};

class TPellColorItem : public TPellEnumItem {
 public:
  void Assign(const TBaseSomeItem& source) override;
  qint32 Color = 0;
};

class TPellIniField;

class TPellColorList : public TPellEnumList {
 public:
  TPellColorItem* GetItem(int index) const { return static_cast<TPellColorItem*>(TBaseSomeList::GetItem(index)); }
  std::unique_ptr<TBaseSomeItem> DoCreateItem() const override { return std::make_unique<TPellColorItem>(); }
  void LoadDatasetIni(const TPellIniField& iniField, const QString& section, bool withID);
  void SaveDatasetIni(TPellIniField& iniField, const QString& section, bool withID) const;
};

// An INI text kept in a memo field. Section and key names compare without case.
// The database layer hands the field's text to LoadFromText and stores SaveToText.
class TPellIniField {
 public:
  TPellIniField() = default;

  void LoadFromStrings(const QStringList& lines);
  void LoadFromText(const QString& text);  // lines split at CR LF, LF or CR
  QStringList SaveToStrings() const;
  QString SaveToText() const;              // lines joined by CR LF

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;  // "1" is true
  void WriteString(const QString& section, const QString& key, const QString& value);
  // Only tests call it: the default-aware write of an INI field.
  void WriteStringDef(const QString& section, const QString& key, const QString& value, const QString& def);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);
  void DeleteSection(const QString& section);
  void DeleteKey(const QString& section, const QString& key);
  void Clear() { sections_.clear(); }
  bool SectionExists(const QString& section) const { return find(section) != nullptr; }

  bool WriteSectionHeaders = true;

 private:
  struct Section {
    QString name;
    QStringList lines;  // "name=value" lines, comments and blank lines as loaded
  };
  const Section* find(const QString& section) const;
  Section* find(const QString& section);
  static int findKey(const QStringList& lines, const QString& key);

  std::vector<Section> sections_;
};

// Comparison for sorting list views; one shared instance, SortObject().
class TSortObject {
 public:
  int ApplyDirection(int result) const;
  // Only tests call it: the comparisons of the shared sort object.
  int CompareStrings(const QString& a, const QString& b, bool emptyLast) const;
  int CompareFloats(double a, double b) const;

  int Column = -1;
  bool Ascending = true;
};

TSortObject& SortObject();

// --- Profiles, templates and managers ----------------------------------------------

class TPellBaseProfil {
 public:
  TPellBaseProfil() = default;
  virtual ~TPellBaseProfil() = default;
  TPellBaseProfil(const TPellBaseProfil&) = delete;
  TPellBaseProfil& operator=(const TPellBaseProfil&) = delete;

  virtual void SetProfilPath(const QString& path);
  virtual void SetOnUserError(TTextEvent callback) { OnUserError = std::move(callback); }
  virtual void Clear();
  virtual void Assign(const TPellBaseProfil& source);
  virtual void DoError(const QString& text);
  virtual void DoUserError(const QString& text);

  void SetProfil(int profilNum, const QString& name, const QString& path);
  void IniAlias();
  // True for the current data version; otherwise, with Report, a user error.
  bool CheckVersion(bool report);
  // True iff Alias names a hidden (system) profile: it starts with "$". No
  // tool offers one unless it is asked for the system profiles.
  static bool IsHiddenAlias(const QString& alias);

  // The manager whose run this profile serves: null until a template or a
  // manager adopts the profile (a profile of a bare list has none).
  TPellBaseManager* Manager() const { return manager_; }
  void SetManager(TPellBaseManager& manager) { manager_ = &manager; }
  // The manager's abort flag and its "go on?" (which lets the caller's event loop
  // run); without a manager a run is never aborted and goes on.
  bool RunAborted() const;
  bool GoOn() const;
  // The run's report lines and progress go to the manager; without one, nowhere.
  void Monitor(const QString& text) const;
  void Progress(const QString& text, int count, int position) const;
  void SmallProgress(const QString& text, int count, int position) const;

  qint32 ProfilNum = 0;
  QString Alias;
  QString AliasPath;
  QString Name;
  QString ProfilPath;
  qint32 Version = 0;
  qint32 DataCollection = 0;
  bool Flag1 = false;
  bool Flag2 = false;
  TTextEvent OnError;
  TTextEvent OnUserError;

 private:
  TPellBaseManager* manager_ = nullptr;
};

class TPellBaseProfilList {
 public:
  TPellBaseProfilList() = default;
  virtual ~TPellBaseProfilList() = default;
  TPellBaseProfilList(const TPellBaseProfilList&) = delete;
  TPellBaseProfilList& operator=(const TPellBaseProfilList&) = delete;

  int Count() const { return int(items_.size()); }
  TPellBaseProfil* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  virtual std::unique_ptr<TPellBaseProfil> DoCreateProfil() const { return std::make_unique<TPellBaseProfil>(); }
  virtual void Assign(const TPellBaseProfilList& source);
  // A new profile that is not in the list.
  virtual std::unique_ptr<TPellBaseProfil> CreateProfil() const { return DoCreateProfil(); }
  virtual void RemoveProfil(TPellBaseProfil* profil);
  TPellBaseProfil* AddProfil();
  TPellBaseProfil* Add(std::unique_ptr<TPellBaseProfil> profil);
  void Clear() { items_.clear(); }
  TPellBaseProfil* ProfilByProfilNum(int number) const;
  TPellBaseProfil* ProfilByAlias(const QString& alias) const;  // without case

 private:
  std::vector<std::unique_ptr<TPellBaseProfil>> items_;
};

// A template belongs to one manager for its whole life: it is made with it.
class TPellBaseTemplate {
 public:
  explicit TPellBaseTemplate(TPellBaseManager& manager) : manager_(&manager) {}
  virtual ~TPellBaseTemplate() = default;
  TPellBaseTemplate(const TPellBaseTemplate&) = delete;
  TPellBaseTemplate& operator=(const TPellBaseTemplate&) = delete;

  TPellBaseManager& Manager() const { return *manager_; }
  // Hands the template's manager and error reporting to Profil.
  virtual void InitProfil(TPellBaseProfil* profil);
  virtual void InitProfiles() {}
  virtual void Assign(const TPellBaseTemplate& source) { Name = source.Name; }
  virtual void LoadFromIni(TIniFile& ini) { (void)ini; }
  virtual void SaveToIni(TIniFile& ini) { (void)ini; }
  virtual bool Validate() { return true; }
  void UserError(const QString& text);

  QString Name;

 private:
  TPellBaseManager* manager_;  // never null
};

// The templates of one manager; each is made with that manager.
class TPellBaseTemplateList {
 public:
  explicit TPellBaseTemplateList(TPellBaseManager& manager) : manager_(&manager) {}
  virtual ~TPellBaseTemplateList() = default;
  TPellBaseTemplateList(const TPellBaseTemplateList&) = delete;
  TPellBaseTemplateList& operator=(const TPellBaseTemplateList&) = delete;

  TPellBaseManager& Manager() const { return *manager_; }
  virtual std::unique_ptr<TPellBaseTemplate> CreateTemplate() const { return std::make_unique<TPellBaseTemplate>(Manager()); }
  // A new template of CreateTemplate named Name, its profiles initialised, appended.
  TPellBaseTemplate* AddTemplate(const QString& name);
  int Count() const { return int(items_.size()); }
  TPellBaseTemplate* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TPellBaseTemplate* FindTemplate(const QString& name) const;  // without case
  int IndexOf(const TPellBaseTemplate* item) const;
  void Delete(int index);
  void Clear() { items_.clear(); }

 private:
  TPellBaseManager* manager_;  // never null
  std::vector<std::unique_ptr<TPellBaseTemplate>> items_;
};

class TPellBaseManager {
 public:
  TPellBaseManager() = default;
  virtual ~TPellBaseManager() = default;
  TPellBaseManager(const TPellBaseManager&) = delete;
  TPellBaseManager& operator=(const TPellBaseManager&) = delete;

  // The handlers are kept wrapped so that the manager remembers the last text
  // reported through them (LastErrorText), also by an engine that got a copy.
  virtual void SetOnError(TTextEvent callback);
  virtual void SetOnUserError(TTextEvent callback);
  virtual void SetOnProgress(TProgressEvent callback) { OnProgress = std::move(callback); }
  virtual void SetOnSmallProgress(TProgressEvent callback) { OnSmallProgress = std::move(callback); }
  virtual void BeforeExecute();
  virtual void AfterExecute() { Running = false; }
  virtual void DoLoadFromIni(TIniFile& ini) { (void)ini; }
  virtual void DoSaveToIni(TIniFile& ini) { (void)ini; }
  virtual void DoError(const QString& text);
  virtual void DoUserError(const QString& text);
  virtual void DoProgress(const QString& text, int count, int position);
  virtual void DoSmallProgress(const QString& text, int count, int position);
  virtual void DoMonitor(const QString& text);
  // Appends a line to the text log; raises EInOutError when the log cannot be written.
  virtual void WriteLog(const QString& text);
  virtual void Abort() { Aborted = true; }
  // The one "go on?" of a run: lets the program's event pump run once
  // (OnProcessMessages), then true iff the run was not aborted. Loops that may
  // stop end on a false answer; steps that must finish ask it only to let the
  // window breathe and ignore the answer.
  bool GoOn();

  // Open IniFileName (when set), hand it to the hook; INI errors propagate.
  void LoadFromIni();
  void SaveToIni();
  // One line "dd.mm.yyyy hh:mm:ss  text" (an empty text writes an empty line), CR LF,
  // CP1250, appended in place under the log's lock (LogFile::AppendLine).
  static void WriteLogLine(const QString& fileName, const QString& text);

  bool ExecuteMode = false;
  bool Running = false;
  bool Aborted = false;
  QString IniFileName;
  // IniFileName keeps passwords: it is written with mode 0600.
  bool IniHoldsSecrets = false;
  // Why IniFileName could not be read at the last LoadFromIni; empty when it was
  // read or does not exist.
  QString IniReadError;
  QString IniReadWarning;  // the settings file was read, with this to tell (TIniFile::ReadWarning)
  QString LogFileName;
  // The last error or user error reported since the run began (BeforeExecute):
  // why a run failed.
  QString LastErrorText;
  TTextEvent OnError;
  TTextEvent OnUserError;
  TProgressEvent OnProgress;
  TProgressEvent OnSmallProgress;
  TTextEvent OnMonitor;
  std::function<void(TPellBaseManager*)> OnProcessMessages;

 private:
  void DoProcessMessages();
};

// --- Registry below a base key --------------------------------------------------

class TPellBaseRegistry {
 public:
  TPellBaseRegistry();
  virtual ~TPellBaseRegistry() = default;
  TPellBaseRegistry(const TPellBaseRegistry&) = delete;
  TPellBaseRegistry& operator=(const TPellBaseRegistry&) = delete;

  // BasePath gets a trailing backslash when it lacks one (an empty path stays empty).
  void SetRoot(TRegRoot rootKey, const QString& basePath);
  // Opens BasePath + SubKey (creating it when CanCreate); false before SetRoot
  // named a base path and on any error.
  bool OpenKey(const QString& subKey, bool canCreate);
  void CloseKey();
  // Only tests call it.
  bool ValueExists(const QString& name) const;
  // Default when the value is missing; ERegistryException when it holds another type.
  int ReadInteger(const QString& name, int def) const;
  bool ReadBool(const QString& name, bool def) const;
  void WriteInteger(const QString& name, int value);
  void WriteBool(const QString& name, bool value);  // stored as the integer 0 or 1

  TRegRoot RootKey = TRegRoot::HKEY_CURRENT_USER;
  QString BasePath;
  QString ValuePrefix;  // put in front of every value name

 protected:
  TRegistry Registry;
};

// --- CSV and XML logs --------------------------------------------------------------

// A CSV log: a header row of column names, then one row per event. Every written
// value is enclosed in QuoteChar (quote characters inside are dropped, not doubled)
// and values are separated by Delimiter. Lines end with CR LF; the bytes are CP1250.
// File errors raise EInOutError; only OpenRead reports a missing file by its result.
class TBaseCSVObject {
 public:
  TBaseCSVObject() = default;
  virtual ~TBaseCSVObject();
  TBaseCSVObject(const TBaseCSVObject&) = delete;
  TBaseCSVObject& operator=(const TBaseCSVObject&) = delete;

  // Fills Header with the log's column names; the base only clears it.
  virtual void FillHeader() { Header.clear(); }

  // Creates the file with a header line when it does not exist or Rewrite is set,
  // else opens it for appending. Returns true; raises EInOutError on failure.
  bool OpenWrite(const QString& fileName, bool rewrite);
  // False iff the file does not exist. Reads the header line; RowIndex becomes 0.
  bool OpenRead(const QString& fileName);
  bool GetEof() const;
  // Next row into Values (nothing is read at the end of the file); RowIndex counts.
  void ReadData();
  // Values as one line. CR and LF inside a value become blanks, so that a value
  // never splits its row.
  void WriteData();
  // Values as one row at the end of a log that other programs write too (the planner
  // window and its service), appended in place under the log's lock in one write
  // (LogFile::AppendLine), so a row costs the same on a log of any size; a new or
  // empty file starts with the header line of Header. Needs no open file; raises
  // EInOutError.
  void AppendShared(const QString& fileName);
  void Close();

  // Only tests call it: no log object counts its rows (-1).
  virtual int GetRecordCount() const { return -1; }
  int FieldIndex(const QString& name) const;  // without case; -1 when absent
  QString FieldByIndex(int index) const;      // empty outside the row
  QString FieldString(const QString& name) const;
  TDateTime FieldDateTime(const QString& name) const;  // 0 when missing or no date-time
  int FieldInteger(const QString& name) const;         // 0 when missing or no integer

  // One line split into values by the reading rules of the log format: a value that
  // starts with QuoteChar ends before a quote followed by Delimiter or before a quote
  // that ends the line; other values end at Delimiter. Values are kept unchanged.
  static QStringList SplitLine(const QString& line, QChar quoteChar, QChar delimiter);

  QString FileName;
  QStringList Header;
  QStringList Values;
  QChar QuoteChar = QLatin1Char('"');
  QChar Delimiter = QLatin1Char(';');
  bool Opened = false;
  int RowIndex = -1;

 private:
  void writeLine(const QStringList& values, bool dropQuotes);
  QString formatLine(const QStringList& values, bool dropQuotes) const;

  std::unique_ptr<QFile> file_;
};

// A flat XML file: a declaration with the encoding windows-1250, then one element
// per line without indentation; lines end with CR LF, bytes are CP1250. Element
// text is escaped, and characters that XML 1.0 does not allow become blanks.
// Raises EInOutError when the file cannot be created or written.
class TPellBaseXML {
 public:
  TPellBaseXML() = default;
  virtual ~TPellBaseXML();
  TPellBaseXML(const TPellBaseXML&) = delete;
  TPellBaseXML& operator=(const TPellBaseXML&) = delete;

  bool OpenWrite(const QString& fileName);
  void WriteHeader();  // opening tag of RootName
  void WriteFooter();  // closing tag of RootName
  void WriteElementHeader(const QString& name);
  void WriteElementFooter(const QString& name);
  void WriteElementString(const QString& name, const QString& value);
  void WriteElementDateTime(const QString& name, TDateTime value);  // "d.M.yyyy H:mm:ss"
  void WriteElementInteger(const QString& name, int value);
  void Close();

  // Element text of Value: the five markup characters as entities, characters
  // that XML forbids (and those whose CP1250 byte has no character) as blanks.
  static QString EscapeText(const QString& value);

  QString FileName;
  QString RootName;

 private:
  void writeLine(const QString& line);

  std::unique_ptr<QFile> file_;
};

// --- Module registry ----------------------------------------------------------------
//
// A registry of plug-in modules (ServPlug.ini): each entry is an outside program,
// started as a process, or a plug-in library that registers an entry class
// (PluginLibrary.h); the entry class's object is the module's object. The list reads
// and writes its file through the hooks DoLoadFromIni and DoSaveToIni of its
// descendants. One thread.

class TBaseBplModul;

// The base of every entry class of a plug-in library. Defined here in full, so that a
// library needs nothing of the host but this header. The library's factory makes the
// object; the module that owns it links itself before anything else is called.
class TPellBaseExternalModul {
 public:
  TPellBaseExternalModul() = default;
  virtual ~TPellBaseExternalModul() = default;
  TPellBaseExternalModul(const TPellBaseExternalModul&) = delete;
  TPellBaseExternalModul& operator=(const TPellBaseExternalModul&) = delete;
  virtual bool Init() { return true; }
  virtual bool Close() { return true; }
  virtual bool Busy() { return false; }
  virtual int Execute(int kind) {
    (void)kind;
    return 0;
  }
  // The module that owns this object; set before Init, never null after it.
  TBaseBplModul* Modul() const { return modul_; }

 private:
  friend class TBaseBplModul;  // the only one that links an entry object
  TBaseBplModul* modul_ = nullptr;
};

class TPellBaseModul {
 public:
  TPellBaseModul() = default;
  virtual ~TPellBaseModul() = default;
  TPellBaseModul(const TPellBaseModul&) = delete;
  TPellBaseModul& operator=(const TPellBaseModul&) = delete;

  // The texts Name..PluginPath, Active, Separator and ShortCut.
  virtual void Assign(const TPellBaseModul* source);
  virtual bool IsValidModul() const { return !ExeName.isEmpty(); }
  // PluginPath with one trailing delimiter and ExeName; ExeName alone without a folder.
  QString GetFileName() const;

  QString Name;
  QString Description;
  QString MenuName;
  QString Version;
  QString Copyright;
  QString ExeName;
  QString ExeParams;
  QString PluginPath;
  QString ShortCut;
  bool Active = true;
  bool Separator = false;
};

// A module that is a plug-in library when ClassName is set. Owns its entry object and
// keeps the library loaded until it is destroyed.
class TBaseBplModul : public TPellBaseModul {
 public:
  TBaseBplModul() = default;
  ~TBaseBplModul() override;  // closes and frees the entry object, unloads the library

  void Assign(const TPellBaseModul* source) override;
  bool IsBpl() const { return !ClassName.isEmpty(); }
  bool IsValidModul() const override { return TPellBaseModul::IsValidModul() && !ClassName.isEmpty(); }
  // IsValidModul, then InitBpl; false when the module is not valid.
  virtual bool Init();
  // Loads the library, creates the entry object and calls its Init; an object whose
  // Init fails is freed again (the library stays loaded). Never raises.
  virtual bool InitBpl();
  virtual bool Close();  // the entry object's Close; false without one

  // With /DEBUG a failure is shown in the error box.
  bool LoadBpl();
  bool CreateExternalModul();
  void FreeExternalModul();
  void UnloadBpl();

  bool Loaded() const { return package_ != nullptr; }
  TPellBaseExternalModul* ExternalModul() const { return external_.get(); }

  QString ClassName;

 private:
  void* package_ = nullptr;
  std::unique_ptr<TPellBaseExternalModul> external_;
};

// The registry: an owning list of modules read from and written to IniFileName.
class TPellBaseModulList {
 public:
  TPellBaseModulList();  // DefaultPluginPath = the program's folder
  virtual ~TPellBaseModulList();
  TPellBaseModulList(const TPellBaseModulList&) = delete;
  TPellBaseModulList& operator=(const TPellBaseModulList&) = delete;

  int Count() const { return int(items_.size()); }
  TPellBaseModul* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TPellBaseModul* Add(std::unique_ptr<TPellBaseModul> modul);
  void Clear() { items_.clear(); }
  std::unique_ptr<TPellBaseModul> CreateModul() const { return DoCreateModul(); }
  virtual void SetIniFileName(const QString& name) { IniFileName = name; }
  virtual void Assign(const TPellBaseModulList* source);
  // When the file is named and exists: clears the list and reads it (DoLoadFromIni);
  // otherwise the list stays as it is.
  void LoadFromIni();
  // Only tests call it.
  void SaveToIni();  // DoSaveToIni on the named file

  QString IniFileName;
  QString DefaultPluginPath;  // without a trailing delimiter

 protected:
  virtual std::unique_ptr<TPellBaseModul> DoCreateModul() const;
  virtual void DoLoadFromIni(TIniFile& ini) { (void)ini; }
  virtual void DoSaveToIni(TIniFile& ini) { (void)ini; }

 private:
  std::vector<std::unique_ptr<TPellBaseModul>> items_;
};
