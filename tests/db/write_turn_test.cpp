// Fair turns for writers of one database file: first come, first served;
// a writer that waits too long leaves the queue; auto-commit writes hold
// the turn for one statement, transactions until they end, and a deferred
// transaction only from its first write. A write returns once the log is
// synced up to it; the sync runs after the turn is handed on and is shared
// by the writers of the moment.

#include "db/sqlite/write_turn.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/sqlite/wal_checkpointer.h"
#include "db/sqlite/wal_sync.h"
#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

using namespace std::chrono_literals;
using sqlite::WriteQueue;

void waitUntilQueued(const WriteQueue& queue, std::size_t n) {
  while (queue.queued() < n) std::this_thread::yield();
}

TEST(WriteQueue, TurnsGoInTheOrderOfArrival) {
  WriteQueue queue;
  const auto first = queue.enter(1s);
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> writers;
  for (int i = 0; i < 5; ++i) {
    writers.emplace_back([&, i] {
      const auto mine = queue.enter(1h);
      {
        std::lock_guard lock(orderMutex);
        order.push_back(i);
      }
      queue.leave(mine);
    });
    waitUntilQueued(queue, static_cast<std::size_t>(i) + 2);  // i is in line before i + 1 comes
  }
  queue.leave(first);
  for (auto& t : writers) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(queue.queued(), 0u);
}

TEST(WriteQueue, AWriterThatWaitsTooLongLeavesTheQueue) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  WriteQueue queue;
  const auto first = queue.enter(1s);
  auto late = std::async(std::launch::async, [&]() -> std::string {
    try {
      queue.enter(30s);
      return "(turn)";
    } catch (const DatabaseError& e) {
      return e.what();
    }
  });
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance(30s);
  EXPECT_EQ(late.get(), "database is locked");
  EXPECT_EQ(queue.queued(), 1u);
  queue.leave(first);
  queue.leave(queue.enter(1s));  // the queue still works
}

class WriteTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("turns.db");
    createDatabase(file_, kItemSchema);
    settings_ = settingsFor(Driver::Sqlite, file_);
    first_ = openConnection(settings_);
    second_ = openConnection(settings_);
    queue_ = sqlite::WriteQueue::forFile(
        sqlite3_db_filename(dynamic_cast<sqlite::SqliteConnection&>(*first_).handle(), "main"));
  }

  int items() {
    Query q(*first_, "SELECT COUNT(*) AS N FROM ITEM");
    q.open();
    return q.fieldByName("N").asInt();
  }

  // An auto-commit insert on the second connection, started once it waits
  // in the queue behind the turn the first connection holds.
  std::future<std::int64_t> queuedWrite(int id, const std::string& code) {
    auto write = std::async(std::launch::async, [this, id, code] {
      Query insert(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, :CODE)");
      insert.bind("ID", std::int64_t{id});
      insert.bind("CODE", code);
      return insert.execute();
    });
    waitUntilQueued(*queue_, 2);
    return write;
  }

  // The first of an order's two transactions on the first connection (it
  // writes the row of ID 1), and the second (the row of ID 2).
  void writeOneAndContinue(Transaction& tx) {
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
    tx.commitAndContinue();
  }
  void writeTwoAndCommit(Transaction& tx) {
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')").execute();
    tx.commit();
  }

  TempDir dir_;
  std::string file_;
  ConnectionSettings settings_;
  std::unique_ptr<Connection> first_;
  std::unique_ptr<Connection> second_;
  std::shared_ptr<WriteQueue> queue_;
};

TEST_F(WriteTurns, AnAutoCommitWriteWaitsForTheTransactionAheadOfIt) {
  Transaction tx(*first_);
  first_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  auto write = queuedWrite(2, "B");
  tx.commit();
  EXPECT_EQ(write.get(), 1);
  EXPECT_EQ(queue_->queued(), 0u);
  EXPECT_EQ(items(), 2);
}

TEST_F(WriteTurns, ATransactionThatOnlyReadsLetsAWriterOfTheSameThreadIn) {
  // As an intake that reads in its transaction while the gateway connector
  // writes its log on its own auto-commit connection in the same thread.
  Transaction tx(*first_);
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute(), 1);
  EXPECT_EQ(queue_->queued(), 0u);
  tx.rollback();
  EXPECT_EQ(items(), 1);
}

TEST_F(WriteTurns, ATransactionHoldsTheTurnFromItsFirstWriteToItsEnd) {
  Transaction tx(*first_);
  EXPECT_EQ(queue_->queued(), 0u);
  Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
  EXPECT_EQ(queue_->queued(), 1u);
  auto write = queuedWrite(2, "B");
  Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (3, 'C')").execute();
  tx.commit();
  EXPECT_EQ(write.get(), 1);
  EXPECT_EQ(items(), 3);
}

TEST_F(WriteTurns, AFailedWriteGivesItsTurnBack) {
  Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
  EXPECT_THROW(Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute(),
               DatabaseError);
  EXPECT_EQ(queue_->queued(), 0u);
  EXPECT_EQ(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')").execute(), 1);
}

// Many writers of one file, each in short transactions: none fails with
// "database is locked", and every write lands.
TEST_F(WriteTurns, ManyWritersAllGetThrough) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::unique_ptr<Connection> c = openConnection(settings_);
      for (int i = 0; i < kEach; ++i) {
        try {
          Transaction tx(*c);
          Query insert(*c, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, 'C' || :ID)");
          insert.bind("ID", std::int64_t{t * 1000 + i});
          insert.execute();
          tx.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(items(), kThreads * kEach);
}

// The items' ids by id, or by "rowid": in the order they were written.
std::vector<std::int64_t> ids(Connection& c, const std::string& order = "ID") {
  Query q(c, "SELECT ID FROM ITEM ORDER BY " + order);
  q.open();
  std::vector<std::int64_t> out;
  for (q.first(); !q.eof(); q.next()) out.push_back(q.field(0).asInt64());
  return out;
}

// An intake reads (lookups, credit figures) before it writes: the reads
// wait for no writer, and the first write goes on the latest data, also
// when another connection committed after the reads began.
TEST_F(WriteTurns, ATransactionReadsBesideWritersAndWritesOnTheLatestData) {
  Transaction tx(*first_);
  EXPECT_EQ(ids(*first_), std::vector<std::int64_t>{});
  EXPECT_EQ(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute(), 1);
  EXPECT_EQ(queue_->queued(), 0u);
  EXPECT_EQ(
      Query(*first_, "INSERT INTO ITEM (ID, CODE) SELECT MAX(ID) + 1, 'B' FROM ITEM").execute(), 1);
  EXPECT_EQ(queue_->queued(), 1u);
  auto write = queuedWrite(3, "C");
  tx.commit();
  EXPECT_EQ(write.get(), 1);
  EXPECT_EQ(ids(*second_), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(WriteTurns, ATransactionThatOnlyReadsNeverTakesTheTurn) {
  {
    Transaction tx(*first_);
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(queue_->queued(), 0u);
    tx.commit();
  }
  {
    Transaction tx(*first_);
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
    tx.rollback();
  }
  EXPECT_EQ(queue_->queued(), 0u);
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')").execute(), 1);
}

// A check before an insert (is this code stored yet?) is a statement run
// as a write: it reads what the insert will see, and holds the turn.
TEST_F(WriteTurns, AReadRunAsAWriteIsCurrentAndHoldsTheTurn) {
  static constexpr Statement kCount{.name = "CountItems",
                                    .oracle = "SELECT COUNT(*) AS N FROM ITEM",
                                    .sqlite = "SELECT COUNT(*) AS N FROM ITEM",
                                    .writes = true};
  Transaction tx(*first_);
  EXPECT_EQ(items(), 0);
  Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
  EXPECT_EQ(items(), 0);  // still the snapshot the reads began on
  Query check(*first_, kCount);
  check.open();
  EXPECT_EQ(check.fieldByName("N").asInt(), 1);
  auto write = queuedWrite(2, "B");
  EXPECT_EQ(items(), 1);
  tx.commit();
  EXPECT_EQ(write.get(), 1);
}

// A check before an insert read again where it may be stale: it then
// sees what the insert will, and holds the turn; once current, it is not
// read again.
TEST_F(WriteTurns, ACheckReadAgainForAWriteIsCurrent) {
  Transaction tx(*first_);
  Query check(*first_, "SELECT COUNT(*) AS N FROM ITEM");
  check.open();
  EXPECT_EQ(check.fieldByName("N").asInt(), 0);
  Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
  EXPECT_TRUE(check.reopenForWrite());
  EXPECT_EQ(check.fieldByName("N").asInt(), 1);
  EXPECT_FALSE(check.reopenForWrite());
  auto write = queuedWrite(2, "B");
  tx.commit();
  EXPECT_EQ(write.get(), 1);
}

// An order's closing update follows its first commit at once: the
// connection that committed comes back right behind the turn being served,
// ahead of writers that queued meanwhile, and no longer once the pool has
// it back.
TEST_F(WriteTurns, AConnectionThatCommittedComesBackAheadOfTheQueue) {
  std::unique_ptr<Connection> third = openConnection(settings_);
  auto insertOn = [](Connection& c, int id) {
    return std::async(std::launch::async, [&c, id] {
      Transaction tx(c);
      Query insert(c, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, 'C' || :ID)");
      insert.bind("ID", std::int64_t{id});
      insert.execute();
      tx.commit();
    });
  };
  {
    Transaction tx(*first_);
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
    tx.commit();
  }
  std::optional<Transaction> holder;
  holder.emplace(*third);
  Query(*third, "INSERT INTO ITEM (ID, CODE) VALUES (10, 'H')").execute();
  auto late = queuedWrite(3, "C");
  auto back = insertOn(*first_, 2);
  waitUntilQueued(*queue_, 3);
  holder->commit();
  back.get();
  EXPECT_EQ(late.get(), 1);
  EXPECT_EQ(ids(*second_, "rowid"), (std::vector<std::int64_t>{1, 10, 2, 3}));

  // Given back to the pool: the next borrower queues at the end.
  first_->endOfUse();
  holder.emplace(*third);
  Query(*third, "INSERT INTO ITEM (ID, CODE) VALUES (11, 'I')").execute();
  auto first = queuedWrite(4, "D");
  auto second = insertOn(*first_, 5);
  waitUntilQueued(*queue_, 3);
  holder->commit();
  EXPECT_EQ(first.get(), 1);
  second.get();
  EXPECT_EQ(ids(*second_, "rowid"), (std::vector<std::int64_t>{1, 10, 2, 3, 11, 4, 5}));
  EXPECT_EQ(queue_->queued(), 0u);
}

// An order's closing update follows its first commit at once: the turn
// kept between the two transactions serves it before a writer that queued
// meanwhile; a holder that does not come back within the grace loses the
// turn to the next writer, and one of its own thread takes it at once (the
// checkout's connection while the order calls the gateway).
TEST_F(WriteTurns, ATurnKeptBetweenTwoTransactionsServesTheNextWriteFirst) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  Transaction tx(*first_);
  writeOneAndContinue(tx);
  auto write = queuedWrite(3, "C");
  while (clock.waiters() == 0) std::this_thread::yield();
  writeTwoAndCommit(tx);
  EXPECT_EQ(write.get(), 1);
  EXPECT_EQ(ids(*second_, "rowid"), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(WriteTurns, ATurnKeptTooLongGoesToTheNextWriter) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  Transaction tx(*first_);
  writeOneAndContinue(tx);
  auto write = queuedWrite(3, "C");
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance(sqlite::WriteQueue::kLingerGrace);
  EXPECT_EQ(write.get(), 1);
  writeTwoAndCommit(tx);
  EXPECT_EQ(ids(*second_, "rowid"), (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ(queue_->queued(), 0u);
}

TEST_F(WriteTurns, AWriterOfTheHoldersThreadTakesAKeptTurnAtOnce) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  Transaction tx(*first_);
  writeOneAndContinue(tx);
  EXPECT_EQ(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (3, 'C')").execute(), 1);
  writeTwoAndCommit(tx);
  EXPECT_EQ(ids(*second_, "rowid"), (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ(queue_->queued(), 0u);
}

// Under steady load some reader is always inside the log, so SQLite's own
// checkpoint never starts it again and it grows without end (to some 75 MB
// in this test). The log here stays within a few times its threshold while
// some 18000 pages are written past readers that overlap all the time.
TEST_F(WriteTurns, TheLogStartsAgainUnderOverlappingReaders) {
  constexpr int kFrames = 100;
  sqlite::WalCheckpointer::setFrames(kFrames);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread readers([&] {
    sqlite3* r[2] = {nullptr, nullptr};
    for (auto*& h : r) sqlite3_open_v2(file_.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    const char* kRead = "BEGIN; SELECT COUNT(*) FROM ITEM;";
    int current = 0;
    sqlite3_exec(r[current], kRead, nullptr, nullptr, nullptr);
    while (!stop) {
      const int next = 1 - current;
      sqlite3_exec(r[next], kRead, nullptr, nullptr, nullptr);
      sqlite3_exec(r[current], "COMMIT", nullptr, nullptr, nullptr);
      current = next;
      ++reads;
      std::this_thread::sleep_for(1ms);
    }
    sqlite3_exec(r[current], "COMMIT", nullptr, nullptr, nullptr);
    for (auto* h : r) sqlite3_close_v2(h);
  });
  while (reads < 2) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i) {
    Query insert(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, HEX(RANDOMBLOB(3000)))");
    insert.bind("ID", std::int64_t{i});
    insert.execute();
  }
  stop = true;
  readers.join();
  sqlite::WalCheckpointer::setFrames(sqlite::WalCheckpointer::kFrames);
  EXPECT_EQ(items(), 2000);
  const auto wal = std::filesystem::file_size(file_ + "-wal");
  EXPECT_LT(wal, 40u * kFrames * 4096) << "the log was never started again";
}

// Every sync of the process goes through the hook while one of these lives.
class SyncHook {
 public:
  explicit SyncHook(sqlite::WalSync::Hook hook) { sqlite::WalSync::setHook(std::move(hook)); }
  ~SyncHook() { sqlite::WalSync::setHook({}); }
};

bool ready(const std::future<std::int64_t>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

// Polls `condition` for up to 10 s.
template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The disk is slow: the first sync hangs until the test lets it go. The
// write it covers does not return meanwhile, but the next writer gets the
// turn, commits (readers see both rows) and waits for its own sync.
TEST_F(WriteTurns, AWriteReturnsOnlyOnceSyncedAndTheSyncHoldsNoWriterBack) {
  std::promise<void> letGo;
  std::shared_future<void> gate = letGo.get_future().share();
  std::atomic<int> syncs{0};
  SyncHook hook([&](const std::function<int()>& sync) {
    if (syncs++ == 0) gate.wait();
    return sync();
  });
  auto first = std::async(std::launch::async, [this] {
    return Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
  });
  EXPECT_TRUE(eventually([&] { return syncs > 0; }));
  auto second = std::async(std::launch::async, [this] {
    return Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')").execute();
  });
  std::unique_ptr<Connection> reader = openConnection(settings_);
  const bool bothCommitted = eventually([&] { return ids(*reader).size() == 2; });
  EXPECT_TRUE(bothCommitted) << "the second writer waited for the first one's sync";
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(second));
  // The second writer hands the turn on just after readers see its row; a
  // turn held through the sync would stay held until the sync is let go.
  EXPECT_TRUE(eventually([&] { return queue_->queued() == 0u; }))
      << "a writer held its turn through the sync";
  letGo.set_value();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 1);
  EXPECT_LE(syncs, 2);
  // Reads and a rolled-back write sync nothing.
  const int before = syncs;
  EXPECT_EQ(ids(*reader).size(), 2u);
  {
    Transaction tx(*first_);
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (3, 'C')").execute();
    tx.rollback();
  }
  EXPECT_EQ(syncs, before);
}

// Writers that commit while a sync runs share the next one: with a disk
// that takes 2 ms per sync, 8 writers make far fewer syncs than commits.
TEST_F(WriteTurns, WritersOfTheMomentShareOneSync) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> syncs{0};
  SyncHook hook([&](const std::function<int()>& sync) {
    ++syncs;
    std::this_thread::sleep_for(2ms);
    return sync();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::unique_ptr<Connection> c = openConnection(settings_);
      for (int i = 0; i < kEach; ++i) {
        Transaction tx(*c);
        Query insert(*c, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, 'C' || :ID)");
        insert.bind("ID", std::int64_t{t * 1000 + i});
        insert.execute();
        tx.commit();
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(items(), kThreads * kEach);
  EXPECT_LT(syncs, kThreads * kEach / 2);
}

// An order's two transactions: the first commit is visible at once and
// made durable with the second, by one sync, also when the second rolls
// back.
TEST_F(WriteTurns, ATransactionThatContinuesSyncsOnceWithTheNext) {
  std::atomic<int> syncs{0};
  SyncHook hook([&](const std::function<int()>& sync) {
    ++syncs;
    return sync();
  });
  for (const bool second : {true, false}) {
    const int before = syncs;
    Transaction tx(*first_);
    Query insert(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, 'C' || :ID)");
    insert.bind("ID", std::int64_t{second ? 1 : 3});
    insert.execute();
    tx.commitAndContinue();
    EXPECT_EQ(syncs, before);
    EXPECT_EQ(ids(*second_).back(), second ? 1 : 3);
    insert.bind("ID", std::int64_t{second ? 2 : 4});
    insert.execute();
    if (second) {
      tx.commit();
    } else {
      tx.rollback();
    }
    EXPECT_EQ(syncs, before + 1);
  }
  EXPECT_EQ(ids(*second_), (std::vector<std::int64_t>{1, 2, 3}));
}

// A sync that fails fails the write that waited for it (its row may be in
// the log, but the caller must not count on it) and the connection is not
// kept; the next connection writes again once the disk recovers.
TEST_F(WriteTurns, AFailedSyncFailsTheWriteAndDropsTheConnection) {
  {
    SyncHook hook([](const std::function<int()>&) { return SQLITE_IOERR_FSYNC; });
    Transaction tx(*first_);
    Query(*first_, "INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')").execute();
    EXPECT_THROW(tx.commit(), DatabaseError);
    EXPECT_FALSE(first_->isAlive());
    EXPECT_THROW(Query(*second_, "INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')").execute(),
                 DatabaseError);
  }
  EXPECT_EQ(queue_->queued(), 0u);
  std::unique_ptr<Connection> fresh = openConnection(settings_);
  EXPECT_EQ(Query(*fresh, "INSERT INTO ITEM (ID, CODE) VALUES (3, 'C')").execute(), 1);
}

}  // namespace
}  // namespace trelvo::db::test
