#pragma once
// Fair turns for the writers of one database file inside the process.
// SQLite lets one writer in at a time and makes the others poll through
// the busy handler, which is unfair: under load a writer can lose the race
// again and again until its time-out. Writers of a file here first queue,
// first come first served, and only the head of the queue asks SQLite for
// the write lock; a wait is bounded by the work ahead of it. The busy
// handler stays for writers in other processes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace trelvo::db::sqlite {

class WriteQueue {
 public:
  using Ticket = std::uint64_t;
  // How long a turn kept between two transactions of one unit of work
  // (linger) waits for its holder before the next writer takes it. The
  // holder gives it up by itself as soon as its thread runs a statement on
  // another connection (WriteTurn::yieldLingering): the gap is then no
  // longer a short one.
  static constexpr std::chrono::milliseconds kLingerGrace{20};

  // The queue of a database file, by its path; shared by every connection
  // of the process to it, native or through ODBC.
  static std::shared_ptr<WriteQueue> forFile(const std::string& path);

  // Waits for this caller's turn; throws DatabaseError when it has not come
  // within `timeout` (the caller then leaves the queue). A caller that
  // comes back for the transaction that follows its own commit joins right
  // behind the turn being served (after others that came back so), not at
  // the end: an order's closing update then waits for one writer at most,
  // not for every writer that queued while it committed.
  Ticket enter(std::chrono::milliseconds timeout, bool comingBack = false);
  // Ends the turn of `ticket` and hands it to the next waiter; nothing when
  // that turn was taken over meanwhile.
  void leave(Ticket ticket);
  // The holder keeps its turn between two transactions, holding no lock of
  // the database meanwhile: the next writer takes the turn over when the
  // holder has not come back within kLingerGrace, and at once when it runs
  // on the holder's thread (the holder is then busy in that writer's call).
  void linger(Ticket ticket);
  // The holder comes back: true when the turn is still its own.
  bool resume(Ticket ticket);

  // Callers queued or holding the turn (tests).
  std::size_t queued() const;

 private:
  // Each waiter sleeps on its own condition: a turn that ends wakes exactly
  // the next writer, not every writer in the queue.
  struct Waiter {
    std::condition_variable turnCame;
    Ticket ticket = 0;
    std::thread::id thread;
    bool comingBack = false;
    bool lingering = false;
    std::chrono::system_clock::time_point lingerSince;
  };
  // True when the waiter second in line may take over the lingering head.
  bool mayTakeOver(const Waiter& head) const;

  mutable std::mutex mutex_;
  std::list<Waiter> waiting_;  // front holds the turn
  Ticket last_ = 0;
};

// Holds a turn of a queue until release() or destruction.
class WriteTurn {
 public:
  WriteTurn() = default;
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  ~WriteTurn() { release(); }

  // Held and in use (not lingering).
  bool held() const { return state_ == State::Held; }
  void take(WriteQueue& queue, std::chrono::milliseconds timeout) {
    const bool comingBack = keepsPlace_;
    keepsPlace_ = false;
    ticket_ = queue.enter(timeout, comingBack);
    queue_ = &queue;
    state_ = State::Held;
  }
  // keepPlace: the holder committed and will likely write again at once
  // (see WriteQueue::enter); forgetPlace() drops that claim.
  void release(bool keepPlace = false) {
    const bool had = state_ != State::None;
    if (had) queue_->leave(ticket_);
    keepsPlace_ = had && keepPlace;
    state_ = State::None;
    if (lingeringHere() == this) lingeringHere() = nullptr;
  }
  void forgetPlace() { keepsPlace_ = false; }
  // See WriteQueue::linger and resume. resume() is true when the turn is
  // held again; a turn taken over leaves the claim of a place.
  void linger() {
    if (state_ != State::Held) return;
    queue_->linger(ticket_);
    state_ = State::Lingering;
    yieldLingering(this);
    lingeringHere() = this;
  }
  bool resume() {
    if (state_ != State::Lingering) return false;
    if (lingeringHere() == this) lingeringHere() = nullptr;
    if (queue_->resume(ticket_)) {
      state_ = State::Held;
      return true;
    }
    state_ = State::None;
    keepsPlace_ = true;
    return false;
  }
  // Before a statement of another connection than `mine` on this thread: a
  // turn this thread keeps lingering is given up (its holder keeps the
  // claim of a place).
  static void yieldLingering(const WriteTurn* mine) {
    WriteTurn* kept = lingeringHere();
    if (!kept || kept == mine) return;
    lingeringHere() = nullptr;
    kept->release(true);
  }

 private:
  static WriteTurn*& lingeringHere() {
    thread_local WriteTurn* turn = nullptr;
    return turn;
  }
  enum class State { None, Held, Lingering };
  WriteQueue* queue_ = nullptr;
  WriteQueue::Ticket ticket_ = 0;
  State state_ = State::None;
  bool keepsPlace_ = false;
};

}  // namespace trelvo::db::sqlite
