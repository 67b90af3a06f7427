#pragma once
// The disk's own limit for the benches that compare with it: durable
// single-row commits one after another on a WAL database in a given folder
// (synchronous=FULL: each waits for its own sync).

#include <sqlite3.h>

#include <chrono>
#include <filesystem>

namespace trelvo::bench {

inline double durableCommitRate(const std::filesystem::path& dir, double seconds) {
  using Clock = std::chrono::steady_clock;
  sqlite3* db = nullptr;
  sqlite3_open((dir / "commits.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE T (X)", nullptr,
               nullptr, nullptr);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long done = 0;
  for (; Clock::now() < end; ++done) {
    sqlite3_exec(db, "BEGIN; INSERT INTO T VALUES (1); COMMIT", nullptr, nullptr, nullptr);
  }
  const double rate = done / std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_close(db);
  return rate;
}

}  // namespace trelvo::bench
