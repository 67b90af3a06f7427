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
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace trelvo::db::sqlite {

class WriteQueue {
 public:
  // The queue of a database file, by its path; shared by every connection
  // of the process to it, native or through ODBC.
  static std::shared_ptr<WriteQueue> forFile(const std::string& path);

  // Waits for this caller's turn; throws DatabaseError when it has not come
  // within `timeout` (the caller then leaves the queue). A caller that
  // comes back for the transaction that follows its own commit joins right
  // behind the turn being served (after others that came back so), not at
  // the end: an order's closing update then waits for one writer at most,
  // not for every writer that queued while it committed.
  void enter(std::chrono::milliseconds timeout, bool comingBack = false);
  // Ends the turn of the head of the queue and hands it to the next waiter.
  void leave();

  // Callers queued or holding the turn (tests).
  std::size_t queued() const;

 private:
  // Each waiter sleeps on its own condition: a turn that ends wakes exactly
  // the next writer, not every writer in the queue.
  struct Waiter {
    std::condition_variable turnCame;
    bool comingBack = false;
  };

  mutable std::mutex mutex_;
  std::list<Waiter> waiting_;  // front holds the turn
};

// Holds a turn of a queue until release() or destruction.
class WriteTurn {
 public:
  WriteTurn() = default;
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  ~WriteTurn() { release(); }

  bool held() const { return held_; }
  void take(WriteQueue& queue, std::chrono::milliseconds timeout) {
    const bool comingBack = keepsPlace_;
    keepsPlace_ = false;
    queue.enter(timeout, comingBack);
    queue_ = &queue;
    held_ = true;
  }
  // keepPlace: the holder committed and will likely write again at once
  // (see WriteQueue::enter); forgetPlace() drops that claim.
  void release(bool keepPlace = false) {
    if (held_) queue_->leave();
    keepsPlace_ = held_ && keepPlace;
    held_ = false;
  }
  void forgetPlace() { keepsPlace_ = false; }

 private:
  WriteQueue* queue_ = nullptr;
  bool held_ = false;
  bool keepsPlace_ = false;
};

}  // namespace trelvo::db::sqlite
