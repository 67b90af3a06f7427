#include "db/sqlite/log_write_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace trelvo::db::sqlite {

namespace {

constexpr char kName[] = "trelvo-log-writes";
constexpr int kFrameHeaderSize = 24;
// Beyond this the gathered appends go out before the next one: a commit of
// thousands of pages needs no buffer of its size.
constexpr sqlite3_int64 kMaxGathered = sqlite3_int64{1} << 20;
// The system's layer writes at most 128 KiB in one call.
constexpr sqlite3_int64 kMaxWrite = 120 * 1024;
// SQLite's lock of the log's single writer: the first lock of the shared
// memory (a fixed part of its file format).
constexpr int kWriteLock = 0;

// Every file of the layer; the system's own file object follows it in the
// memory SQLite gives for the file (szOsFile).
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
  // A main file and its log, opened by the same connection (either may be
  // null): the main file's shared-memory locks tell when the log's writer
  // gives up the log.
  File* other;
  unsigned char* gathered;
  sqlite3_int64 start;  // the log offset of gathered[0]
  sqlite3_int64 size;
  sqlite3_int64 capacity;
  // The last append was the header of a commit's frame: the append of its
  // page ends the commit.
  bool commitHeader;
  // A write of gathered appends that failed where no error could be given
  // back (SQLite's result code): the log's next read, write or sync
  // reports it.
  int failed;
};

sqlite3_io_methods gMethods;

File* self(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}

const sqlite3_io_methods& real(File* f) {
  return *f->real->pMethods;
}

int flush(File* f) {
  int rc = SQLITE_OK;
  for (sqlite3_int64 done = 0; done < f->size && rc == SQLITE_OK; done += kMaxWrite) {
    const auto amount = static_cast<int>(std::min(kMaxWrite, f->size - done));
    rc = real(f).xWrite(f->real, f->gathered + done, amount, f->start + done);
  }
  if (f->size > 0) {
    f->size = 0;
    f->commitHeader = false;
  }
  if (f->failed != SQLITE_OK) {
    if (rc == SQLITE_OK) rc = f->failed;
    f->failed = SQLITE_OK;
  }
  return rc;
}

// Where SQLite takes no error: kept for the log's next call.
void flushQuietly(File* f) {
  if (const int rc = flush(f); rc != SQLITE_OK) f->failed = rc;
}

bool reserve(File* f, sqlite3_int64 needed) {
  if (needed <= f->capacity) return true;
  sqlite3_int64 capacity = f->capacity ? f->capacity : 64 * 1024;
  while (capacity < needed) capacity *= 2;
  void* grown = sqlite3_realloc64(f->gathered, static_cast<sqlite3_uint64>(capacity));
  if (!grown) return false;
  f->gathered = static_cast<unsigned char*>(grown);
  f->capacity = capacity;
  return true;
}

// A frame header carries the database size after the commit in its bytes
// 4 to 7 on a commit's last frame, and zero on every other frame.
bool isCommitHeader(const void* data) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

// Writes the gathered appends, then this one, as they come.
int writeThrough(File* f, const void* data, int amount, sqlite3_int64 offset) {
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xWrite(f->real, data, amount, offset);
}

int logWrite(File* f, const void* data, int amount, sqlite3_int64 offset) {
  if (f->failed != SQLITE_OK) return flush(f);
  // Only a log whose writer's locks are seen may hold appends back.
  if (!f->other || amount > kMaxGathered) return writeThrough(f, data, amount, offset);
  if (f->size > 0 && (offset != f->start + f->size || f->size + amount > kMaxGathered)) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (!reserve(f, f->size + amount)) return writeThrough(f, data, amount, offset);
  if (f->size == 0) f->start = offset;
  std::memcpy(f->gathered + f->size, data, static_cast<std::size_t>(amount));
  f->size += amount;
  if (amount == kFrameHeaderSize) {
    f->commitHeader = isCommitHeader(data);
    return SQLITE_OK;
  }
  // The commit is complete: it reaches the file before SQLite publishes it.
  if (f->commitHeader) return flush(f);
  return SQLITE_OK;
}

int xClose(sqlite3_file* file) {
  File* f = self(file);
  // Empty unless the connection held the log's write lock to the end (its
  // exclusive locking mode).
  flushQuietly(f);
  if (f->other) f->other->other = nullptr;
  f->other = nullptr;
  sqlite3_free(f->gathered);
  f->gathered = nullptr;
  f->capacity = 0;
  return real(f).xClose(f->real);
}

int xRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  File* f = self(file);
  if (f->log) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return real(f).xRead(f->real, data, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = self(file);
  if (f->log) return logWrite(f, data, amount, offset);
  return real(f).xWrite(f->real, data, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
  File* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int level) {
  File* f = self(file);
  return real(f).xLock(f->real, level);
}

int xUnlock(sqlite3_file* file, int level) {
  File* f = self(file);
  return real(f).xUnlock(f->real, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
  File* f = self(file);
  return real(f).xCheckReservedLock(f->real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
  File* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) {
  File* f = self(file);
  return real(f).xSectorSize(f->real);
}

int xDeviceCharacteristics(sqlite3_file* file) {
  File* f = self(file);
  return real(f).xDeviceCharacteristics(f->real);
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  File* f = self(file);
  if (real(f).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real(f).xShmMap(f->real, region, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  File* f = self(file);
  if (real(f).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  // The writer gives up the log: what it gathered and did not commit
  // (pages of a transaction that rolled back) is written while it still
  // holds the lock, as it would have been without this layer.
  if (f->other && flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE) && offset <= kWriteLock &&
      kWriteLock < offset + n) {
    flushQuietly(f->other);
  }
  return real(f).xShmLock(f->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
  File* f = self(file);
  // SQLite publishes a commit in the shared memory around a barrier: the
  // frames are in the file by then, also should a commit's last frame not
  // have been recognised.
  if (f->other) flushQuietly(f->other);
  if (real(f).iVersion >= 2) real(f).xShmBarrier(f->real);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  File* f = self(file);
  if (real(f).iVersion < 2) return SQLITE_OK;
  return real(f).xShmUnmap(f->real, deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = self(file);
  if (real(f).iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real(f).xFetch(f->real, offset, amount, out);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  File* f = self(file);
  if (real(f).iVersion < 3) return SQLITE_OK;
  return real(f).xUnfetch(f->real, offset, page);
}

// The file layer beneath this one.
sqlite3_vfs* below(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = self(file);
  std::memset(f, 0, sizeof(File));
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  sqlite3_vfs* system = below(vfs);
  const int rc = system->xOpen(system, name, f->real, flags, outFlags);
  // SQLite closes a file whose methods are set, also after a failed open.
  f->base.pMethods = f->real->pMethods ? &gMethods : nullptr;
  if (rc != SQLITE_OK) return rc;
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  if (f->log && name) {
    sqlite3_file* main = sqlite3_database_file_object(name);
    if (main && main->pMethods == &gMethods) {
      File* owner = self(main);
      if (owner->other) owner->other->other = nullptr;
      owner->other = f;
      f->other = owner;
    }
  }
  return rc;
}

// The layer's other entries are those of the layer beneath.
int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return below(vfs)->xDelete(below(vfs), name, syncDir);
}
int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return below(vfs)->xAccess(below(vfs), name, flags, out);
}
int xFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return below(vfs)->xFullPathname(below(vfs), name, size, out);
}
void* xDlOpen(sqlite3_vfs* vfs, const char* name) {
  return below(vfs)->xDlOpen(below(vfs), name);
}
void xDlError(sqlite3_vfs* vfs, int size, char* out) {
  below(vfs)->xDlError(below(vfs), size, out);
}
void (*xDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return below(vfs)->xDlSym(below(vfs), handle, symbol);
}
void xDlClose(sqlite3_vfs* vfs, void* handle) {
  below(vfs)->xDlClose(below(vfs), handle);
}
int xRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return below(vfs)->xRandomness(below(vfs), size, out);
}
int xSleep(sqlite3_vfs* vfs, int micros) {
  return below(vfs)->xSleep(below(vfs), micros);
}
int xCurrentTime(sqlite3_vfs* vfs, double* out) {
  return below(vfs)->xCurrentTime(below(vfs), out);
}
int xGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return below(vfs)->xGetLastError ? below(vfs)->xGetLastError(below(vfs), size, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* system = below(vfs);
  if (system->iVersion >= 2 && system->xCurrentTimeInt64) {
    return system->xCurrentTimeInt64(system, out);
  }
  double days = 0;
  const int rc = system->xCurrentTime(system, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

void setMethods() {
  gMethods = sqlite3_io_methods{};
  gMethods.iVersion = 3;
  gMethods.xClose = xClose;
  gMethods.xRead = xRead;
  gMethods.xWrite = xWrite;
  gMethods.xTruncate = xTruncate;
  gMethods.xSync = xSync;
  gMethods.xFileSize = xFileSize;
  gMethods.xLock = xLock;
  gMethods.xUnlock = xUnlock;
  gMethods.xCheckReservedLock = xCheckReservedLock;
  gMethods.xFileControl = xFileControl;
  gMethods.xSectorSize = xSectorSize;
  gMethods.xDeviceCharacteristics = xDeviceCharacteristics;
  gMethods.xShmMap = xShmMap;
  gMethods.xShmLock = xShmLock;
  gMethods.xShmBarrier = xShmBarrier;
  gMethods.xShmUnmap = xShmUnmap;
  gMethods.xFetch = xFetch;
  gMethods.xUnfetch = xUnfetch;
}

struct Layer {
  sqlite3_vfs vfs{};
  std::string name;
};

std::mutex gLayersMutex;

// Registers the layer over `system` under `name`; it lives as long as the
// process. Called under gLayersMutex.
void registerLayer(sqlite3_vfs* system, std::string name) {
  static std::once_flag methods;
  std::call_once(methods, setMethods);
  // A deque keeps every layer where SQLite was told it is, and it is never
  // destroyed: connections closed while the process exits still use it.
  static auto* layers = new std::deque<Layer>;
  Layer& layer = layers->emplace_back();
  layer.name = std::move(name);
  sqlite3_vfs* vfs = &layer.vfs;
  const std::string* kept = &layer.name;
  vfs->iVersion = 2;
  vfs->szOsFile = static_cast<int>(sizeof(File)) + system->szOsFile;
  vfs->mxPathname = system->mxPathname;
  vfs->zName = kept->c_str();
  vfs->pAppData = system;
  vfs->xOpen = xOpen;
  vfs->xDelete = xDelete;
  vfs->xAccess = xAccess;
  vfs->xFullPathname = xFullPathname;
  vfs->xDlOpen = xDlOpen;
  vfs->xDlError = xDlError;
  vfs->xDlSym = xDlSym;
  vfs->xDlClose = xDlClose;
  vfs->xRandomness = xRandomness;
  vfs->xSleep = xSleep;
  vfs->xCurrentTime = xCurrentTime;
  vfs->xGetLastError = xGetLastError;
  vfs->xCurrentTimeInt64 = xCurrentTimeInt64;
  sqlite3_vfs_register(vfs, 0);
}

}  // namespace

const char* logWriteVfsName() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard lock(gLayersMutex);
    registerLayer(sqlite3_vfs_find(nullptr), kName);
  });
  return kName;
}

const char* logWriteVfsOver(const char* belowName) {
  std::lock_guard lock(gLayersMutex);
  const std::string name = std::string(kName) + "+" + belowName;
  if (sqlite3_vfs* known = sqlite3_vfs_find(name.c_str())) return known->zName;
  sqlite3_vfs* system = sqlite3_vfs_find(belowName);
  if (!system) return nullptr;
  registerLayer(system, name);
  return sqlite3_vfs_find(name.c_str())->zName;
}

}  // namespace trelvo::db::sqlite
