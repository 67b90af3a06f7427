// User locks of the embedded ERP, as the order intake takes them: held by
// one connection, waited for by every other one, and freed by a release or
// by closing the connection that held them.

#include <chrono>
#include <thread>

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

constexpr char kTimedOut[] = "ORA-20000: DBMS_LOCK.REQUEST 1";

TEST_F(ErpTest, UserLockHeldByOneConnectionIsRefusedToAnotherUntilReleased) {
  RawConnection a(dbPath());
  RawConnection b(dbPath());
  EXPECT_EQ(a.scalar("SELECT DBMS_LOCK_REQUEST(600000001, 0)"), "0");
  EXPECT_EQ(a.scalar("SELECT DBMS_LOCK_REQUEST(600000001, 0)"), "0") << "held already";
  EXPECT_EQ(b.errorOf("SELECT DBMS_LOCK_REQUEST(600000001, 0.05)"), kTimedOut);
  EXPECT_EQ(b.scalar("SELECT DBMS_LOCK_REQUEST(600000002, 0)"), "0") << "another id is free";
  EXPECT_EQ(b.scalar("SELECT DBMS_LOCK_RELEASE(600000001)"), "4") << "not held by b";
  EXPECT_EQ(a.scalar("SELECT DBMS_LOCK_RELEASE(600000001)"), "0");
  EXPECT_EQ(b.scalar("SELECT DBMS_LOCK_REQUEST(600000001, 0)"), "0");
}

TEST_F(ErpTest, UserLocksOfAConnectionGoWhenItCloses) {
  RawConnection b(dbPath());
  {
    RawConnection a(dbPath());
    ASSERT_EQ(a.scalar("SELECT DBMS_LOCK_REQUEST(7, 0)"), "0");
    EXPECT_EQ(b.errorOf("SELECT DBMS_LOCK_REQUEST(7, 0)"), kTimedOut);
  }
  EXPECT_EQ(b.scalar("SELECT DBMS_LOCK_REQUEST(7, 0)"), "0");
}

TEST_F(ErpTest, UserLockWaitEndsWhenTheHolderReleases) {
  RawConnection a(dbPath());
  RawConnection b(dbPath());
  ASSERT_EQ(a.scalar("SELECT DBMS_LOCK_REQUEST(9, 0)"), "0");
  std::thread holder([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.scalar("SELECT DBMS_LOCK_RELEASE(9)");
  });
  EXPECT_EQ(b.scalar("SELECT DBMS_LOCK_REQUEST(9, 30)"), "0");
  holder.join();
}

TEST_F(ErpTest, UserLockIdsOutsideTheUserRangeAreRefused) {
  RawConnection a(dbPath());
  EXPECT_EQ(a.errorOf("SELECT DBMS_LOCK_REQUEST(1073741824, 0)"),
            "ORA-20000: DBMS_LOCK: bad lock id");
  EXPECT_EQ(a.errorOf("SELECT DBMS_LOCK_REQUEST(-1, 0)"), "ORA-20000: DBMS_LOCK: bad lock id");
}

}  // namespace
}  // namespace trelvo::erp::test
