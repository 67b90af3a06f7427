// The control window driven as an operator would: its controls, Start and
// Stop with the idle enablement, failures of Start, the log switch and view,
// and Open Browser.

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "form_unit1.h"
#include "http/message.h"
#include "loopback.h"
#include "server/application.h"
#include "server/server_control.h"

using trelvo::gui::Form1;
using trelvo::gui::TForm1;

namespace {

constexpr char kHandlerBody[] = "served by the window's handler";
// Stands in the data table for a port number that is not known when the rows are built; the test
// replaces it with the port BusyPort holds.
constexpr char kBusyPort[] = "<busy>";

// The idle moment comes only when the loop is about to wait: let it wait.
void driveIdle() {
  // The loop has nothing to do until the 20 ms timer fires, so it really blocks and the idle
  // handling runs. A bare processEvents() would return without waiting.
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so every
// case gets a new window and a new log, though the test object itself is shared.
class TestForm1 : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void initialState();
  void startThenStopSwitchesListenerAndControls();
  void startFailureLeavesListenerInactive_data();
  void startFailureLeavesListenerInactive();
  void startFailureShowsErrorBoxByDefault();
  void logSwitchGatesLinesAndShowsTabWithoutSelectingIt();
  void linesFromManyThreadsAllArriveInEachThreadsOrder();
  void openBrowserUsesPortTextAsTyped_data();
  void openBrowserUsesPortTextAsTyped();
  void listenerRunsWithTheConfiguredLimits();

 private:
  // Finds a control at any depth by its object name. A missing one aborts the run, so callers use
  // the result without a null check.
  template <class T>
  T* child(const char* name) {
    auto* found = form_->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
      qFatal("no %s named %s", T::staticMetaObject.className(), name);
    }
    return found;
  }
  // An empty view gives a list of one empty string, and that empty first entry stays once lines
  // arrive: n logged lines make n + 1 entries.
  QStringList viewLines() { return child<QTextEdit>("mmMonitorar")->toPlainText().split('\n'); }
  // Must be called before the click that may fail. Otherwise the default error box opens and,
  // being modal, holds the test until it is closed.
  void catchErrors() {
    form_->setErrorReporter([this](const QString& message) { errors_ << message; });
  }
  // Runs an idle moment first, because the buttons are switched only then. A failed QVERIFY leaves
  // just this helper; the calling test is marked as failed but goes on.
  void expectInactiveControls() {
    driveIdle();
    QVERIFY(child<QPushButton>("ButtonStart")->isEnabled());
    QVERIFY(!child<QPushButton>("ButtonStop")->isEnabled());
    QVERIFY(child<QLineEdit>("EditPort")->isEnabled());
  }

  // Declared before the window so that it is destroyed after it: the window is built on a
  // reference to this log.
  std::unique_ptr<trelvo::common::LogSink> log_;
  std::unique_ptr<TForm1> form_;
  QStringList errors_;
};

// The log comes first because the window takes it by reference. The handler gives the same body
// for any request, which lets a test recognise that its answer came from this window.
void TestForm1::init() {
  log_ = std::make_unique<trelvo::common::LogSink>();
  form_ = std::make_unique<TForm1>(
      [](const trelvo::http::Request&, trelvo::http::Response& res) { res.body = kHandlerBody; },
      *log_);
  errors_.clear();
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestForm1::cleanup() {
  form_.reset();
  // Form1 points to the living window, as initialState checks, and must be null again once that
  // window is gone. The log is released only after this.
  QCOMPARE(Form1, nullptr);
  log_.reset();
}

void TestForm1::initialState() {
  QCOMPARE(Form1, form_.get());
  QCOMPARE(form_->windowTitle(), QString("DRAVONA Recursos Server Trelvo CRM"));
  QCOMPARE(form_->size(), QSize(766, 563));

  auto* pages = child<QTabWidget>("pgcPrincipal");
  QCOMPARE(pages->count(), 2);
  QCOMPARE(pages->widget(0), child<QWidget>("tbsServidor"));
  QCOMPARE(pages->widget(1), child<QWidget>("tabLog"));
  QCOMPARE(pages->tabText(0), QString(" Server "));
  QCOMPARE(pages->tabText(1), QString(" Log  "));
  QVERIFY(pages->isTabVisible(0));
  // The log page exists from the start but stays hidden until the check box is set.
  QVERIFY(!pages->isTabVisible(1));
  QCOMPARE(pages->currentIndex(), 0);
  QCOMPARE(pages->geometry(), form_->rect());

  auto* server = child<QWidget>("tbsServidor");
  QCOMPARE(child<QPushButton>("ButtonStart")->text(), QString("Start"));
  QCOMPARE(child<QPushButton>("ButtonStop")->text(), QString("Stop"));
  QCOMPARE(child<QLabel>("Label1")->text(), QString("Port"));
  QCOMPARE(child<QLineEdit>("EditPort")->text(), QString("8080"));
  QCOMPARE(child<QPushButton>("ButtonOpenBrowser")->text(), QString("Open Browser"));
  auto* logBox = child<QCheckBox>("ckbHabilitaLog");
  QCOMPARE(logBox->text(), QString::fromUtf8("Habilitar Log de Transações"));
  QVERIFY(!logBox->isChecked());
  for (const char* name :
       {"ButtonStart", "ButtonStop", "Label1", "EditPort", "ButtonOpenBrowser", "ckbHabilitaLog"}) {
    QVERIFY2(server->isAncestorOf(child<QWidget>(name)), name);
    QVERIFY2(child<QWidget>(name)->isVisible(), name);
  }

  auto* view = child<QTextEdit>("mmMonitorar");
  QVERIFY(child<QWidget>("tabLog")->isAncestorOf(view));
  QVERIFY(view->isReadOnly());
  QCOMPARE(view->frameShape(), QFrame::NoFrame);
  QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(view->document()->blockCount(), 1);
  QCOMPARE(view->toPlainText(), QString());
  QVERIFY(form_->findChild<QObject*>("ApplicationEvents1") != nullptr);

  QVERIFY(!form_->serverControl().active());
  QVERIFY(!log_->enabled());
  expectInactiveControls();

  // The view fills its sheet once the sheet is shown.
  logBox->setChecked(true);
  pages->setCurrentIndex(1);
  // The resize comes through the event loop after the page is shown, so the comparison is retried
  // instead of made once.
  QTRY_COMPARE(view->geometry(), child<QWidget>("tabLog")->rect());
}

void TestForm1::startThenStopSwitchesListenerAndControls() {
  child<QCheckBox>("ckbHabilitaLog")->setChecked(true);
  // Port 0 lets the system pick a free port, so the test cannot collide with a port in use. The
  // real number is read from the server control after Start.
  child<QLineEdit>("EditPort")->setText("0");

  child<QPushButton>("ButtonStart")->click();
  QVERIFY(errors_.isEmpty());
  QVERIFY(form_->serverControl().active());
  const unsigned short port = form_->serverControl().port();
  QVERIFY(port != 0);
  driveIdle();
  QVERIFY(!child<QPushButton>("ButtonStart")->isEnabled());
  QVERIFY(child<QPushButton>("ButtonStop")->isEnabled());
  QVERIFY(!child<QLineEdit>("EditPort")->isEnabled());

  // This call blocks the window's own thread, so getting an answer also shows that the listener
  // serves without the window's event loop.
  const auto answer = trelvo::gui::test::httpGet(port, "/");
  QVERIFY(answer.has_value());
  QVERIFY2(answer->find(kHandlerBody) != std::string::npos, answer->c_str());
  // The empty first entry plus one line. Retried because the view is filled through the event
  // loop.
  QTRY_COMPARE(viewLines().size(), 2);
  QVERIFY(viewLines().last().endsWith(": Server Iniciado"));

  child<QPushButton>("ButtonStop")->click();
  QVERIFY(!form_->serverControl().active());
  expectInactiveControls();
  QVERIFY(!trelvo::gui::test::httpGet(port, "/").has_value());
  // Still one line: neither the request nor Stop has logged anything.
  QCOMPARE(log_->lineCount(), 1u);
  QCOMPARE(viewLines().size(), 2);

  // The listener starts again on the same window.
  child<QPushButton>("ButtonStart")->click();
  QVERIFY(form_->serverControl().active());
  // Stop is enabled only by the next idle moment.
  QVERIFY(!child<QPushButton>("ButtonStop")->isEnabled());
  // Without this idle moment the button would still be disabled, and click() on a disabled button
  // does nothing.
  driveIdle();
  child<QPushButton>("ButtonStop")->click();
  QVERIFY(!form_->serverControl().active());
}

void TestForm1::startFailureLeavesListenerInactive_data() {
  QTest::addColumn<QString>("portText");
  QTest::newRow("not an integer") << "80a";
  QTest::newRow("empty") << "";
  QTest::newRow("port in use") << kBusyPort;
}

void TestForm1::startFailureLeavesListenerInactive() {
  QFETCH(QString, portText);
  // Created for every row but used only by the "port in use" one. It holds the port until the
  // function ends, hence through the click on Start.
  trelvo::gui::test::BusyPort busy;
  if (portText == kBusyPort) {
    portText = QString::number(busy.port());
  }
  catchErrors();
  child<QCheckBox>("ckbHabilitaLog")->setChecked(true);
  child<QLineEdit>("EditPort")->setText(portText);

  child<QPushButton>("ButtonStart")->click();
  QCOMPARE(errors_.size(), 1);
  QVERIFY(!errors_.first().isEmpty());
  QVERIFY(!form_->serverControl().active());
  expectInactiveControls();
  // The log is switched on, so a count of 0 means that a failed start writes no "Server Iniciado"
  // line.
  QCOMPARE(log_->lineCount(), 0u);
  QCOMPARE(viewLines(), QStringList{QString()});
}

// Leaves out catchErrors() so that the window's default reporter runs. The click on Start returns
// only after the box is closed.
void TestForm1::startFailureShowsErrorBoxByDefault() {
  QString shown;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The box is modal: read and close it from a timer while it runs.
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    // If no message box is up yet, nothing happens and the next tick, 10 ms later, looks again.
    // Without reject() the click would never return.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      icon = box->icon();
      box->reject();
    }
  });
  poll.start(10);
  child<QLineEdit>("EditPort")->setText("80a");
  child<QPushButton>("ButtonStart")->click();
  poll.stop();

  QVERIFY2(shown.contains("80a"), qPrintable(shown));
  QCOMPARE(icon, QMessageBox::Critical);
  QVERIFY(!form_->serverControl().active());
}

void TestForm1::logSwitchGatesLinesAndShowsTabWithoutSelectingIt() {
  auto* pages = child<QTabWidget>("pgcPrincipal");
  auto* logBox = child<QCheckBox>("ckbHabilitaLog");

  form_->Monitoragem("antes de ligar");
  // Lets a line that was wrongly queued reach the view, so that finding none there means
  // something.
  QCoreApplication::processEvents();
  QCOMPARE(log_->lineCount(), 0u);
  QCOMPARE(viewLines(), QStringList{QString()});

  logBox->click();
  QVERIFY(logBox->isChecked());
  QVERIFY(log_->enabled());
  QVERIFY(pages->isTabVisible(1));
  QCOMPARE(pages->currentIndex(), 0);

  // One line goes in through the window and one straight into the log; both must reach the view.
  // The tags in the second must survive as typed, which they would not if the view read its lines
  // as HTML.
  form_->Monitoragem("ligado");
  log_->Monitoragem("<b>sem formatação</b>");
  QTRY_COMPARE(viewLines().size(), 3);
  const QStringList lines = viewLines();
  QCOMPARE(lines.first(), QString());
  QVERIFY(lines[1].endsWith(": ligado"));
  QVERIFY(lines[2].endsWith(QString::fromUtf8(": <b>sem formatação</b>")));
  // Past the empty first entry, the view matches the stored lines exactly, time stamps included.
  QCOMPARE(lines.mid(1).join('\n').toStdString(), log_->snapshot()[0] + "\n" + log_->snapshot()[1]);

  // The log page is selected before it is hidden, so switching the log off must also bring the
  // selection back to page 0.
  pages->setCurrentIndex(1);
  logBox->click();
  QVERIFY(!log_->enabled());
  QVERIFY(!pages->isTabVisible(1));
  QCOMPARE(pages->currentIndex(), 0);
  form_->Monitoragem("desligado");
  QCoreApplication::processEvents();
  QCOMPARE(log_->lineCount(), 2u);

  // Hiding and showing the sheet keeps what it held.
  logBox->click();
  QVERIFY(pages->isTabVisible(1));
  QCOMPARE(pages->currentIndex(), 0);
  QCOMPARE(viewLines(), lines);
}

// Lines of different threads may mix in any order, but those of one thread must arrive complete
// and in the order written.
void TestForm1::linesFromManyThreadsAllArriveInEachThreadsOrder() {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  child<QCheckBox>("ckbHabilitaLog")->setChecked(true);

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        form_->Monitoragem(
            std::string("t").append(std::to_string(t)).append(" ").append(std::to_string(i)));
      }
    });
  }
  // The window's thread waits here without running its event loop, so logging must not wait for
  // the view to take a line; if it did, this would hang.
  for (auto& w : writers) {
    w.join();
  }
  // 1 + 4 * 200 = 801 entries, counting the empty first one.
  QTRY_COMPARE_WITH_TIMEOUT(viewLines().size(), 1 + kThreads * kLinesEach, 20000);

  const QStringList lines = viewLines().mid(1);
  const std::vector<std::string> kept = log_->snapshot();
  std::vector<int> next(kThreads, 0);
  static const QRegularExpression kLine(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}: t(\d+) (\d+)$)");
  for (qsizetype k = 0; k < lines.size(); ++k) {
    const auto m = kLine.match(lines[k]);
    QVERIFY2(m.hasMatch(), qPrintable(lines[k]));
    const int t = m.captured(1).toInt();
    // next[t] is the number expected from thread t: its first line must carry 0, the next 1, and
    // so on. A lost, repeated or swapped line breaks the count.
    QCOMPARE(m.captured(2).toInt(), next[static_cast<std::size_t>(t)]++);
    // The view must also keep the log's own order across threads, line by line.
    QCOMPARE(lines[k].toStdString(), kept[static_cast<std::size_t>(k)]);
  }
}

void TestForm1::openBrowserUsesPortTextAsTyped_data() {
  QTest::addColumn<QString>("portText");
  QTest::addColumn<QString>("url");
  // An empty text means that the field is left alone, so the URL shows the preset 8080.
  QTest::newRow("default port") << QString() << "http://localhost:8080";
  QTest::newRow("other port") << "9090"
                              << "http://localhost:9090";
  QTest::newRow("text not a number") << "80a"
                                     << "http://localhost:80a";
}

void TestForm1::openBrowserUsesPortTextAsTyped() {
  QFETCH(QString, portText);
  QFETCH(QString, url);
  QStringList opened;
  // The opener only records the URL, so no browser starts. The text is neither parsed nor checked,
  // and the listener need not be running.
  form_->setUrlOpener([&](const QString& u) { opened << u; });
  catchErrors();
  if (!portText.isEmpty()) {
    child<QLineEdit>("EditPort")->setText(portText);
  }
  child<QPushButton>("ButtonOpenBrowser")->click();
  QCOMPARE(opened, QStringList{url});
  QVERIFY(!form_->serverControl().active());
  QVERIFY(errors_.isEmpty());
}

// The window's listener runs with the limits config.ini gives the headless
// server: with "MaxConnectionsPerPeer=1" a peer holding a connection has its
// next one closed at once, while another peer is served (the default share
// would take both).
void TestForm1::listenerRunsWithTheConfiguredLimits() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::string config = dir.filePath("config.ini").toStdString();
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before the application is given the path.
  std::ofstream(config) << "[Server]\nMaxConnectionsPerPeer=1\n";
  trelvo::server::Application application(config);
  // The window and its listener go before the application, as in main.
  struct WindowFirst {
    std::unique_ptr<TForm1>& form;
    ~WindowFirst() { form.reset(); }
  } windowFirst{form_};
  // Destroys the window from init() first; the assignment alone would build the second window
  // while the first was still alive.
  form_.reset();
  form_ = std::make_unique<TForm1>(application, *log_);
  child<QLineEdit>("EditPort")->setText("0");
  child<QPushButton>("ButtonStart")->click();
  QVERIFY(form_->serverControl().active());
  const unsigned short port = form_->serverControl().port();

  // The order counts: this connection takes the peer's only place, so the next one from the same
  // address is the one to be closed.
  trelvo::gui::test::SilentConnection held(port, "127.0.0.2");
  trelvo::gui::test::SilentConnection beyond(port, "127.0.0.2");
  QVERIFY(beyond.closedByListener());
  // A third address is still served while the first connection is held, so the limit applies to
  // each peer and not to the total. The rfind at position 0 tests for a prefix.
  const auto other = trelvo::gui::test::httpGet(port, "/livez", "127.0.0.3");
  QVERIFY(other.has_value());
  QVERIFY2(other->rfind("HTTP/1.1 200", 0) == 0, other->c_str());
}

QTEST_MAIN(TestForm1)
#include "test_form_unit1.moc"
