/*
 * Registers a second SQLite VFS whose file calls go through a thin wrapper to the system's own
 * VFS, so that one chosen write, sync or lock can be made to fail. Each opened file carries its
 * real counterpart directly behind it in the same block of memory. The write, truncate, sync and
 * lock wrappers first ask fails(), which counts down process-wide atomics set by arm(); the other
 * wrappers just forward. Register through name() before opening, arm for one failure, then disarm
 * and read injected() and injectedOn().
 */
#include "fault_layer.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace trelvo::db::test {

namespace {

// SQLite handles this as a sqlite3_file and reads pMethods from its start, so base has to stay the
// first member.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_vfs* gSystem = nullptr;
sqlite3_vfs gVfs;
// One table shared by every file of the layer. It is filled before the VFS is registered, so no
// open can see it half set.
sqlite3_io_methods gMethods;

std::atomic<bool> gArmed{false};
std::atomic<FaultKind> gKind{FaultKind::Write};
std::atomic<int> gLeft{0};
std::atomic<bool> gInjected{false};
std::mutex gThreadMutex;
std::thread::id gThread;

sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<File*>(file)->real;
}

// True when this operation is the one to fail.
bool fails(FaultKind kind) {
  // Operations of another kind return here without using up the count.
  if (!gArmed.load() || gKind.load() != kind) return false;
  // fetch_sub gives the value before the decrement. With n = 2 the calls see 2, 1 and 0, and the
  // third one fails; of several threads only one can see the 0.
  if (gLeft.fetch_sub(1) != 0) return false;
  gArmed = false;
  gInjected = true;
  std::lock_guard lock(gThreadMutex);
  gThread = std::this_thread::get_id();
  return true;
}

int xClose(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), data, amount, offset);
}
int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (fails(FaultKind::Write)) return SQLITE_IOERR_WRITE;
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (fails(FaultKind::Write)) return SQLITE_IOERR_TRUNCATE;
  return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  if (fails(FaultKind::Sync)) return SQLITE_IOERR_FSYNC;
  return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level) {
  if (fails(FaultKind::Lock)) return SQLITE_IOERR_LOCK;
  return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // The flag is tested first, so a release is neither refused nor counted towards n.
  if ((flags & SQLITE_SHM_LOCK) && fails(FaultKind::Lock)) return SQLITE_IOERR_SHMLOCK;
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = reinterpret_cast<File*>(file);
  std::memset(f, 0, sizeof(File));
  // The system's file object lies right after the wrapper, in the extra space that szOsFile asks
  // for.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = gSystem->xOpen(gSystem, name, f->real, flags, outFlags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open. A null is passed on as
  // null, so xClose never goes through a missing method table.
  f->base.pMethods = f->real->pMethods ? &gMethods : nullptr;
  return rc;
}

void registerLayer() {
  gSystem = sqlite3_vfs_find(nullptr);
  // The system's layer of this SQLite is of version 3.
  gMethods = sqlite3_io_methods{3,
                                xClose,
                                xRead,
                                xWrite,
                                xTruncate,
                                xSync,
                                xFileSize,
                                xLock,
                                xUnlock,
                                xCheckReservedLock,
                                xFileControl,
                                xSectorSize,
                                xDeviceCharacteristics,
                                xShmMap,
                                xShmLock,
                                xShmBarrier,
                                xShmUnmap,
                                xFetch,
                                xUnfetch};
  // Everything but the files is the system's own.
  gVfs = *gSystem;
  gVfs.pNext = nullptr;
  gVfs.zName = "trelvo-test-faults";
  gVfs.szOsFile = static_cast<int>(sizeof(File)) + gSystem->szOsFile;
  gVfs.xOpen = xOpen;
  // The 0 keeps the system's VFS as the default; only connections that ask for this name get
  // failures. SQLite keeps the pointer, which is why gVfs is static.
  sqlite3_vfs_register(&gVfs, 0);
}

}  // namespace

const char* FaultLayer::name() {
  static std::once_flag once;
  std::call_once(once, registerLayer);
  return gVfs.zName;
}

void FaultLayer::arm(FaultKind kind, int n) {
  gInjected = false;
  gKind = kind;
  gLeft = n;
  // Set last, so an operation on another thread that sees the layer armed also sees the new kind
  // and count.
  gArmed = true;
}

void FaultLayer::disarm() {
  // The result of the last failure stays readable until the next arm().
  gArmed = false;
}

bool FaultLayer::injected() {
  return gInjected.load();
}

// arm() does not clear the thread, so the value belongs to the current round only when injected()
// is true.
std::thread::id FaultLayer::injectedOn() {
  std::lock_guard lock(gThreadMutex);
  return gThread;
}

}  // namespace trelvo::db::test
