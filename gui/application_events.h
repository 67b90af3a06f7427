#pragma once
// The window's idle source: signals each time the event queue of the thread
// it lives on runs empty and that thread is about to wait for more.

#include <QObject>

namespace trelvo::gui {

class ApplicationEvents : public QObject {
  Q_OBJECT

 public:
  explicit ApplicationEvents(QObject* parent = nullptr);

 Q_SIGNALS:
  void idle();
};

}  // namespace trelvo::gui
