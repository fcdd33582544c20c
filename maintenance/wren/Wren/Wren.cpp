// The new-profile wizard Wren. It waits for a person: started without a
// display (cron, a service) it says so and ends at once with status 9.
// SIGTERM stops it like "Storno" without the question: status 1.
#include "LightWizardProgram.h"
#include "WrenForm.h"

int main(int argc, char** argv) {
  const TLightWizardProgram program{
      QStringLiteral("Wren"), QStringLiteral("TFM_Wren"),
      QStringLiteral("Wren – Tvorba nového profilu\n"
                     "Průvodce vytvoří na místním databázovém serveru nový profil.\n"
                     "Přepínače: /DEBUG (zobrazí i systémová hlášení), --help, --version\n"),
      QStringLiteral("Wren: průvodce tvorbou profilu potřebuje displej a obsluhu; bez nich jej nelze spustit."),
      {QStringLiteral("/DEBUG")}};
  return LightWizardMain(argc, argv, program, [](const QStringList&) { return std::make_unique<TFM_Wren>(); });
}
