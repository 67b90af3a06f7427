#pragma once
// Sequences of the embedded ERP. They live in a small SQLite file beside the
// database (<database>.seq) and are reserved in its own short transaction
// on a connection of its own, so a value is never handed out twice (also
// when the caller's transaction rolls back) and drawing never waits on, or
// deadlocks with, a write transaction held on the database.
//
// As Oracle's sequence cache does, values are reserved in blocks
// (kSequenceCache) kept in the process and shared by every store of the
// same file: one durable write serves a block of draws. Values left in a
// block when the process ends are skipped, never reused.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite/write_turn.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

// "<database>.seq".
std::string sequenceFilePath(const std::string& databasePath);

// Upper case, surrounding blanks removed: "velmora_ven.sq_pedido " gives
// "VELMORA_VEN.SQ_PEDIDO".
std::string normaliseSequenceName(std::string_view name);

// Oracle's text for an unknown sequence, naming it.
std::string unknownSequenceMessage(std::string_view name);

struct SequenceStart {
  std::string name;
  std::int64_t lastValue = 0;  // the first value drawn is lastValue + 1
};

// Creates the sequence file (which must not exist) with the given sequences.
void createSequenceFile(const std::string& path, const std::vector<SequenceStart>& sequences);

// As an Oracle sequence created with CACHE 1000, a usual size for busy
// sequences: the item sequence (one value per order item) costs one
// durable write per thousand draws. With 100, those writes took some 4 % of
// an order's CPU time; a process that ends leaves at most 999 values of each
// sequence unused, which a 10-digit key does not miss.
inline constexpr std::int64_t kSequenceCache = 1000;

struct SequenceCache;

class SequenceStore {
 public:
  // Opens an existing sequence file; throws SqlError when it is missing.
  explicit SequenceStore(const std::string& path);

  // Next value of the named sequence (name as normaliseSequenceName takes
  // it); throws SqlError with unknownSequenceMessage for an unknown one.
  std::int64_t next(std::string_view name);
  // True when SQLite opened the file read-only (no write permission).
  bool readOnly() const;

 private:
  // Reserves the next `count` values; returns the last of them.
  std::int64_t reserve(const std::string& key, std::int64_t count, std::int64_t& increment);

  Database db_;
  // Drawers of the file queue in the process before taking its lock.
  std::shared_ptr<db::sqlite::WriteQueue> queue_;
  std::shared_ptr<SequenceCache> cache_;
};

}  // namespace trelvo::erp
