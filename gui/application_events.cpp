#include "application_events.h"

#include <QAbstractEventDispatcher>

namespace trelvo::gui {

ApplicationEvents::ApplicationEvents(QObject* parent) : QObject(parent) {
  // The dispatcher emits aboutToBlock once it has nothing left to deliver,
  // right before it sleeps: that is the idle moment.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ApplicationEvents::idle);
  }
}

}  // namespace trelvo::gui
