// The queue file (durability, merging, ownership, tries) and the
// settlement's decisions as tables.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "settlement/job_queue.h"
#include "settlement/notification_fields.h"
#include "settlement/rules.h"

namespace trelvo::settlement {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

class QueueFile : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run in parallel out of each other's files.
  // Clearing the directory first removes leftovers from an earlier process that had the same id.
  QueueFile() {
    dir_ = fs::temp_directory_path() /
           ("trelvo_queue_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~QueueFile() override {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path file() const { return dir_ / "settlement.db"; }
  fs::path dir_;
  // The queue takes its times as arguments, so tests move hours ahead by adding to this base
  // instead of sleeping.
  system_clock::time_point t0_ = system_clock::now();
};

// Jobs merge by kind and order: the second PaymentLink for 700 joins the first, while
// PaymentStatus for 700 gets its own entry. The inner block closes the queue before it is
// reopened, as a file can have only one owner.
TEST_F(QueueFile, JobsSurviveReopeningAndDuplicatesMerge) {
  {
    JobQueue q(file(), true);
    EXPECT_EQ(q.add(JobKind::PaymentLink, "700", "notification", t0_ + std::chrono::seconds(5)),
              JobQueue::Added::Queued);
    EXPECT_EQ(q.add(JobKind::PaymentLink, "700", "notification", t0_), JobQueue::Added::Merged);
    EXPECT_EQ(q.add(JobKind::PaymentStatus, "700", "status", t0_), JobQueue::Added::Queued);
  }
  JobQueue q(file(), true);
  const auto jobs = q.list(JobState::Pending, 10);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].kind, JobKind::PaymentLink);
  // Due times are kept in whole milliseconds, so the remainder is cut from t0_ before comparing:
  // 12.3456 s is expected back as 12.345 s.
  EXPECT_EQ(jobs[1].nextAt, t0_ - t0_.time_since_epoch() % std::chrono::milliseconds(1))
      << "the merge kept the earlier due time";
}

TEST_F(QueueFile, OneOwnerAndItsRunningJobsComeBackAfterADeath) {
  auto owner = std::make_unique<JobQueue>(file(), true);
  // Ownership is refused even to a second queue in the same process, for as long as the first one
  // lives.
  EXPECT_THROW(JobQueue(file(), true), QueueError);
  JobQueue reader(file(), false);  // an operator command beside the owner
  owner->add(JobKind::Capture, "701", "sweep", t0_);
  const auto job = owner->claim(t0_);
  ASSERT_TRUE(job);
  // The reader has its own connection, so seeing the running job shows that claim() writes the
  // state to the file at once.
  EXPECT_EQ(reader.count(JobState::Running), 1u);
  // A second job of the same kind and order waits for the running one.
  owner->add(JobKind::Capture, "701", "sweep", t0_);
  EXPECT_FALSE(owner->claim(t0_));
  owner.reset();  // as if the process died with the job running
  // Opening as owner puts jobs left running back to pending. No live owner can still be working on
  // them, because a file has only one.
  JobQueue next(file(), true);
  EXPECT_EQ(next.count(JobState::Running), 0u);
  EXPECT_EQ(next.count(JobState::Pending), 1u) << "the interrupted job merged into the queued one";
  EXPECT_TRUE(next.claim(t0_));
}

// Each claim comes an hour after the last, past the retry time one minute after the previous try:
// the first failure at t0+1h is due again at t0+1h01 and claimed at t0+2h. attempts counts
// failures so far, so the third claim shows 2, and finishing it with a limit of 3 returns true and
// moves the job to Failed.
TEST_F(QueueFile, RetriesUntilTheLastTryThenWaitsForTheOperator) {
  JobQueue q(file(), true);
  q.add(JobKind::PaymentLink, "702", "notification", t0_);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto job = q.claim(t0_ + std::chrono::hours(attempt));
    ASSERT_TRUE(job) << attempt;
    EXPECT_EQ(job->attempts, attempt - 1);
    const bool failed =
        q.finishRetry(*job, "gateway_timeout", t0_,
                      t0_ + std::chrono::hours(attempt) + std::chrono::minutes(1), 3);
    EXPECT_EQ(failed, attempt == 3);
  }
  // A failed job is not claimable however late it gets; only a retry brings it back.
  EXPECT_FALSE(q.claim(t0_ + std::chrono::hours(10)));
  EXPECT_TRUE(q.hasFailed(JobKind::PaymentLink, "702"));
  EXPECT_EQ(q.list(JobState::Failed, 10).at(0).lastFailure, "gateway_timeout");
  // Retried while the same work is pending again: the two merge.
  q.add(JobKind::PaymentLink, "702", "sweep", t0_ + std::chrono::hours(20));
  // Returns the number of failed jobs taken up again, which is 1 even though that job disappears
  // into the pending one.
  EXPECT_EQ(q.retryAllFailed(t0_), 1u);
  EXPECT_EQ(q.count(JobState::Pending), 1u);
  EXPECT_EQ(q.count(JobState::Failed), 0u);
  // Claiming at t0_ works only if the merge took the retry's earlier time over the pending job's
  // t0_+20h. The tries start again from 0.
  const auto job = q.claim(t0_);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->attempts, 0);
}

struct CaptureRow {
  const char* label;
  CapturePolicy policy;
  CardState state;
  bool due;
};

class CaptureDecision : public ::testing::TestWithParam<CaptureRow> {};

TEST_P(CaptureDecision, FollowsThePolicy) {
  EXPECT_EQ(captureDue(GetParam().policy, GetParam().state), GetParam().due);
}

// The fields are the card situation, the order number, the history status and whether titles
// exist, as the row labels below show. The two states differ only in the titles.
const CardState kAuthorised{"A", "abc", 7, false};
const CardState kInvoiced{"A", "abc", 7, true};

// The last four rows take kInvoiced and change one field each: status, situation, missing history
// or empty order number. Any one of these must stop the capture even under the Authorized policy.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureDecision,
    ::testing::Values(
        CaptureRow{"InvoicedWaitsForTitles", CapturePolicy::Invoiced, kAuthorised, false},
        CaptureRow{"InvoicedCapturesWithTitles", CapturePolicy::Invoiced, kInvoiced, true},
        CaptureRow{"AuthorizedCapturesAtOnce", CapturePolicy::Authorized, kAuthorised, true},
        CaptureRow{"OffNeverCaptures", CapturePolicy::Off, kInvoiced, false},
        CaptureRow{"PaidNeedsNoCapture", CapturePolicy::Authorized, {"A", "abc", 2, true}, false},
        CaptureRow{"CancelledIsLeft", CapturePolicy::Authorized, {"C", "abc", 7, true}, false},
        CaptureRow{
            "NoHistoryYet", CapturePolicy::Authorized, {"A", "abc", std::nullopt, true}, false},
        CaptureRow{"NoOrderNumber", CapturePolicy::Authorized, {"A", "", 7, true}, false}),
    [](const auto& p) { return std::string(p.param.label); });

// The wait is the first wait times 2^(try-1), capped at an hour, less jitter/2 of the result. Try
// 4 gives 10 s x 8 = 80 s, and try 12 would give 20,480 s but stops at 3,600 s.
TEST(Backoff, DoublesFromTheFirstWaitUpToAnHourAndJitterTakesUpToHalf) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(backoff(seconds(10), 1, 0.0), milliseconds(10'000));
  EXPECT_EQ(backoff(seconds(10), 2, 0.0), milliseconds(20'000));
  EXPECT_EQ(backoff(seconds(10), 4, 0.0), milliseconds(80'000));
  EXPECT_EQ(backoff(seconds(10), 12, 0.0), milliseconds(3'600'000));
  // Doubling 99 times would overflow a 64-bit count, so the cap has to hold for very high tries
  // too.
  EXPECT_EQ(backoff(seconds(10), 100, 0.0), milliseconds(3'600'000));
  EXPECT_EQ(backoff(seconds(10), 1, 1.0), milliseconds(5'000));
  // 20 s with jitter 0.5 loses a quarter, leaving 15 s.
  EXPECT_EQ(backoff(seconds(10), 2, 0.5), milliseconds(15'000));
}

struct OutcomeRow {
  const char* label;
  payment::OutcomeKind kind;
  http::FailureKind failure;
  int status;
  Next next;
};

class OutcomeNext : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(OutcomeNext, RetriesOnlyWhatIsTransient) {
  payment::CheckoutOutcome o;
  o.kind = GetParam().kind;
  o.failure = GetParam().failure;
  o.httpStatus = GetParam().status;
  EXPECT_EQ(nextAfter(o), GetParam().next);
}

using payment::OutcomeKind;
using FK = http::FailureKind;
// For Gateway outcomes the transport failure counts first: connect, timeout and other are retried,
// TLS is not. With no such failure the HTTP status decides, so 503 and 429 are retried and 400
// fails. An unreachable ERP is retried, while a refusal or a bad answer fails, even when the
// status is 200.
INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeNext,
    ::testing::Values(OutcomeRow{"Ok", OutcomeKind::Ok, FK::None, 200, Next::Continue},
                      OutcomeRow{"Refused", OutcomeKind::Gateway, FK::Connect, 0, Next::Retry},
                      OutcomeRow{"TimedOut", OutcomeKind::Gateway, FK::Timeout, 0, Next::Retry},
                      OutcomeRow{"Dropped", OutcomeKind::Gateway, FK::Other, 0, Next::Retry},
                      OutcomeRow{"ServerError", OutcomeKind::Gateway, FK::None, 503, Next::Retry},
                      OutcomeRow{"TooMany", OutcomeKind::Gateway, FK::None, 429, Next::Retry},
                      OutcomeRow{"ClientError", OutcomeKind::Gateway, FK::None, 400, Next::Fail},
                      OutcomeRow{"Tls", OutcomeKind::Gateway, FK::Tls, 0, Next::Fail},
                      OutcomeRow{"ErpDown", OutcomeKind::Erp, FK::None, 0, Next::Retry},
                      OutcomeRow{"Refusal", OutcomeKind::Refusal, FK::None, 0, Next::Fail},
                      OutcomeRow{"BadAnswer", OutcomeKind::Answer, FK::None, 200, Next::Fail}),
    [](const auto& p) { return std::string(p.param.label); });

struct FieldsRow {
  const char* label;
  const char* contentType;
  const char* body;
  bool readable;
  const char* productId;
};

class NotificationBody : public ::testing::TestWithParam<FieldsRow> {};

TEST_P(NotificationBody, IsReadAsFormOrJson) {
  const auto fields = parseNotificationFields(GetParam().contentType, GetParam().body);
  // A mismatch stops the test here, so the fields are read only for bodies expected to be
  // readable.
  ASSERT_EQ(fields.has_value(), GetParam().readable);
  if (!fields) return;
  const auto it = fields->find("product_id");
  // A missing product_id compares as empty text, which avoids dereferencing end().
  EXPECT_EQ(it == fields->end() ? "" : it->second, GetParam().productId);
}

// A body without a content type is read as a form, where %2D decodes to '-', so ab%2D12 becomes
// ab-12. A JSON number is turned into text, 12 into "12". One invalid escape such as %G1 rejects
// the whole body, as does JSON that isn't an object.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationBody,
    ::testing::Values(
        FieldsRow{"Form", "application/x-www-form-urlencoded",
                  "amount=100&product_id=ab-12&x=%C3%A9+a", true, "ab-12"},
        FieldsRow{"FormWithoutType", "", "product_id=ab%2D12", true, "ab-12"},
        FieldsRow{"Json", "application/json; charset=utf-8",
                  R"({"product_id":"ab-12","amount":100})", true, "ab-12"},
        FieldsRow{"JsonNumber", "application/json", R"({"product_id":12})", true, "12"},
        FieldsRow{"BadEscape", "application/x-www-form-urlencoded", "product_id=%G1", false, ""},
        FieldsRow{"JsonArray", "application/json", "[]", false, ""},
        FieldsRow{"JsonBroken", "application/json", "{\"product_id\":", false, ""}),
    [](const auto& p) { return std::string(p.param.label); });

// The length limit is inclusive: 64 characters pass and 65 don't. Empty text, spaces and quotes
// are refused.
TEST(NotificationIdentifiers, OnlyPlausibleIdsAreLookedUp) {
  EXPECT_TRUE(plausibleIdentifier("0f3c1a2b-0000-4a4a-9999-abcdefabcdef"));
  EXPECT_TRUE(plausibleIdentifier(std::string(64, 'a')));
  EXPECT_FALSE(plausibleIdentifier(std::string(65, 'a')));
  EXPECT_FALSE(plausibleIdentifier(""));
  EXPECT_FALSE(plausibleIdentifier("a b"));
  EXPECT_FALSE(plausibleIdentifier("' OR 1=1--"));
}

// The unequal pairs differ in the last character, in length after a shared prefix, and by one side
// being empty, so a matching start alone must not count as equal.
TEST(NotificationToken, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEquals("s3cret", "s3cret"));
  EXPECT_FALSE(constantTimeEquals("s3cret", "s3cres"));
  EXPECT_FALSE(constantTimeEquals("s3cret", "s3cret2"));
  EXPECT_FALSE(constantTimeEquals("", "x"));
}

}  // namespace
}  // namespace trelvo::settlement
