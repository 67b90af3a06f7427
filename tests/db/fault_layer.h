#pragma once
// A file layer for SQLite over the system's own that fails one operation
// on purpose: armed with a kind and n, the n-th operation of that kind
// from then on (counting from 0) fails as the disk would, once. Writes
// (and truncations) fail with SQLITE_IOERR_WRITE, syncs with
// SQLITE_IOERR_FSYNC, lock acquisitions (file locks and the log's
// shared-memory locks; never a release) with SQLITE_IOERR_LOCK, and the
// operation does not reach the file.

#include <thread>

namespace trelvo::db::test {

enum class FaultKind { Write, Sync, Lock };

class FaultLayer {
 public:
  // The layer's name for sqlite3_open_v2 (registered on the first call).
  static const char* name();
  static void arm(FaultKind kind, int n);
  static void disarm();
  // Whether the armed failure happened, and on which thread.
  static bool injected();
  static std::thread::id injectedOn();
};

}  // namespace trelvo::db::test
