// The export tool Tern: its template (one export task: source profile, partner
// site, tables, selection and sending) and its manager (program settings, the
// FTP account, the partner sites of the chosen source).
//
// A run exports the partner's rows into a package with the export engine
// (TTernProfil), then sends it by e-mail or uploads it to the FTP account (as
// ".xp1", renamed to ".xpk" once complete) or leaves it in its folder, and writes
// the SYNEVENT row, Synchro.log and the tool log. A send that fails is a failed
// run: the package stays on disk, the history row says it was only created, and
// the run ends with TernResultSendFailed.
//
// The template owns its two profiles; the manager owns the templates and the
// site list. Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "PlainLogin.h"
#include "SynServerClasses.h"
#include "TernProfiles.h"

class TSynFtpParam;
class TTernManager;

// The result of a run whose package was made but could not be sent.
constexpr int TernResultSendFailed = 11;

class TTernTemplate : public TSynPairTemplate<TSynBaseProfil> {
 public:
  explicit TTernTemplate(TOspreyManager& manager);
  ~TTernTemplate() override;

  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool Validate() override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  QString GetNewTemplateName() const override;
  void Execute(int& result) override;

  // What the window works out when a template, source, destination or filter is
  // chosen: the source on the manager's engine with its SYNSET, the partner's
  // events, the package file name and the interval (a run works out the events and
  // the interval again). False when the source does not open.
  bool PrepareRun();

  // 0 written, 1 failed to write, 2 written but not sent.
  enum class TPackageResult { Done, Failed, NotSent };
  TPackageResult GeneratePackage();
  bool SendPackageByEmail();
  bool SendPackageToFTP();

  TTernManager* TernManager() const;
  // Logs (and shows) that Account logs in to Host without TLS, once per account
  // and run, unless Host is this machine; Setting is the key that switches TLS on.
  void warnPlainLogin(const QString& kind, const QString& account, const QString& host, const QString& setting);

  // Where the package is mailed unless the user says otherwise: the partner
  // site's address, else the program's.
  QString DefaultDataEmail() const;

  QString DataEmail;
  QString FTPSubdir;
  bool FTPPassive = false;
};

using TTernTemplateList = TOspreyTemplateListOf<TTernTemplate>;

class TTernManager : public TSynServerManager {
 public:
  TTernManager();
  ~TTernManager() override;

  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
  // The partner sites of Profil that allow export.
  void LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) override;

  QString DefaultExportPath() const;
  // Gives Account the FTP server, login, TLS choice and trusted certificates of
  // the upload (the template adds its folder and transfer mode).
  void SetUpFtpAccount(TSynFtpParam& account) const;

  TSynBaseProfilList Sites;
  bool SelectTables = false;
  QString ExportPath;
  bool Unicode = true;
  qint32 DaysDeleted = 365;
  QString FTPUserName;
  QString FTPLogPass;  // clear text in memory only
  QString FTPHost;
  qint32 FTPPort = 21;
  // The FTP connection must be protected by TLS (AUTH TLS, the certificate verified);
  // a server that does not offer it gets no password and no package.
  bool FTPTLS = false;
  // PEM certificates trusted in place of the system's for the FTP and SMTP
  // connections (empty: the system's); not stored.
  QString TrustFile;
  // Logins of this run that went without TLS to another machine, each warned about once.
  TPlainLoginWarnings PlainLogins;
};
