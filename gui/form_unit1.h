#pragma once
// The server control window: port, Start, Stop, Open Browser, the switch of
// the transaction log and the log view. The listener lives in FServer and
// never starts by itself.

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/listener.h"
#include "http/message.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QTextEdit;

namespace trelvo::common {
class LogSink;
}
namespace trelvo::server {
class Application;
class ServerControl;
}  // namespace trelvo::server

namespace trelvo::gui {

class ApplicationEvents;

inline constexpr char kWindowCaption[] = "DRAVONA Recursos Server Trelvo CRM";
inline constexpr char kLoopbackHost[] = "localhost";
inline constexpr int kClientWidth = 766;
inline constexpr int kClientHeight = 563;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Shows a failure of Start to the operator (an error box by default).
  using ErrorReporter = std::function<void(const QString& message)>;
  // Hands a URL to the desktop's default handler (the browser by default).
  using UrlOpener = std::function<void(const QString& url)>;

  // The application's handler, with its listener limits from config.ini:
  // the window serves as the headless server does.
  TForm1(server::Application& application, common::LogSink& log, QWidget* parent = nullptr);
  TForm1(http::Handler handler, common::LogSink& log, http::ListenerLimits limits = {},
         QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The log sink of the window: one message, no stamp, no line break.
  void Monitoragem(std::string_view FMsg);

  server::ServerControl& serverControl() { return *FServer; }
  void setErrorReporter(ErrorReporter reporter) { reportError_ = std::move(reporter); }
  void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void createControls();
  QWidget* createServerSheet();
  QWidget* createLogSheet();

  void FormCreate();
  void FormShow();
  void ButtonStartClick();
  void ButtonStopClick();
  void ButtonOpenBrowserClick();
  void ckbHabilitaLogClick();
  void ApplicationEvents1Idle();
  void StartServer();

  // Runs on the window thread only; lines from other threads are queued here.
  void appendLogLine(const QString& line);

  http::Handler handler_;
  http::ListenerLimits limits_;
  common::LogSink& log_;
  std::size_t logSubscription_ = 0;
  std::unique_ptr<server::ServerControl> FServer;
  ErrorReporter reportError_;
  UrlOpener openUrl_;

  QTabWidget* pgcPrincipal = nullptr;
  QWidget* tbsServidor = nullptr;
  QWidget* tabLog = nullptr;
  QPushButton* ButtonStart = nullptr;
  QPushButton* ButtonStop = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* EditPort = nullptr;
  QPushButton* ButtonOpenBrowser = nullptr;
  QCheckBox* ckbHabilitaLog = nullptr;
  QTextEdit* mmMonitorar = nullptr;
  ApplicationEvents* ApplicationEvents1 = nullptr;
};

// The one window of the process.
extern TForm1* Form1;

}  // namespace trelvo::gui
