#include "erp/connection_state.h"

#include <mutex>
#include <unordered_map>

namespace trelvo::erp {

namespace {

// Never destroyed: connections held by other static objects may close
// after this file's statics would have gone.
std::mutex& registryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<sqlite3*, ConnectionState*>& registry() {
  static auto* r = new std::unordered_map<sqlite3*, ConnectionState*>;
  return *r;
}

}  // namespace

ConnectionState::ConnectionState(sqlite3* db) : db_(db) {
  const std::lock_guard lock(registryMutex());
  registry()[db] = this;
}

ConnectionState::~ConnectionState() {
  const std::lock_guard lock(registryMutex());
  auto it = registry().find(db_);
  if (it != registry().end() && it->second == this) registry().erase(it);
}

SequenceStore& ConnectionState::sequences() {
  // A file opened read-only stays so; it is opened anew on every use until
  // it can be written, so that a permission put right takes effect.
  if (sequences_ && sequences_->readOnly()) sequences_.reset();
  if (!sequences_) {
    const char* file = sqlite3_db_filename(db_, "main");
    if (file == nullptr || *file == '\0') {
      throw SqlError("ORA-02289: sequence does not exist (no sequence file for a memory database)");
    }
    sequences_ = std::make_unique<SequenceStore>(sequenceFilePath(file));
  }
  return *sequences_;
}

UserLocks& ConnectionState::userLocks() {
  if (!userLocks_) {
    const char* file = sqlite3_db_filename(db_, "main");
    if (file == nullptr || *file == '\0') {
      throw SqlError("ORA-20000: DBMS_LOCK: no lock file for a memory database");
    }
    userLocks_ = std::make_unique<UserLocks>(file);
  }
  return *userLocks_;
}

ConnectionState* connectionState(sqlite3* db) {
  const std::lock_guard lock(registryMutex());
  auto it = registry().find(db);
  return it == registry().end() ? nullptr : it->second;
}

}  // namespace trelvo::erp
