/*
 * Counts open connections against the cap and does one reactor's bookkeeping: deadline sweeps, the
 * idle list and shutdown. Apart from start(), which is called before the thread exists, the
 * Reactor methods run on the reactor's own thread, so its lists take no lock. The acceptor thread
 * reads oldestIdle to choose a reactor.
 */
#include <cassert>

#include "http/connection.h"

namespace trelvo::http::detail {

bool ListenerShared::add() {
  if (stopping) return false;
  // Counts first and tests the old value, so two threads cannot both take the last slot: with cap
  // 2 and open 2, fetch_add returns 2 and the count is undone.
  if (open.fetch_add(1) >= cap.load()) {
    open.fetch_sub(1);
    return false;
  }
  return true;
}

void Reactor::start(std::chrono::milliseconds period) {
  sweepPeriod = period;
  sweep();
}

void Reactor::sweep() {
  const auto now = common::clock().steadyNow();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (auto c = connections[i].lock()) {
      c->checkDeadline(now);
      // Live entries move down over expired ones: live, dead, live ends with kept at 2.
      if (kept != i) connections[kept] = std::move(connections[i]);
      ++kept;
    }
  }
  connections.resize(kept);
  sweepTimer.expires_after(sweepPeriod);
  sweepTimer.async_wait([this](boost::system::error_code ec) {
    // Cancelling the timer cannot recall a handler already queued, so closing is tested too.
    if (!ec && !closing) sweep();
  });
}

void Reactor::shutdown() {
  closing = true;
  sweepTimer.cancel();
  for (auto& weak : connections) {
    if (auto c = weak.lock()) c->close();
  }
  connections.clear();
  idle.clear();
  publishOldest();
}

void Reactor::attach(const std::shared_ptr<Connection>& c) {
  assert(ioc.get_executor().running_in_this_thread());
  if (closing || stopping) {
    c->close();
    return;
  }
  connections.push_back(c);
  c->run();
}

bool Reactor::closeOldestIdle() {
  assert(ioc.get_executor().running_in_this_thread());
  while (!idle.empty()) {
    auto c = idle.front().connection.lock();
    if (!c) {
      idle.pop_front();
      continue;
    }
    c->close();  // takes itself off the list
    publishOldest();
    return true;
  }
  publishOldest();
  return false;
}

Reactor::IdleList::iterator Reactor::addIdle(std::uint64_t ticket, std::weak_ptr<Connection> c) {
  // The idle list is the reactor thread's alone; a connection run from
  // another thread would corrupt it.
  assert(ioc.get_executor().running_in_this_thread());
  idle.push_back({ticket, std::move(c)});
  publishOldest();
  return std::prev(idle.end());
}

void Reactor::removeIdle(IdleList::iterator pos) {
  assert(ioc.get_executor().running_in_this_thread());
  idle.erase(pos);
  publishOldest();
}

void Reactor::publishOldest() {
  // Relaxed order is enough, as other threads use the value only as a hint: closeOldestIdle()
  // looks at the list itself.
  oldestIdle.store(idle.empty() ? kNoIdle : idle.front().ticket, std::memory_order_relaxed);
}

}  // namespace trelvo::http::detail
