// The main of a wizard program (the new-profile wizard, the upgrade): its answers
// to --version and --help, its refusals (no display, another instance) and its
// run of the window until it closes, with SIGTERM as "Storno" without the question.
// Called first in main; GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TFM_LightWizard;

// What a wizard program says of itself.
struct TLightWizardProgram {
  QString Name;           // the program ("Wren"); its single-instance name is "Pellane" + Name
  QString WindowClass;    // the class a second start looks for ("TFM_Wren")
  QString Help;           // the answer to --help
  QString NoDisplayText;  // why it cannot run without a display and a user
  QStringList Switches;   // its switches, each recognised by its start (case ignored)
};

// --version and --help print and end with 0; a parameter that is none of the
// program's switches is reported on stderr and ignored. Without a display it says
// so and ends with 9; when another instance runs, that one comes to the front and
// this one ends with 75. Otherwise the wizard Create makes from the parameters is
// shown until it closes, and its ExitCode is the status. SIGTERM stops a run
// (which then closes the window) or closes an idle window; the status is then 1.
int LightWizardMain(int argc, char** argv, const TLightWizardProgram& program,
                    const std::function<std::unique_ptr<TFM_LightWizard>(const QStringList& parameters)>& create);
