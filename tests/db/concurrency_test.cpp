// Concurrent writers on the embedded database wait for each other instead
// of failing with "database is locked".

#include <gtest/gtest.h>

#include <thread>

#include "db/query.h"
#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

TEST(SqliteWriters, ReadThenWriteTransactionsSerialiseWithoutLockErrors) {
  TempDir dir;
  std::string file = dir.file("busy.db");
  createDatabase(file, kItemSchema);
  // In log mode before the threads start: first connections racing to
  // switch it may be refused at once.
  openConnection(settingsFor(Driver::Sqlite, file));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto conn = openConnection(settingsFor(Driver::Sqlite, file));
        // The read decides the write: run as a write, it reads what the
        // insert will see.
        static constexpr Statement kLast{.name = "LastItem",
                                         .oracle = "SELECT COALESCE(MAX(ID), 0) AS N FROM ITEM",
                                         .sqlite = "SELECT COALESCE(MAX(ID), 0) AS N FROM ITEM",
                                         .writes = true};
        Query last(*conn, kLast);
        Query add(*conn, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, :CODE)");
        for (int i = 0; i < kPerThread; ++i) {
          // Reads first, writes after: a transaction that upgraded its
          // snapshot would fail here when another writer got in between.
          Transaction tx(*conn);
          last.reopen();
          std::int64_t next = last.fieldByName("N").asInt64() + 1;
          add.bind("ID", next).bind("CODE", std::string("T").append(std::to_string(next)));
          add.execute();
          tx.commit();
        }
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(t)] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto conn = openConnection(settingsFor(Driver::Sqlite, file));
  Query count(*conn, "SELECT COUNT(*) AS N, MAX(ID) AS M FROM ITEM");
  count.open();
  EXPECT_EQ(count.fieldByName("N").asInt(), kThreads * kPerThread);
  EXPECT_EQ(count.fieldByName("M").asInt(), kThreads * kPerThread);
}

}  // namespace
}  // namespace trelvo::db::test
