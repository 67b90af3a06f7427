/*
 * Hands out sequence numbers from a separate SQLite file, reserving them in blocks so that most
 * draws need no disk write. A draw takes the next value of the block in memory, and when the block
 * is spent, reserve moves the stored last value forward in a committed transaction. Stores opened
 * on the same file within a process share one cache and its mutex, while other processes reserve
 * blocks of their own. Values left in a block when its cache goes away are skipped.
 */
#include "erp/sequences.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/text.h"
#include "db/sqlite/sqlite_connection.h"

namespace trelvo::erp {

namespace {

// Long enough for any burst of concurrent draws; each holds the lock for one
// UPDATE only.
constexpr int kSequenceBusyTimeoutMs = 30000;

constexpr std::string_view kCreateTable =
    "CREATE TABLE SEQUENCIA ("
    " NOME VARCHAR2(128) NOT NULL PRIMARY KEY,"
    " ULTIMO_VALOR NUMBER(18) NOT NULL,"
    " INCREMENTO NUMBER(18) NOT NULL DEFAULT 1)";

}  // namespace

// The blocks reserved from one sequence file, shared by its stores.
struct SequenceCache {
  // A block is spent once next has passed last, and the following draw then replaces it.
  struct Block {
    std::int64_t next = 0;  // next value to hand out
    std::int64_t last = 0;  // last value of the block
    std::int64_t increment = 1;
  };
  std::mutex mutex;
  std::map<std::string, Block> blocks;
};

namespace {

// Keyed by canonical path, so two spellings of one file share a cache. The map holds weak
// pointers, so a cache lives only as long as some store uses it.
std::shared_ptr<SequenceCache> cacheFor(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<SequenceCache>> caches;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) key = path;
  std::lock_guard lock(mutex);
  if (auto cache = caches[key].lock()) return cache;
  auto cache = std::make_shared<SequenceCache>();
  caches[key] = cache;
  return cache;
}

}  // namespace

std::string sequenceFilePath(const std::string& databasePath) {
  return databasePath + ".seq";
}

std::string normaliseSequenceName(std::string_view name) {
  return common::toUpperAscii(common::trim(name, common::kAsciiWhitespace));
}

std::string unknownSequenceMessage(std::string_view name) {
  return "ORA-02289: sequence does not exist: " + std::string(name);
}

void createSequenceFile(const std::string& path, const std::vector<SequenceStart>& sequences) {
  if (std::filesystem::exists(path)) throw SqlError("sequence file already exists: " + path);
  Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Syncing is off while the new file is filled and is turned back to FULL before the final
  // checkpoint moves the WAL into the main file.
  execute(db.handle(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  execute(db.handle(), kCreateTable);
  Transaction tx(db.handle());
  Statement insert(db.handle(), "INSERT INTO SEQUENCIA (NOME, ULTIMO_VALOR) VALUES (?, ?)");
  for (const auto& s : sequences) {
    insert.bind(1, normaliseSequenceName(s.name)).bind(2, s.lastValue);
    insert.run();
    insert.reset();
  }
  tx.commit();
  execute(db.handle(), "PRAGMA synchronous=FULL; PRAGMA wal_checkpoint(TRUNCATE);");
}

SequenceStore::SequenceStore(const std::string& path)
    : db_(path, db::sqlite::databaseOpenFlags()),
      queue_(db::sqlite::WriteQueue::forFile(sqlite3_db_filename(db_.handle(), "main"))),
      cache_(cacheFor(path)) {
  sqlite3_busy_timeout(db_.handle(), kSequenceBusyTimeoutMs);
  execute(db_.handle(), "PRAGMA synchronous=FULL");
}

bool SequenceStore::readOnly() const {
  return sqlite3_db_readonly(db_.handle(), "main") == 1;
}

// Returns the last value of the reserved run, not the first. From a stored 100, a count of 20 with
// increment 1 stores and returns 120.
std::int64_t SequenceStore::reserve(const std::string& key, std::int64_t count,
                                    std::int64_t& increment) {
  db::sqlite::WriteTurn turn;
  turn.take(*queue_, std::chrono::milliseconds(kSequenceBusyTimeoutMs));
  // IMMEDIATE takes the write lock up front, so the busy timeout covers the
  // whole reservation and two processes never both read the same last value.
  Transaction tx(db_.handle(), "BEGIN IMMEDIATE");
  std::int64_t last = 0;
  {
    Statement update(db_.handle(),
                     "UPDATE SEQUENCIA SET ULTIMO_VALOR = ULTIMO_VALOR + INCREMENTO * ? "
                     "WHERE NOME = ? RETURNING ULTIMO_VALOR, INCREMENTO");
    update.bind(1, count).bind(2, key);
    if (!update.step()) throw SqlError(unknownSequenceMessage(key));
    last = update.int64(0);
    increment = update.int64(1);
    update.run();
  }
  tx.commit();
  return last;
}

std::int64_t SequenceStore::next(std::string_view name) {
  const std::string key = normaliseSequenceName(name);
  // Held across reserve as well, so two threads that find the block spent do not both fetch a new
  // one.
  std::lock_guard lock(cache_->mutex);
  auto it = cache_->blocks.find(key);
  if (it == cache_->blocks.end() || it->second.next > it->second.last) {
    SequenceCache::Block block;
    block.last = reserve(key, kSequenceCache, block.increment);
    // Works back from the last value to the first: if kSequenceCache were 20, a last value of 120
    // with increment 1 would give 120 - 19 = 101.
    block.next = block.last - block.increment * (kSequenceCache - 1);
    it = cache_->blocks.insert_or_assign(key, block).first;
  }
  const std::int64_t value = it->second.next;
  it->second.next += it->second.increment;
  return value;
}

}  // namespace trelvo::erp
