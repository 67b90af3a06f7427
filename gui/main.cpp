// TrelvoCRM: the server with its control window. The server container exists
// before the window and outlives it; the listener starts only from Start.

#include <QApplication>

#include "common/log_sink.h"
#include "erp/routines.h"
#include "form_unit1.h"
#include "server/application.h"

int main(int argc, char* argv[]) {
  // The embedded ERP's routines must be known before any connection opens.
  trelvo::erp::installRoutines();
  trelvo::server::loadProcessSettings();
  // Dispatcher with TTIntegracao started, sessions, web module pool.
  trelvo::server::Application application;

  QApplication app(argc, argv);
  QApplication::setApplicationName("TrelvoCRM");
  QApplication::setApplicationVersion(TRELVO_VERSION);

  int exitCode = 0;
  {
    trelvo::gui::TForm1 window(application, trelvo::common::logSink());
    window.show();
    exitCode = QApplication::exec();
  }  // window and listener go first; the container and its sessions after
  return exitCode;
}
