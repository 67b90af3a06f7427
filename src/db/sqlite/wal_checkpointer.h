#pragma once
// Checkpoints of a database file's write-ahead log, off the writers' path.
//
// SQLite's own automatic checkpoint runs inside the commit that crosses its
// threshold, while that writer still holds its turn, and it is passive: a
// log that always has a reader on it is copied back but never started
// again, so under steady load it grows without end (every read then walks a
// longer index, every commit past the threshold checkpoints again). Here
// the connections of the process only report the log's size after each
// commit; one thread per file, when the log is long, takes a writer's turn
// and runs a RESTART checkpoint on its own connection, which waits for the
// (short) readers and lets the next writer start the log from its
// beginning.

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace trelvo::db::sqlite {

class WriteQueue;

class WalCheckpointer {
 public:
  // Log frames (pages) after which a checkpoint is asked for: about 16 MB
  // at SQLite's default page size. Fewer, larger checkpoints copy a page
  // written by many commits back once; the log's index stays one table.
  static constexpr int kFrames = 4000;
  // The threshold in force (tests lower it).
  static void setFrames(int frames);

  // The checkpointer of a database file, by its full path; shared by every
  // connection of the process to it. Its thread starts on the first
  // request and stops when the last connection lets it go.
  static std::shared_ptr<WalCheckpointer> forFile(const std::string& path);

  explicit WalCheckpointer(std::string path);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // A connection's report after a commit (its log hook, which replaces
  // SQLite's automatic checkpoint): the log now holds `frames` pages.
  void logged(int frames);

 private:
  void request();
  void run();
  void checkpoint();

  const std::string path_;
  std::shared_ptr<WriteQueue> queue_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
  sqlite3* db_ = nullptr;  // the thread's own connection
};

}  // namespace trelvo::db::sqlite
