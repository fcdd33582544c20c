// The demonstration tool: TFM_Demo as a program, for the tests of the tool window.
#include "DemoForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("OspreyDemo"), [] { return std::make_unique<TFM_Demo>(); });
}
