/*
 * Keeps settlement jobs in a SQLite file and moves them through pending, running, done and failed.
 * add stores a job or merges it into a pending one, claim hands a due job to a worker, and one of
 * the finish methods records the outcome; retry revives a failed job. A unique index allows one
 * pending job per kind and order, so returning a job to pending can collide and is then resolved
 * by merging. mutex_ guards the connection, the set of keys being worked on and the cached
 * counters. Only one process may own the file, but others can open it beside the owner.
 */
#include "settlement/job_queue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"

namespace trelvo::settlement {

namespace {

using std::chrono::system_clock;

// How long a statement waits for a lock held by another connection, such as the operator's command
// beside the server, before it fails.
constexpr int kBusyTimeoutMs = 10'000;

// Times are stored as whole milliseconds since the epoch; finer parts are cut off.
std::int64_t toMillis(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

system_clock::time_point fromMillis(std::int64_t ms) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::milliseconds(ms)));
}

// Run at every open, so each part must tolerate being there already. The unique index covers
// pending rows only: an order may have many done or failed jobs, and a running one beside a
// pending one, but never two pending of the same kind. `checks` holds one row per kind and order,
// apart from the jobs, so it outlives their pruning.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " order_key TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " next_at INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " last_failure TEXT NOT NULL DEFAULT '',"
    " source TEXT NOT NULL DEFAULT '');"
    "CREATE UNIQUE INDEX IF NOT EXISTS jobs_one_pending ON jobs (kind, order_key)"
    " WHERE state = 'pending';"
    "CREATE INDEX IF NOT EXISTS jobs_due ON jobs (state, next_at);"
    "CREATE TABLE IF NOT EXISTS checks ("
    " kind TEXT NOT NULL, order_key TEXT NOT NULL, at INTEGER NOT NULL,"
    " PRIMARY KEY (kind, order_key));";

// One prepared statement, finalised with its scope.
class Stmt {
 public:
  // When preparing fails SQLite leaves stmt_ null, so throwing here, where the destructor will not
  // run, leaks no statement.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1, while the result columns read below count from 0.
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be passed.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
    return false;
  }
  // For callers that handle SQLITE_CONSTRAINT themselves, where step() would throw.
  int stepRc() { return sqlite3_step(stmt_); }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    // The text is fetched before its length, because fetching it may convert the value and so
    // change the byte count. Null reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  // Takes the connection's latest error text, so it must run before any other call on that
  // connection.
  [[noreturn]] void fail() const { throw QueueError(std::string("queue: ") + sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Keys with this prefix are the ones waiting_ counts. recountLocked tests the same prefix as the
// literal 'on:' in its SQL, so the two must stay equal.
bool waitingKey(const std::string& key) {
  return key.compare(0, kOrderNumberKeyPrefix.size(), kOrderNumberKeyPrefix) == 0;
}

JobState stateFromName(const std::string& name) {
  if (name == "running") return JobState::Running;
  if (name == "done") return JobState::Done;
  if (name == "failed") return JobState::Failed;
  return JobState::Pending;
}

// readJob reads these by position; a change of order here needs the same change there.
constexpr const char* kJobColumns =
    "id, kind, order_key, state, attempts, next_at, updated_at, last_failure, source";

Job readJob(const Stmt& s) {
  Job j;
  j.id = s.integer(0);
  // A kind name this program does not know is read as PaymentLink.
  j.kind = jobKindFromName(s.text(1)).value_or(JobKind::PaymentLink);
  j.orderKey = s.text(2);
  j.state = stateFromName(s.text(3));
  j.attempts = static_cast<int>(s.integer(4));
  j.nextAt = fromMillis(s.integer(5));
  j.updatedAt = fromMillis(s.integer(6));
  j.lastFailure = s.text(7);
  j.source = s.text(8);
  return j;
}

}  // namespace

// These names are stored in the file: after a rename, rows already written would no longer be
// found or merged.
const char* jobKindName(JobKind kind) {
  switch (kind) {
    case JobKind::PaymentLink:
      return "payment_link";
    case JobKind::PaymentStatus:
      return "payment_status";
    case JobKind::Capture:
      return "capture";
  }
  return "payment_link";
}

// Compares against jobKindName, so each name is spelled once; a new kind must also be added to
// this loop.
std::optional<JobKind> jobKindFromName(std::string_view name) {
  for (JobKind k : {JobKind::PaymentLink, JobKind::PaymentStatus, JobKind::Capture}) {
    if (name == jobKindName(k)) return k;
  }
  return std::nullopt;
}

// The SQL below spells the same names out as literals, so a rename has to reach those too.
const char* jobStateName(JobState state) {
  switch (state) {
    case JobState::Pending:
      return "pending";
    case JobState::Running:
      return "running";
    case JobState::Done:
      return "done";
    case JobState::Failed:
      return "failed";
  }
  return "pending";
}

// The order matters: the owner's lock first, then the database, the schema, the recovery of
// interrupted jobs and the counters. A constructor that throws gets no destructor call, so each
// failure path closes what was opened so far.
JobQueue::JobQueue(const std::filesystem::path& file, bool owner) {
  if (owner) {
    // The workers' claim on the file; the kernel drops it with the process.
    const std::string lockFile = file.string() + "-owner";
    // O_CLOEXEC keeps a program started by the server from inheriting the descriptor and holding
    // the lock after the server has gone.
    lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (lockFd_ < 0) {
      throw QueueError("queue: cannot open " + lockFile + ": " + std::strerror(errno));
    }
    // Does not wait: a second owner fails at once.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd_);
      lockFd_ = -1;
      throw QueueError("queue: " + file.string() + " is in use by another server process");
    }
  }
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite normally provides a handle even when opening fails; the message is read from it
    // before it is closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    if (lockFd_ >= 0) ::close(lockFd_);
    throw QueueError("queue: cannot open " + file.string() + ": " + message);
  }
  // Set before the first statement, since even the set-up below can meet a lock held by a running
  // server.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // Every commit reaches the disk before it returns: a job acknowledged
    // is a job kept.
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec(kSchema);
    // Only the owner may do this, since for anyone else a running job belongs to a live server.
    // Merging comes before resetting: if job 5 is running and job 9 pending for the same work,
    // setting 5 to pending would violate the unique index. Instead 5 becomes done and 9 remains.
    if (owner) {
      // Jobs a dead process left running run again; one whose work was
      // queued again meanwhile merges into that pending job.
      exec(
          "BEGIN IMMEDIATE;"
          "UPDATE jobs SET state = 'done', last_failure = 'interrupted; merged into the pending"
          " job' WHERE state = 'running' AND EXISTS (SELECT 1 FROM jobs p WHERE p.state ="
          " 'pending' AND p.kind = jobs.kind AND p.order_key = jobs.order_key);"
          "UPDATE jobs SET state = 'pending' WHERE state = 'running';"
          "COMMIT");
    }
    // Counted after the recovery, so that jobs put back to pending are included.
    recountLocked();
  } catch (...) {
    sqlite3_close(db_);
    if (lockFd_ >= 0) ::close(lockFd_);
    throw;
  }
}

JobQueue::~JobQueue() {
  sqlite3_close(db_);
  // Released after the database is closed, so the next owner does not start while this one is
  // still using it.
  if (lockFd_ >= 0) ::close(lockFd_);
}

void JobQueue::durable(bool on) {
  // Only a new job must be on disk before it is acknowledged: a claim or an
  // outcome lost with a crash leaves the job pending, and it runs again,
  // which the jobs are made to bear. Their commits reach the disk with the
  // next durable one.
  if (on == durable_) return;
  exec(on ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
  durable_ = on;
}

void JobQueue::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before the buffer SQLite allocated is freed.
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw QueueError("queue: " + message);
  }
}

// The caller holds mutex_ and has a transaction open. It also has to restore the counters if that
// transaction is rolled back, since they are raised here before the commit.
JobQueue::Added JobQueue::addLocked(JobKind kind, const std::string& orderKey,
                                    const std::string& source, system_clock::time_point due,
                                    std::int64_t now) {
  // A pending job of the same kind and order takes the earlier due time.
  Stmt merge(db_,
             "UPDATE jobs SET next_at = MIN(next_at, ?1), updated_at = ?2"
             " WHERE kind = ?3 AND order_key = ?4 AND state = 'pending'");
  merge.bind(1, toMillis(due)).bind(2, now).bind(3, jobKindName(kind)).bind(4, orderKey);
  merge.step();
  // With a pending job due at 12:00, a new request for 11:30 moves it to 11:30 and one for 12:30
  // leaves it at 12:00. The merged job keeps its first source.
  if (sqlite3_changes(db_) > 0) return Added::Merged;
  Stmt insert(db_,
              "INSERT INTO jobs (kind, order_key, state, next_at, created_at, updated_at, source)"
              " VALUES (?1, ?2, 'pending', ?3, ?4, ?4, ?5)");
  insert.bind(1, jobKindName(kind)).bind(2, orderKey).bind(3, toMillis(due)).bind(4, now);
  insert.bind(5, source);
  insert.step();
  ++pending_;
  if (waitingKey(orderKey)) ++waiting_;
  return Added::Queued;
}

JobQueue::Added JobQueue::add(JobKind kind, const std::string& orderKey, const std::string& source,
                              system_clock::time_point due) {
  // Group commit: the jobs added while one commit reaches the disk go
  // together in the next, so the notifications taken per second are not
  // bounded by one disk sync each. Whoever finds no commit running makes
  // it, for everyone waiting.
  Addition mine{kind, orderKey, source, due, Added::Queued, false, nullptr};
  // batch_ holds pointers to objects on the callers' stacks, so a call must not return before its
  // own entry is marked done.
  std::unique_lock batchLock(batchMutex_);
  batch_.push_back(&mine);
  while (!mine.done) {
    // A woken caller either finds its entry done, or finds no commit running and makes the next
    // one. If B and C arrive while A commits, whichever of them wakes first commits both.
    if (committing_) {
      batchCv_.wait(batchLock);
      continue;
    }
    committing_ = true;
    std::vector<Addition*> group;
    // Takes everything queued so far, this caller's own entry included.
    group.swap(batch_);
    // Released during the commit so that others can queue up meanwhile.
    batchLock.unlock();
    std::exception_ptr error;
    {
      std::lock_guard lock(mutex_);
      const std::size_t pendingBefore = pending_;
      const std::size_t waitingBefore = waiting_;
      try {
        durable(true);
        const std::int64_t now = toMillis(common::clock().now());
        exec("BEGIN IMMEDIATE");
        for (Addition* a : group)
          a->result = addLocked(a->kind, a->orderKey, a->source, a->due, now);
        exec("COMMIT");
      } catch (...) {
        // Called directly and not through exec, because a rollback that fails, for instance when
        // BEGIN itself did, must not throw here.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        pending_ = pendingBefore;
        waiting_ = waitingBefore;
        // The group succeeds or fails as a whole: every caller in it gets this same exception and
        // none of its jobs is stored.
        error = std::current_exception();
      }
    }
    batchLock.lock();
    // Written under batchMutex_, the lock under which the waiting callers read these fields.
    for (Addition* a : group) {
      a->error = error;
      a->done = true;
    }
    committing_ = false;
    // Wakes everyone: the callers of this group have to return, and one of those queued since must
    // make the next commit.
    batchCv_.notify_all();
  }
  if (mine.error) std::rethrow_exception(mine.error);
  return mine.result;
}

// Picks the job due longest and marks it running. A pending job whose kind and order are already
// being worked on is passed over, so the same work never runs twice at once within this process;
// such a twin arises when add is called while the first job runs.
std::optional<Job> JobQueue::claim(system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  durable(false);
  Stmt due(db_, (std::string("SELECT ") + kJobColumns +
                 " FROM jobs WHERE state = 'pending' AND next_at <= ?1"
                 " ORDER BY next_at, id LIMIT 64")
                    .c_str());
  due.bind(1, toMillis(now));
  std::optional<Job> found;
  while (due.step()) {
    Job j = readJob(due);
    if (!running_.count({j.kind, j.orderKey})) {
      found = std::move(j);
      break;
    }
  }
  if (!found) return std::nullopt;
  Stmt mark(db_, "UPDATE jobs SET state = 'running', updated_at = ?2 WHERE id = ?1");
  mark.bind(1, found->id).bind(2, toMillis(now));
  mark.step();
  found->state = JobState::Running;
  // Entered only after the update succeeded, so a failed write leaves no key blocked.
  running_.insert({found->kind, found->orderKey});
  // Another process can change the file without this counter knowing, so the test keeps the
  // unsigned value from wrapping below zero.
  if (pending_ > 0) --pending_;
  return found;
}

// Comparisons yield 0 or 1, so SUM counts the matches; COALESCE covers an empty table, where SUM
// is null. Running jobs count towards waiting_ but not pending_. Two pending jobs and a running
// one with an 'on:' key give 2 and 1.
void JobQueue::recountLocked() {
  Stmt s(db_,
         "SELECT COALESCE(SUM(state = 'pending'), 0), COALESCE(SUM(order_key LIKE 'on:%'), 0)"
         " FROM jobs WHERE state IN ('pending', 'running')");
  s.step();
  pending_ = static_cast<std::size_t>(s.integer(0));
  waiting_ = static_cast<std::size_t>(s.integer(1));
}

std::optional<system_clock::time_point> JobQueue::nextDue() {
  std::lock_guard lock(mutex_);
  // Also brings in what other processes, such as the operator's retry, have changed in the file.
  recountLocked();
  Stmt s(db_, "SELECT MIN(next_at) FROM jobs WHERE state = 'pending'");
  // MIN over no rows still returns one row, holding null.
  if (!s.step() || s.isNull(0)) return std::nullopt;
  return fromMillis(s.integer(0));
}

// Records the time of the latest finished attempt, whatever its outcome, replacing the previous
// one. The caller holds mutex_.
void JobQueue::noteCheck(const Job& job, system_clock::time_point now) {
  Stmt s(db_, "INSERT OR REPLACE INTO checks (kind, order_key, at) VALUES (?1, ?2, ?3)");
  s.bind(1, jobKindName(job.kind)).bind(2, job.orderKey).bind(3, toMillis(now));
  s.step();
}

void JobQueue::finishDone(const Job& job, system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  durable(false);
  // Freed before the writes, so the key does not stay blocked if one of them throws.
  running_.erase({job.kind, job.orderKey});
  exec("BEGIN IMMEDIATE");
  try {
    Stmt s(db_,
           "UPDATE jobs SET state = 'done', attempts = attempts + 1, updated_at = ?2,"
           " last_failure = '' WHERE id = ?1");
    s.bind(1, job.id).bind(2, toMillis(now));
    s.step();
    noteCheck(job, now);
    exec("COMMIT");
    // Lowered only after the commit, so the rollback path has no counter to restore.
    if (waitingKey(job.orderKey) && waiting_ > 0) --waiting_;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Returns true when the attempts are used up and the job is now failed, false when it is pending
// again or was merged into a pending twin.
bool JobQueue::finishRetry(const Job& job, const std::string& failure, system_clock::time_point now,
                           system_clock::time_point next, int maxAttempts) {
  std::lock_guard lock(mutex_);
  durable(false);
  running_.erase({job.kind, job.orderKey});
  // job.attempts is the count before this run: with a limit of 5, a job claimed at 4 makes its
  // fifth attempt and is out.
  const bool out = job.attempts + 1 >= maxAttempts;
  noteCheck(job, now);
  // A job merged meanwhile is pending already: this one then ends here.
  Stmt s(db_,
         "UPDATE jobs SET state = ?3, attempts = attempts + 1, next_at = ?4, updated_at = ?5,"
         " last_failure = ?2 WHERE id = ?1");
  s.bind(1, job.id).bind(2, failure).bind(3, std::string(out ? "failed" : "pending"));
  s.bind(4, toMillis(next)).bind(5, toMillis(now));
  const int rc = s.stepRc();
  // A constraint error is expected here: it means the unique index found a pending twin.
  if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT) s.fail();
  if (rc == SQLITE_CONSTRAINT) {
    Stmt merged(db_,
                "UPDATE jobs SET state = 'done', attempts = attempts + 1, updated_at = ?3,"
                " last_failure = ?2 WHERE id = ?1");
    merged.bind(1, job.id).bind(2, failure + " (merged into the pending job)");
    merged.bind(3, toMillis(now));
    merged.step();
    // This row is no longer open, so it leaves the waiting count. pending_ stays as it is, because
    // the twin is already in it.
    if (waitingKey(job.orderKey) && waiting_ > 0) --waiting_;
    return false;
  }
  // A job going back to pending leaves waiting_ alone, since that counter includes running jobs as
  // well.
  if (!out) {
    ++pending_;
  } else if (waitingKey(job.orderKey) && waiting_ > 0) {
    --waiting_;
  }
  return out;
}

// Ends the job at once, however many attempts remain; only a retry brings it back.
void JobQueue::finishFailed(const Job& job, const std::string& failure,
                            system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  durable(false);
  running_.erase({job.kind, job.orderKey});
  noteCheck(job, now);
  Stmt s(db_,
         "UPDATE jobs SET state = 'failed', attempts = attempts + 1, updated_at = ?3,"
         " last_failure = ?2 WHERE id = ?1");
  s.bind(1, job.id).bind(2, failure).bind(3, toMillis(now));
  s.step();
  if (waitingKey(job.orderKey) && waiting_ > 0) --waiting_;
}

// Only ever moves a due time earlier. Returns 1 when a pending job was brought forward, and 0 when
// there is none or it is due already.
std::size_t JobQueue::wake(JobKind kind, const std::string& orderKey,
                           system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  durable(false);
  Stmt s(db_,
         "UPDATE jobs SET next_at = ?3 WHERE kind = ?1 AND order_key = ?2 AND state = 'pending'"
         " AND next_at > ?3");
  s.bind(1, jobKindName(kind)).bind(2, orderKey).bind(3, toMillis(now));
  s.step();
  return static_cast<std::size_t>(sqlite3_changes(db_));
}

// Starts the job afresh with no attempts counted. Returns 0 for an unknown id or a job that is not
// failed.
std::size_t JobQueue::retry(std::int64_t id, system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  durable(true);
  Stmt s(db_,
         "UPDATE jobs SET state = 'pending', attempts = 0, next_at = ?2, updated_at = ?2"
         " WHERE id = ?1 AND state = 'failed'");
  s.bind(1, id).bind(2, toMillis(now));
  const int rc = s.stepRc();
  if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT) s.fail();
  if (rc == SQLITE_CONSTRAINT) {
    // The same work is pending already: run that one now instead.
    Stmt due(db_,
             "UPDATE jobs SET next_at = ?2 WHERE state = 'pending' AND (kind, order_key) ="
             " (SELECT kind, order_key FROM jobs WHERE id = ?1)");
    due.bind(1, id).bind(2, toMillis(now));
    due.step();
    // The failed row is closed as well, so it is no longer listed as failed or picked up by a
    // later retry.
    Stmt done(db_,
              "UPDATE jobs SET state = 'done', updated_at = ?2,"
              " last_failure = last_failure || ' (retried through the pending job)'"
              " WHERE id = ?1");
    done.bind(1, id).bind(2, toMillis(now));
    done.step();
    recountLocked();
    return 1;
  }
  const auto changed = static_cast<std::size_t>(sqlite3_changes(db_));
  recountLocked();
  return changed;
}

// mutex_ is not held here, because list and retry each take it themselves. If jobs 7 and 4 failed
// for the same work, 7 becomes pending first, then 4 collides with it and is closed as done; both
// count, giving 2.
std::size_t JobQueue::retryAllFailed(system_clock::time_point now) {
  std::vector<std::int64_t> ids;
  for (const Job& j : list(JobState::Failed, 100'000)) ids.push_back(j.id);
  std::size_t n = 0;
  for (std::int64_t id : ids) n += retry(id, now);
  return n;
}

std::vector<Job> JobQueue::list(std::optional<JobState> state, std::size_t limit) {
  std::lock_guard lock(mutex_);
  // The limit is numbered ?2 explicitly, so its position stays the same when there is no state
  // filter and ?1 is absent.
  const std::string sql = std::string("SELECT ") + kJobColumns + " FROM jobs" +
                          (state ? " WHERE state = ?1" : "") + " ORDER BY id DESC LIMIT ?2";
  Stmt s(db_, sql.c_str());
  if (state) s.bind(1, std::string(jobStateName(*state)));
  s.bind(2, static_cast<std::int64_t>(limit));
  std::vector<Job> jobs;
  while (s.step()) jobs.push_back(readJob(s));
  return jobs;
}

std::size_t JobQueue::count(JobState state) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT COUNT(*) FROM jobs WHERE state = ?1");
  s.bind(1, std::string(jobStateName(state)));
  s.step();
  return static_cast<std::size_t>(s.integer(0));
}

bool JobQueue::hasFailed(JobKind kind, const std::string& orderKey) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT 1 FROM jobs WHERE kind = ?1 AND order_key = ?2 AND state = 'failed' LIMIT 1");
  s.bind(1, jobKindName(kind)).bind(2, orderKey);
  return s.step();
}

// Removes done jobs only. Failed ones stay until they are retried, and the times in `checks` are
// kept.
std::size_t JobQueue::prune(system_clock::time_point before) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "DELETE FROM jobs WHERE state = 'done' AND updated_at < ?1");
  s.bind(1, toMillis(before));
  s.step();
  return static_cast<std::size_t>(sqlite3_changes(db_));
}

std::optional<system_clock::time_point> JobQueue::lastCheck(JobKind kind,
                                                            const std::string& orderKey) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT at FROM checks WHERE kind = ?1 AND order_key = ?2");
  s.bind(1, jobKindName(kind)).bind(2, orderKey);
  // No row means that no attempt for this kind and order has finished yet.
  if (!s.step()) return std::nullopt;
  return fromMillis(s.integer(0));
}

}  // namespace trelvo::settlement
