// The file layer that writes a commit's log frames in one call: what a
// commit wrote is in the files when the commit returns (other connections
// and a recovery from a copy of the files see it), and frames of a
// transaction that rolled back never land over another writer's commit.

#include "db/sqlite/log_write_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

namespace fs = std::filesystem;

// A raw handle, through the layer or through the system's own files.
class Handle {
 public:
  Handle(const std::string& file, bool layer) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE,
                                   layer ? sqlite::logWriteVfsName() : nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  }
  ~Handle() { sqlite3_close_v2(db_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    std::string out;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class LogWriteVfs : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("log.db");
    createDatabase(file_, "PRAGMA journal_mode=WAL; CREATE TABLE T (K INTEGER PRIMARY KEY, V)");
  }

  TempDir dir_;
  std::string file_;
};

// One row, a commit of a few frames, one of more than the layer writes in
// one call (128 KiB), and one larger than it gathers at all (1 MiB).
TEST_F(LogWriteVfs, ACommitIsInTheFilesWhenItReturns) {
  Handle writer(file_, true);
  Handle reader(file_, false);
  int key = 0;
  for (const int bytes : {10, 20'000, 300'000, 3'000'000}) {
    SCOPED_TRACE(bytes);
    ++key;
    writer.exec("INSERT INTO T VALUES (" + std::to_string(key) + ", randomblob(" +
                std::to_string(bytes) + "))");
    EXPECT_EQ(reader.text("SELECT length(V) FROM T WHERE K = " + std::to_string(key)),
              std::to_string(bytes));
    // A crash now: the files as they are, recovered by a fresh connection.
    const fs::path copy = dir_.path() / ("crash" + std::to_string(key));
    fs::create_directories(copy);
    fs::copy_file(file_, copy / "log.db");
    fs::copy_file(file_ + "-wal", copy / "log.db-wal");
    Handle recovered((copy / "log.db").string(), false);
    EXPECT_EQ(recovered.text("SELECT count(*) || ' ' || sum(length(V)) FROM T"),
              std::to_string(key) + " " +
                  reader.text("SELECT sum(length(V)) FROM T WHERE K <= " + std::to_string(key)));
    EXPECT_EQ(recovered.text("PRAGMA integrity_check"), "ok");
  }
}

// A long transaction spills pages to the log before it commits; rolled
// back, its frames lie where the next writer appends. They must be written
// (or dropped) while the first writer still holds the log, never after the
// next writer has committed over that place.
TEST_F(LogWriteVfs, FramesOfARolledBackTransactionNeverLandOverAnotherCommit) {
  Handle first(file_, true);
  Handle second(file_, true);
  first.exec("PRAGMA cache_size=10");
  first.exec("BEGIN");
  for (int k = 1; k <= 100; ++k) {
    first.exec("INSERT INTO T VALUES (" + std::to_string(k) + ", zeroblob(3000))");
  }
  first.exec("ROLLBACK");

  second.exec("BEGIN");
  for (int k = 1; k <= 100; ++k) {
    second.exec("INSERT INTO T VALUES (" + std::to_string(k) + ", 'second " + std::to_string(k) +
                "')");
  }
  second.exec("COMMIT");

  // The first connection reads, writes and commits again.
  EXPECT_EQ(first.text("SELECT count(*) FROM T"), "100");
  first.exec("INSERT INTO T VALUES (101, 'first')");

  Handle check(file_, false);
  EXPECT_EQ(check.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(check.text("SELECT count(*) FROM T WHERE V = 'second ' || K"), "100");
  EXPECT_EQ(check.text("SELECT V FROM T WHERE K = 101"), "first");
}

// Readers in other connections see each commit as soon as SQLite publishes
// it: its frames must be in the file by then, not only when the writer lets
// go of the log.
TEST_F(LogWriteVfs, ReadersBesideTheWriterSeeWholeCommits) {
  constexpr int kCommits = 10000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    Handle h(file_, false);
    while (!done) {
      // Every commit adds a row whose value is its key, both 400 bytes.
      const std::string seen = h.text(
          "SELECT count(*) || ' ' || coalesce(sum(length(V) = 400 AND substr(V, 1, 8) = "
          "printf('%08d', K)), 0) FROM T");
      const auto space = seen.find(' ');
      if (space == std::string::npos || seen.substr(0, space) != seen.substr(space + 1)) ++bad;
    }
  });
  {
    Handle writer(file_, true);
    for (int k = 1; k <= kCommits; ++k) {
      writer.exec("INSERT INTO T VALUES (" + std::to_string(k) + ", printf('%08d', " +
                  std::to_string(k) + ") || hex(zeroblob(196)))");
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  Handle check(file_, false);
  EXPECT_EQ(check.text("SELECT count(*) FROM T"), std::to_string(kCommits));
}

}  // namespace
}  // namespace trelvo::db::test
