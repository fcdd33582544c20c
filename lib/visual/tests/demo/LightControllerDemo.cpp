// A controller program on the base form: LightControllerDemo [/INI=file] [/LOG=file] [/EXECUTE]
// Ends on a close request (SIGTERM) as when the user closes it.
#include "LightDemoForms.h"
#include "PellApplication.h"
#include "ProcessControl.h"

int main(int argc, char** argv) {
  TPellApplication application(argc, argv);
  if (!SettingsHomeUsable()) return 1;
  TFM_DemoController form;
  TCloseRequestHandler closeRequest([&form] { form.CloseOnRequest(); });
  form.Initialize(QCoreApplication::arguments().mid(1));
  form.show();
  return application.App().exec();
}
