// Statements per second through the db layer against the same statements
// through the raw SQLite C API: a prepared insert and a select by key, on a
// file database in /tmp with WAL and synchronous=FULL. Prints a table with
// the ratio (db layer / raw; the goal is at least 0.8). Rounds alternate
// the sides; the best round of each side counts.
//
//   bench_db [rows]     (default 20000)

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "db/connect.h"
#include "db/query.h"

namespace {

using trelvo::db::Query;
using Clock = std::chrono::steady_clock;

// NUMBER(9) PRIMARY KEY is no alias of the rowid in SQLite (only INTEGER PRIMARY KEY is), so an
// insert also updates a unique index and a select by ID goes through that index to the row.
constexpr const char* kSchema =
    "CREATE TABLE ITEM (ID NUMBER(9) PRIMARY KEY, CODE VARCHAR2(20) NOT NULL, "
    "NAME VARCHAR2(60), PRICE NUMBER(15,2));";
constexpr int kAutoCommitInserts = 200;
constexpr int kRounds = 5;

// Takes the success codes of exec and prepare (OK) as well as of step (DONE, ROW). `db` must be
// the connection that made the call, since the message is read from it.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Creates the file and its table, then closes its own connection, so that each side opens the file
// with its own settings and pays for its own setup outside the timing.
std::string freshDatabase(const std::string& dir, const char* name) {
  std::string file = dir + "/" + name;
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        db);
  check(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return file;
}

// User and system time of the whole process, over all its threads.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time for the loops that do not wait for the disk (the machine is
// shared, and wall time there mostly measures the neighbours); wall time
// for the auto-commit inserts, which wait for an fsync each.
double perSecond(int count, const std::function<void()>& body, bool wall = false) {
  auto start = Clock::now();
  double cpuStart = cpuSeconds();
  body();
  std::chrono::duration<double> took = Clock::now() - start;
  double seconds = wall ? took.count() : cpuSeconds() - cpuStart;
  return count / seconds;
}

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;

  explicit Raw(const std::string& file) {
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    sqlite3_busy_timeout(db, 30000);
    // WAL mode stays with the file, while the other two settings last only for this connection.
    // With synchronous=FULL a commit syncs the WAL, which is the wait the auto-commit row
    // measures.
    check(
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON",
                     nullptr, nullptr, nullptr),
        db);
    check(sqlite3_prepare_v2(db, "INSERT INTO ITEM (ID, CODE, NAME, PRICE) VALUES (?, ?, ?, ?)", -1,
                             &insert, nullptr),
          db);
    check(sqlite3_prepare_v2(db, "SELECT ID, CODE, NAME, PRICE FROM ITEM WHERE ID = ?", -1, &select,
                             nullptr),
          db);
  }
  ~Raw() {
    // Statements go before the connection: sqlite3_close refuses to close while prepared
    // statements remain.
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  void add(int id) {
    std::string code = std::string("C").append(std::to_string(id));
    sqlite3_bind_int64(insert, 1, id);
    // TRANSIENT makes SQLite copy the text, because `code` dies with this call while the binding
    // outlives it. The literal below lives as long as the program and needs no copy.
    sqlite3_bind_text(insert, 2, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "a product name", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, id * 0.25);
    check(sqlite3_step(insert), db);
    // Without the reset, the binds of the next call would be refused on a statement that has
    // already been stepped.
    sqlite3_reset(insert);
  }
  double find(int id) {
    sqlite3_bind_int64(select, 1, id);
    double sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string code(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
      // Every column goes into the sum, so both sides must really read them. For id 4: 4 + 1.00 +
      // 2 ("C4") + 14 (the name) = 21.
      sum += static_cast<double>(sqlite3_column_int64(select, 0)) +
             sqlite3_column_double(select, 3) + static_cast<double>(code.size() + name.size());
    }
    sqlite3_reset(select);
    return sum;
  }
};

struct Layer {
  // Declared before the queries so that it is destroyed after them; they are built on this
  // connection.
  std::unique_ptr<trelvo::db::Connection> conn;
  std::unique_ptr<Query> insert, select;

  explicit Layer(const std::string& file) {
    trelvo::db::ConnectionSettings s;
    s.database = file;
    conn = trelvo::db::openConnection(s);
    insert = std::make_unique<Query>(
        *conn, "INSERT INTO ITEM (ID, CODE, NAME, PRICE) VALUES (:ID, :CODE, :NAME, :PRICE)");
    select =
        std::make_unique<Query>(*conn, "SELECT ID, CODE, NAME, PRICE FROM ITEM WHERE ID = :ID");
  }
  void add(int id) {
    insert->bind("ID", std::int64_t{id})
        .bind("CODE", std::string("C").append(std::to_string(id)))
        .bind("NAME", std::string("a product name"))
        .bind("PRICE", id * 0.25);
    insert->execute();
  }
  double find(int id) {
    // The query object is reused for each key: the previous result is closed before the new key is
    // bound and the query opened again.
    select->close();
    select->bind("ID", std::int64_t{id});
    select->open();
    double sum = 0;
    for (; !select->eof(); select->next()) {
      std::string code = select->fieldByName("CODE").asText();
      std::string name = select->fieldByName("NAME").asText();
      // Must stay the same formula as in Raw::find, or the checksums compared in main differ.
      sum += static_cast<double>(select->fieldByName("ID").asInt64()) +
             select->fieldByName("PRICE").asDouble() +
             static_cast<double>(code.size() + name.size());
    }
    return sum;
  }
};

// Needs an empty ITEM table, and the steps in this order: the batches store IDs 0 to rows-1, the
// auto-commit inserts continue from `rows`, and the lookups expect their keys among the first.
// `checksum` is added to, not reset, so it grows over the rounds.
template <typename Side>
void run(Side& side, int rows, const std::vector<int>& keys, double out[3], double& checksum) {
  out[0] = perSecond(rows, [&] {
    // With 2500 rows the batches are 0-999, 1000-1999 and 2000-2499; std::min cuts the last one
    // short.
    for (int batch = 0; batch < rows; batch += 1000) {
      side.conn_exec("BEGIN IMMEDIATE");
      for (int id = batch; id < std::min(rows, batch + 1000); ++id) side.add(id);
      side.conn_exec("COMMIT");
    }
  });
  out[1] = perSecond(
      kAutoCommitInserts,
      [&] {
        // No transaction is open here, so each insert commits by itself.
        for (int i = 0; i < kAutoCommitInserts; ++i) side.add(rows + i);
      },
      true);
  out[2] = perSecond(static_cast<int>(keys.size()), [&] {
    for (int k : keys) checksum += side.find(k);
  });
}

struct RawSide : Raw {
  using Raw::Raw;
  void conn_exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
};

struct LayerSide : Layer {
  using Layer::Layer;
  void conn_exec(const char* sql) { conn->executeDirect(sql); }
};

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Also catches an argument that is not a number, which atoi turns into 0.
  if (rows < 1000) rows = 1000;
  // A writable array, because mkdtemp replaces the X's in place with the name it chose.
  char pattern[] = "/tmp/trelvo-bench-db-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;

  // Two lookups per row on average, drawn with repeats. The fixed seed and the shared vector give
  // both sides the same keys in the same order.
  std::vector<int> keys(static_cast<std::size_t>(rows) * 2);
  std::mt19937 gen(42);
  std::uniform_int_distribution<int> pick(0, rows - 1);
  for (int& k : keys) k = pick(gen);

  // The machine is shared: rounds alternate the two sides and the best
  // round of each side counts.
  double raw[3] = {0, 0, 0}, layer[3] = {0, 0, 0}, rawSum = 0, layerSum = 0;
  for (int round = 0; round < kRounds; ++round) {
    double r[3], l[3];
    // Alternate which side goes first so neither always meets a warmer disk.
    auto runRaw = [&] {
      // The round number gives a new file each time, and `side` closes its connection when the
      // lambda returns, before the other side starts.
      RawSide side(freshDatabase(dir, ("raw" + std::to_string(round) + ".db").c_str()));
      run(side, rows, keys, r, rawSum);
    };
    auto runLayer = [&] {
      LayerSide side(freshDatabase(dir, ("layer" + std::to_string(round) + ".db").c_str()));
      run(side, rows, keys, l, layerSum);
    };
    if (round % 2 == 0) {
      runRaw();
      runLayer();
    } else {
      runLayer();
      runRaw();
    }
    for (int i = 0; i < 3; ++i) {
      // The best is kept per statement, so the three figures of a side may come from different
      // rounds.
      raw[i] = std::max(raw[i], r[i]);
      layer[i] = std::max(layer[i], l[i]);
    }
  }
  std::filesystem::remove_all(dir);
  // Exact comparison of doubles works here: every term is a multiple of 0.25, which a double holds
  // without rounding at these sizes.
  if (rawSum != layerSum) {
    std::fprintf(stderr, "results differ: %f vs %f\n", rawSum, layerSum);
    return 1;
  }

  const char* names[3] = {"insert, 1000 per transaction", "insert, auto-commit (fsync each)",
                          "select by key"};
  std::printf("%-34s %14s %14s %8s\n", "statement (per second)", "raw sqlite", "db layer", "ratio");
  for (int i = 0; i < 3; ++i) {
    std::printf("%-34s %14.0f %14.0f %8.2f\n", names[i], raw[i], layer[i], layer[i] / raw[i]);
  }
  return 0;
}
