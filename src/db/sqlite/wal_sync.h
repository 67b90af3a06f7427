#pragma once
// Group commit for the writers of one database file.
//
// A commit that waits for its own fsync while it holds the file's write
// lock makes every other writer wait for the disk as well: the lock is held
// through the slowest step of the commit. Here the connections run with
// synchronous=NORMAL, so COMMIT only appends to the write-ahead log, and
// the sync happens after the writer has handed the lock on. A commit still
// returns only once the log is on disk up to it; whoever syncs first covers
// every commit appended before the sync began, so writers that commit at
// the same moment share one fsync.
//
// The log is appended in commit order and its frames carry a running
// checksum: after a power loss SQLite keeps the longest valid prefix, so
// what survives is always every commit up to some point, and every commit
// that returned is in it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace trelvo::db::sqlite {

class WalSync {
 public:
  // The group of a database file, by its full path; shared by every
  // connection of the process to it.
  static std::shared_ptr<WalSync> forFile(const std::string& path);

  // Called with the write turn held, right after a commit appended to the
  // log: the commit's place in the log, for waitDurable().
  std::uint64_t appended();

  // Returns once every commit up to `ticket` is on disk. When no sync is
  // running that covers it, the caller runs `sync` (a flush of the log
  // through its own connection; SQLite's result code) for itself and for
  // every commit appended so far. Throws DatabaseError when the sync that
  // covered the ticket failed.
  void waitDurable(std::uint64_t ticket, const std::function<int()>& sync);

  // Tests: every sync of the process runs through `hook`, which calls the
  // real sync (or not) and returns a result; an empty hook ends this.
  using Hook = std::function<int(const std::function<int()>& sync)>;
  static void setHook(Hook hook);

 private:
  mutable std::mutex mutex_;
  std::condition_variable synced_;
  std::uint64_t appended_ = 0;
  std::uint64_t durable_ = 0;
  bool syncing_ = false;
  // The last sync that failed covered the tickets in (failedAfter_, failedUpTo_].
  std::uint64_t failedAfter_ = 0;
  std::uint64_t failedUpTo_ = 0;
  int failedCode_ = 0;
};

}  // namespace trelvo::db::sqlite
