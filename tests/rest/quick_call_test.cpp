// Which calls the dispatcher declares quick enough to run on an I/O thread.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rest/rest_fixture.h"

namespace trelvo::rest::test {
namespace {

// Asks the dispatcher's isQuick about calls to two classes that differ only in name and life
// cycle, each with one method flagged true and one flagged false. A test first sends a real call,
// which opens a session and creates the instance, then puts the answered id into the target it
// asks about. The true cases need a live, idle session that already holds the class's instance,
// together with a flagged method. Each false case takes away one of these conditions or breaks the
// route to the method.
ServerClass quickClass(std::string name, LifeCycle lifeCycle) {
  ServerClass cls;
  cls.name = std::move(name);
  cls.lifeCycle = lifeCycle;
  cls.create = [] { return std::make_unique<ServerObject>(); };
  auto answer = [](ServerObject&, const std::vector<Json>&) { return Json("done"); };
  cls.methods = {{"Fast", {}, answer, true}, {"Plain", {}, answer, false}};
  return cls;
}

class QuickCalls : public RestFixture {
 protected:
  QuickCalls() {
    // The base constructor has already registered the common test classes and started the server,
    // so these two join a started server.
    server_.registerClass(quickClass("TQuick", LifeCycle::Session));
    server_.registerClass(quickClass("TQuickPerCall", LifeCycle::Invocation));
  }

  // A session whose first call went to `target` (creating that class's instance).
  std::string sessionAfter(const std::string& target) {
    return answeredSessionId(send("GET", target)).value_or("");
  }

  bool quick(const std::string& method, const std::string& target) {
    return dispatcher_->isQuick(makeRequest(method, target));
  }
};

struct QuickRow {
  const char* name;
  const char* firstCall;  // opens the session; nullptr: no session named
  const char* method;
  const char* target;  // the session id is appended as ?sid=
  bool expected;
};

class QuickTable : public QuickCalls, public ::testing::WithParamInterface<QuickRow> {};

TEST_P(QuickTable, AnswersForTheCall) {
  const QuickRow& row = GetParam();
  std::string target = row.target;
  // The id exists only at run time, so the table cannot hold the full target.
  if (row.firstCall) target += "?sid=" + sessionAfter(row.firstCall);
  // Counted after the opening call, whose session is therefore included; only isQuick runs between
  // the two counts.
  const std::size_t sessions = sessions_->count();
  EXPECT_EQ(quick(row.method, target), row.expected);
  EXPECT_EQ(sessions_->count(), sessions);  // asking opens no session
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuickTable,
    ::testing::Values(
        QuickRow{"QuickMethodWithItsInstance", "/datasnap/rest/TQuick/Plain", "GET",
                 "/datasnap/rest/TQuick/Fast", true},
        QuickRow{"LetterCaseOfNamesIgnored", "/datasnap/rest/TQuick/Plain", "GET",
                 "/datasnap/rest/tquick/fast", true},
        QuickRow{"NoSessionNamed", nullptr, "GET", "/datasnap/rest/TQuick/Fast", false},
        QuickRow{"SessionWithoutTheInstance", "/datasnap/rest/TQuickPerCall/Plain", "GET",
                 "/datasnap/rest/TQuick/Fast", false},
        QuickRow{"MethodNotQuick", "/datasnap/rest/TQuick/Plain", "GET",
                 "/datasnap/rest/TQuick/Plain", false},
        QuickRow{"OtherVerbNamesAnotherMethod", "/datasnap/rest/TQuick/Plain", "POST",
                 "/datasnap/rest/TQuick/Fast", false},
        QuickRow{"UnsupportedVerb", "/datasnap/rest/TQuick/Plain", "PATCH",
                 "/datasnap/rest/TQuick/Fast", false},
        QuickRow{"InstancePerCall", "/datasnap/rest/TQuickPerCall/Plain", "GET",
                 "/datasnap/rest/TQuickPerCall/Fast", false},
        QuickRow{"UnknownClass", "/datasnap/rest/TQuick/Plain", "GET", "/datasnap/rest/TNone/Fast",
                 false},
        QuickRow{"NotTheTransport", "/datasnap/rest/TQuick/Plain", "GET", "/index.html", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(QuickCalls, UnknownOrEndedSessionIsNotQuick) {
  const std::string id = sessionAfter("/datasnap/rest/TQuick/Plain");
  EXPECT_FALSE(quick("GET", "/datasnap/rest/TQuick/Fast?sid=0123456789abcdef0123456789abcdef"));
  // The same target must answer true first, so that the false below can only come from ending the
  // session.
  ASSERT_TRUE(quick("GET", "/datasnap/rest/TQuick/Fast?sid=" + id));
  sessions_->terminateAll();
  EXPECT_FALSE(quick("GET", "/datasnap/rest/TQuick/Fast?sid=" + id));
}

TEST_F(QuickCalls, SessionBusyWithAnotherCallIsNotQuick) {
  const std::string id = sessionAfter("/datasnap/rest/TQuick/Plain");
  const auto session = sessions_->find(id);
  ASSERT_TRUE(session);
  std::promise<void> held;
  std::promise<void> done;
  // A second thread plays the running call. A lock held by the asking thread would prove nothing:
  // trying it again is undefined for a std::mutex and succeeds for a recursive one.
  std::thread other([&] {
    std::lock_guard lock(session->callMutex());
    held.set_value();
    done.get_future().wait();
  });
  // Without this wait the question could be asked before the other thread has the lock.
  held.get_future().wait();
  // This must stay EXPECT: an ASSERT would return early and destroy a joinable std::thread, which
  // ends the process.
  EXPECT_FALSE(quick("GET", "/datasnap/rest/TQuick/Fast?sid=" + id));
  done.set_value();
  // set_value only wakes the thread; join makes certain that its lock_guard has released the mutex
  // before the last question.
  other.join();
  EXPECT_TRUE(quick("GET", "/datasnap/rest/TQuick/Fast?sid=" + id));
}

}  // namespace
}  // namespace trelvo::rest::test
