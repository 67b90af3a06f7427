// The storage path of the embedded database (the file layer that gathers a
// commit's log frames, the shared sync after the turn is handed on, the
// checkpointer) under a disk that fails: the n-th write, sync or lock
// fails, for n = 0, 1, 2, ... until the work runs through without meeting
// the failure. After each, and a reopen, every write that was acknowledged
// is in the file and intact, the file passes SQLite's integrity check, no
// writer's turn is left held, and a failed sync or write on the caller's
// path reaches the caller as an error.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

#include "db/connection.h"
#include "db/query.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/sqlite/wal_checkpointer.h"
#include "db/sqlite/write_turn.h"
#include "db_fixture.h"
#include "fault_layer.h"

namespace trelvo::db::test {
namespace {

// What the file must hold: a note per id, or no row (nullopt). An id whose
// write failed is not known and left out.
using Expected = std::map<std::int64_t, std::optional<std::string>>;

struct Outcome {
  Expected expected;
  int failures = 0;
};

// The work: transactions and auto-commit writes, one rolled back, a note
// of several pages, and enough commits for the checkpointer to run. A
// failure is counted, its rows become unknown, and the work goes on, on a
// new connection when the failed one is not kept (as the pool does).
class Work {
 public:
  explicit Work(const std::string& file) : settings_(settingsFor(Driver::Sqlite, file)) {}

  Outcome run() {
    const std::string big(20000, 'n');
    step({1, 2}, [&](Connection& c) {
      Transaction tx(c);
      insert(c, 1, "one");
      insert(c, 2, "two");
      tx.commit();
      outcome_.expected[1] = "one";
      outcome_.expected[2] = "two";
    });
    step({3}, [&](Connection& c) {
      insert(c, 3, big);
      outcome_.expected[3] = big;
    });
    step({}, [&](Connection& c) {
      Transaction tx(c);
      insert(c, 4, "rolled back");
      update(c, 1, "changed");
      tx.rollback();
      outcome_.expected.emplace(4, std::nullopt);
    });
    step({2, 5}, [&](Connection& c) {
      Transaction tx(c);
      const bool updated = update(c, 2, "two again");
      insert(c, 5, "five");
      tx.commit();
      if (updated) outcome_.expected[2] = "two again";
      outcome_.expected[5] = "five";
    });
    step({3}, [&](Connection& c) {
      Query(c, "DELETE FROM ITEM WHERE ID = 3").execute();
      outcome_.expected[3] = std::nullopt;
    });
    for (std::int64_t id = 10; id < 16; ++id) {
      step({id}, [&](Connection& c) {
        insert(c, id, "row " + std::to_string(id));
        outcome_.expected[id] = "row " + std::to_string(id);
      });
    }
    return outcome_;
  }
  // Closing writes what a connection kept (a last checkpoint) where no
  // error can be given back: done once the disk works again.
  void close() { connection_.reset(); }

 private:
  static void insert(Connection& c, std::int64_t id, const std::string& notes) {
    Query q(c, "INSERT INTO ITEM (ID, CODE, NOTES) VALUES (:ID, :CODE, :NOTES)");
    q.bind("ID", id).bind("CODE", "C" + std::to_string(id)).bind("NOTES", notes);
    q.execute();
  }
  static bool update(Connection& c, std::int64_t id, const std::string& notes) {
    Query q(c, "UPDATE ITEM SET NOTES = :NOTES WHERE ID = :ID");
    q.bind("ID", id).bind("NOTES", notes);
    return q.execute() == 1;
  }

  template <typename Op>
  void step(std::initializer_list<std::int64_t> ids, Op op) {
    try {
      if (!connection_ || !connection_->isAlive()) connection_ = openConnection(settings_);
      op(*connection_);
    } catch (const std::exception&) {
      ++outcome_.failures;
      for (std::int64_t id : ids) outcome_.expected.erase(id);
      if (connection_ && connection_->inTransaction()) connection_->markBroken();
    }
  }

  ConnectionSettings settings_;
  std::unique_ptr<Connection> connection_;
  Outcome outcome_;
};

std::string text(Connection& c, const std::string& sql) {
  Query q(c, sql);
  q.open();
  return q.isEmpty() ? std::string("(none)") : q.field(0).asText();
}

struct FaultCase {
  const char* name;
  FaultKind kind;
};

class StorageFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { sqlite::WalCheckpointer::setFrames(8); }
  void TearDown() override {
    FaultLayer::disarm();
    sqlite::setFileLayerBelow(nullptr);
    sqlite::WalCheckpointer::setFrames(sqlite::WalCheckpointer::kFrames);
  }
};

TEST_P(StorageFaults, AcknowledgedWritesSurviveAndFailuresReachTheCaller) {
  constexpr int kMostRounds = 2000;
  int injected = 0;
  bool ranThrough = false;
  for (int n = 0; n < kMostRounds && !ranThrough; ++n) {
    TempDir dir;
    const std::string file = dir.file("faults.db");
    createDatabase(file, kItemSchema);
    sqlite::setFileLayerBelow(FaultLayer::name());
    FaultLayer::arm(GetParam().kind, n);
    Work work(file);
    const Outcome outcome = work.run();
    FaultLayer::disarm();
    work.close();
    sqlite::setFileLayerBelow(nullptr);
    const bool hit = FaultLayer::injected();
    ranThrough = !hit;
    if (hit) ++injected;
    SCOPED_TRACE("failure " + std::to_string(n) + (hit ? "" : " not met"));
    if (!hit) {
      EXPECT_EQ(outcome.failures, 0);
    } else if (GetParam().kind != FaultKind::Lock &&
               FaultLayer::injectedOn() == std::this_thread::get_id()) {
      EXPECT_GT(outcome.failures, 0) << "a failed write or sync was reported as success";
    }
    EXPECT_EQ(sqlite::WriteQueue::forFile(file)->queued(), 0u) << "a writer's turn is left held";

    std::unique_ptr<Connection> reopened = openConnection(settingsFor(Driver::Sqlite, file));
    EXPECT_EQ(text(*reopened, "PRAGMA integrity_check"), "ok");
    for (const auto& [id, notes] : outcome.expected) {
      EXPECT_EQ(text(*reopened, "SELECT NOTES FROM ITEM WHERE ID = " + std::to_string(id)),
                notes.value_or("(none)"))
          << "item " << id;
    }
  }
  EXPECT_TRUE(ranThrough) << "the work never ran through";
  EXPECT_GT(injected, 0);
  RecordProperty("injected_failures", injected);
  std::printf("%s: %d injected failures\n", GetParam().name, injected);
}

INSTANTIATE_TEST_SUITE_P(Disk, StorageFaults,
                         ::testing::Values(FaultCase{"Write", FaultKind::Write},
                                           FaultCase{"Sync", FaultKind::Sync},
                                           FaultCase{"Lock", FaultKind::Lock}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::db::test
