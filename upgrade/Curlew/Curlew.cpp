// The upgrade tool Curlew: converts a profile of the previous major version into
// a new profile. It waits for a person: started without a display it says so
// and ends at once with status 9. SIGTERM stops it like "Storno" without the
// question: status 1.
#include "CurlewForm.h"
#include "LightWizardProgram.h"

int main(int argc, char** argv) {
  const TLightWizardProgram program{
      QStringLiteral("Curlew"), QStringLiteral("TFM_Upgrade"),
      QStringLiteral("Curlew – Převod dat z Tessary 4.x na Tessary 5\n"
                     "Průvodce převede profil předchozí verze do nového profilu na místním serveru.\n"
                     "Přepínače: /PROTOCOL=n a /SERVERNAME=jméno (server nového profilu), /DEBUG, --help, --version\n"),
      QStringLiteral("Curlew: průvodce převodem dat potřebuje displej a obsluhu; bez nich jej nelze spustit."),
      {QStringLiteral("/PROTOCOL"), QStringLiteral("/SERVERNAME"), QStringLiteral("/DEBUG")}};
  return LightWizardMain(argc, argv, program,
                         [](const QStringList& parameters) { return std::make_unique<TFM_Upgrade>(parameters); });
}
