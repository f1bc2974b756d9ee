/*
 * Starts the application and runs its event loop once it is initialised.
 */
#include "isp_app.h"

int main(int argc, char** argv) {
  CKX6P7760_ISPApp app(argc, argv);
  return app.InitInstance() ? app.exec() : 0;
}
