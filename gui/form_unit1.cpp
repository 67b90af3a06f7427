#include "form_unit1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "application_events.h"
#include "common/log_sink.h"
#include "server/application.h"
#include "server/server_control.h"

namespace trelvo::gui {

TForm1* Form1 = nullptr;

namespace {

constexpr int kButtonWidth = 100;
constexpr int kPortFieldWidth = 100;

}  // namespace

TForm1::TForm1(server::Application& application, common::LogSink& log, QWidget* parent)
    : TForm1(application.handler(), log, application.listenerLimits(), parent) {}

TForm1::TForm1(http::Handler handler, common::LogSink& log, http::ListenerLimits limits,
               QWidget* parent)
    : QWidget(parent), handler_(std::move(handler)), limits_(limits), log_(log) {
  reportError_ = [this](const QString& message) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), message);
  };
  openUrl_ = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  createControls();
  FormCreate();
  if (Form1 == nullptr) {
    Form1 = this;
  }
}

TForm1::~TForm1() {
  if (Form1 == this) {
    Form1 = nullptr;
  }
  // No line may be queued to a window that is going away; then the listener
  // closes with the window.
  log_.unsubscribe(logSubscription_);
  FServer.reset();
}

void TForm1::createControls() {
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  resize(kClientWidth, kClientHeight);

  pgcPrincipal = new QTabWidget(this);
  pgcPrincipal->setObjectName("pgcPrincipal");
  pgcPrincipal->addTab(createServerSheet(), " Server ");
  pgcPrincipal->addTab(createLogSheet(), " Log  ");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pgcPrincipal);

  ApplicationEvents1 = new ApplicationEvents(this);
  ApplicationEvents1->setObjectName("ApplicationEvents1");

  connect(ButtonStart, &QPushButton::clicked, this, &TForm1::ButtonStartClick);
  connect(ButtonStop, &QPushButton::clicked, this, &TForm1::ButtonStopClick);
  connect(ButtonOpenBrowser, &QPushButton::clicked, this, &TForm1::ButtonOpenBrowserClick);
  // Like the original check box, a change made from code counts as a click.
  connect(ckbHabilitaLog, &QCheckBox::toggled, this, &TForm1::ckbHabilitaLogClick);
  connect(ApplicationEvents1, &ApplicationEvents::idle, this, &TForm1::ApplicationEvents1Idle);
}

QWidget* TForm1::createServerSheet() {
  tbsServidor = new QWidget;
  tbsServidor->setObjectName("tbsServidor");

  ButtonStart = new QPushButton("Start", tbsServidor);
  ButtonStart->setObjectName("ButtonStart");
  ButtonStop = new QPushButton("Stop", tbsServidor);
  ButtonStop->setObjectName("ButtonStop");
  Label1 = new QLabel("Port", tbsServidor);
  Label1->setObjectName("Label1");
  EditPort = new QLineEdit("8080", tbsServidor);
  EditPort->setObjectName("EditPort");
  Label1->setBuddy(EditPort);
  ButtonOpenBrowser = new QPushButton("Open Browser", tbsServidor);
  ButtonOpenBrowser->setObjectName("ButtonOpenBrowser");
  ckbHabilitaLog = new QCheckBox(QString::fromUtf8("Habilitar Log de Transações"), tbsServidor);
  ckbHabilitaLog->setObjectName("ckbHabilitaLog");

  for (auto* button : {ButtonStart, ButtonStop, ButtonOpenBrowser}) {
    button->setFixedWidth(kButtonWidth);
  }
  EditPort->setFixedWidth(kPortFieldWidth);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ButtonStart);
  buttons->addWidget(ButtonStop);
  buttons->addStretch();

  auto* column = new QVBoxLayout(tbsServidor);
  column->setContentsMargins(24, 16, 24, 16);
  column->addLayout(buttons);
  column->addSpacing(16);
  column->addWidget(Label1);
  column->addWidget(EditPort);
  column->addSpacing(16);
  column->addWidget(ButtonOpenBrowser);
  column->addSpacing(16);
  column->addWidget(ckbHabilitaLog);
  column->addStretch();
  return tbsServidor;
}

QWidget* TForm1::createLogSheet() {
  tabLog = new QWidget;
  tabLog->setObjectName("tabLog");

  mmMonitorar = new QTextEdit(tabLog);
  mmMonitorar->setObjectName("mmMonitorar");
  mmMonitorar->setReadOnly(true);
  mmMonitorar->setFrameShape(QFrame::NoFrame);
  mmMonitorar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The log only grows; an undo history would keep a second copy of it.
  mmMonitorar->document()->setUndoRedoEnabled(false);

  auto* layout = new QVBoxLayout(tabLog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mmMonitorar);
  return tabLog;
}

void TForm1::FormCreate() {
  FServer = std::make_unique<server::ServerControl>(handler_, log_, limits_);
  log_.setEnabled(ckbHabilitaLog->isChecked());
  // The window keeps no more lines than the log does (and its first, empty
  // line), so a long day cannot fill the memory.
  mmMonitorar->document()->setMaximumBlockCount(
      static_cast<int>(std::min<std::size_t>(log_.maxLines(), INT_MAX - 1)) + 1);
  // Lines come from request threads; each is queued to the window thread,
  // which keeps every thread's lines in the order they were written.
  logSubscription_ = log_.subscribe([this](const std::string& line) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(line)] { appendLogLine(text); },
        Qt::QueuedConnection);
  });
}

void TForm1::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    FormShow();
  }
  QWidget::showEvent(event);
}

void TForm1::FormShow() {
  pgcPrincipal->setTabVisible(pgcPrincipal->indexOf(tabLog), false);
}

void TForm1::ButtonStartClick() {
  StartServer();
}

void TForm1::StartServer() {
  try {
    FServer->StartServer(EditPort->text().toStdString());
  } catch (const std::exception& e) {
    reportError_(QString::fromStdString(e.what()));
  }
}

void TForm1::ButtonStopClick() {
  FServer->Stop();
}

void TForm1::ButtonOpenBrowserClick() {
  const QString url =
      QStringLiteral("http://") + QString::fromLatin1(kLoopbackHost) + ':' + EditPort->text();
  openUrl_(url);
}

void TForm1::ckbHabilitaLogClick() {
  const bool on = ckbHabilitaLog->isChecked();
  // setTabVisible never changes the current sheet when it shows a tab.
  pgcPrincipal->setTabVisible(pgcPrincipal->indexOf(tabLog), on);
  log_.setEnabled(on);
}

void TForm1::ApplicationEvents1Idle() {
  const bool active = FServer->active();
  ButtonStart->setEnabled(!active);
  ButtonStop->setEnabled(active);
  EditPort->setEnabled(!active);
}

void TForm1::Monitoragem(std::string_view FMsg) {
  log_.Monitoragem(FMsg);
}

void TForm1::appendLogLine(const QString& line) {
  QScrollBar* bar = mmMonitorar->verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  // Each line is a paragraph of its own after what is there, the first empty
  // line included; the text goes in as plain text, never as markup.
  QTextCursor cursor(mmMonitorar->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock();
  cursor.insertText(line);
  if (following) {
    bar->setValue(bar->maximum());
  }
  mmMonitorar->viewport()->repaint();
}

}  // namespace trelvo::gui
