// The bytes of an answer's head: the handler's fields as given, without a
// line break or NUL anywhere, framed by the listener alone.

#include "http/answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace trelvo::http::detail {
namespace {

// One case for buildAnswer: the response a handler fills and the exact bytes expected. The
// defaults mean HTTP/1.1 (version 11; 10 is HTTP/1.0), a request other than HEAD, and a connection
// kept open. keepAliveIn is what the caller passes, keepAliveOut what it must find afterwards.
struct AnswerRow {
  const char* name;
  std::function<void(Response&)> fill;
  std::string head;  // expected, up to and with the empty line
  std::string body;
  unsigned version = 11;
  bool headRequest = false;
  bool keepAliveIn = true;
  bool keepAliveOut = true;
};

// Connection is written only where it departs from the version's default: "close" for 1.1,
// "keep-alive" for 1.0. A HEAD request still gets the length of the body, 4 for "abcd", but not
// the body.
const AnswerRow kAnswerRows[] = {
    {"FieldsInOrderThenTheLength",
     [](Response& r) {
       r.headers.set("Content-Type", "application/json");
       r.headers.set("Pragma", "dssession=ab,dssessionexpires=1200000");
       r.body = "{}";
     },
     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
     "Pragma: dssession=ab,dssessionexpires=1200000\r\nContent-Length: 2\r\n\r\n",
     "{}"},
    {"LineBreaksAndNulsNeverReachTheHead",
     [](Response& r) {
       r.status = 403;
       // Only the line break goes; the blank after it stays and keeps the two words apart.
       r.reason = "Session has\r\n expired";
       // The length is given because the text holds a NUL, where a plain literal would end. Of the
       // 20 characters, CR, LF and NUL are dropped and 17 remain on one line.
       r.headers.set("X-A", std::string("a\r\nSet-Cookie: x=1\0b", 20));
       r.headers.set("X-\nB", "b");
       // Nothing is left of this name once the breaks are removed, so the whole field is left out.
       r.headers.set("\r\n", "dropped");
     },
     "HTTP/1.1 403 Session has expired\r\nX-A: aSet-Cookie: x=1b\r\nX-B: b\r\n"
     "Content-Length: 0\r\n\r\n",
     ""},
    {"LineBreaksAtTheEndOfLongTexts",
     [](Response& r) {
       r.reason = "Long reason\r";
       r.headers.set("X-Abcdefgh\r", "0123456789abcdef\n");
     },
     "HTTP/1.1 200 Long reason\r\nX-Abcdefgh: 0123456789abcdef\r\nContent-Length: 0\r\n\r\n", ""},
    {"BlanksAroundAValueAreTrimmed", [](Response& r) { r.headers.set("X-A", " \tv w\t "); },
     "HTTP/1.1 200 OK\r\nX-A: v w\r\nContent-Length: 0\r\n\r\n", ""},
    {"TheHandlersFramingFieldsAreDropped",
     [](Response& r) {
       // None of these three is copied. The length is counted from the body, 3 instead of 99, but
       // the wish to close is honoured: keepAlive turns false and the listener writes its own
       // Connection field.
       r.headers.set("Content-Length", "99");
       r.headers.set("Transfer-Encoding", "chunked");
       r.headers.set("Connection", "close");
       r.body = "abc";
     },
     "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\n", "abc", 11, false, true,
     false},
    {"Http10KeepAliveIsSaid", [](Response& r) { r.body = "x"; },
     "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n", "x", 10},
    {"Http10CloseSaysNothing", [](Response& r) { r.body = "x"; },
     "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", "x", 10, false, false, false},
    {"Http11CloseIsSaid", [](Response& r) { r.status = 404; },
     "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "", 11, false,
     false, false},
    {"HeadDeclaresTheLengthOfNoBody", [](Response& r) { r.body = "abcd"; },
     "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "", 11, true},
    {"NoContentCarriesNoLength",
     [](Response& r) {
       // A 204 answer has no body, so the text set here is not sent and no length is declared.
       r.status = 204;
       r.body = "ignored";
     },
     "HTTP/1.1 204 No Content\r\n\r\n", ""},
    {"NotModifiedCarriesNoLength", [](Response& r) { r.status = 304; },
     "HTTP/1.1 304 Not Modified\r\n\r\n", ""},
};

class AnswerBytes : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(AnswerBytes, HeadAndBodyAreAsTheRulesSay) {
  const AnswerRow& row = GetParam();
  Response res;
  row.fill(res);
  // A copy, because buildAnswer both reads and changes this flag.
  bool keepAlive = row.keepAliveIn;
  Answer out;
  // An Answer may be used again, so buildAnswer must replace the old head and not append to it.
  out.head = "left over from the last answer";
  buildAnswer(res, row.version, row.headRequest, keepAlive, out);
  EXPECT_EQ(out.head, row.head);
  EXPECT_EQ(out.body, row.body);
  EXPECT_EQ(keepAlive, row.keepAliveOut);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerBytes, ::testing::ValuesIn(kAnswerRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RefusalBytes, ClosesWithThePlainReason) {
  Answer out;
  // A refusal is built from the status alone: its standard reason is also the body, 31 characters
  // long, and it closes the connection.
  buildRefusal(431, out);
  EXPECT_EQ(out.head,
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
            "Content-Length: 31\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.body, "Request Header Fields Too Large");
}

}  // namespace
}  // namespace trelvo::http::detail
