// Message framing: every request whose length or target a proxy in front of
// the server could read differently is refused and its connection closed,
// so bytes after it are never served as a request of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/listener.h"
#include "http/test_client.h"

namespace trelvo::http {
namespace {

using testing::HttpClient;

// The second request rides in the body of a badly framed first one.
constexpr const char* kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

struct FramingRow {
  const char* name;
  std::string raw;
  int status;
  const char* path = nullptr;  // for served requests: the path the handler saw
  const char* body = nullptr;  // and the body
};

std::string post(const std::string& fields, const std::string& body) {
  return "POST /p HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body;
}

class FramingTest : public ::testing::TestWithParam<FramingRow> {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<Listener>([](const Request& req, Response& res) {
      res.headers.set("X-Path", req.path);
      res.headers.set("X-Query", req.query);
      res.headers.set("X-Host", req.headers.get("Host"));
      res.body = req.body;
    });
    listener_->start(0);
  }
  std::unique_ptr<Listener> listener_;
};

TEST_P(FramingTest, AnswersAndClosesAsTheRulesSay) {
  const FramingRow& row = GetParam();
  HttpClient c(listener_->port());
  c.sendRaw(row.raw);
  const auto reply = c.readReply();
  EXPECT_EQ(reply.status, row.status);
  if (row.status >= 400) {
    EXPECT_FALSE(reply.keepAlive);
    EXPECT_TRUE(c.closedByPeer()) << "nothing after a refused request may be served";
    return;
  }
  if (row.path) {
    EXPECT_EQ(reply.header("x-path"), row.path);
  }
  if (row.body) {
    EXPECT_EQ(reply.body, row.body);
  }
}

const std::string kChunkedAbc = "3\r\nabc\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rfc9112, FramingTest,
    ::testing::Values(
        // Transfer-Encoding must end in chunked, alone and only in HTTP/1.1.
        FramingRow{"ChunkedIsRead", post("Transfer-Encoding: chunked\r\n", kChunkedAbc), 200, "/p",
                   "abc"},
        FramingRow{"ChunkedAnyLetterCase", post("Transfer-Encoding: Chunked\r\n", kChunkedAbc), 200,
                   "/p", "abc"},
        FramingRow{"TeIdentity", post("Transfer-Encoding: identity\r\n", kSmuggled), 400},
        FramingRow{"TeXchunked", post("Transfer-Encoding: xchunked\r\n", kSmuggled), 400},
        FramingRow{"TeChunkedThenIdentity",
                   post("Transfer-Encoding: chunked, identity\r\n", kSmuggled), 400},
        FramingRow{"TeChunkedTwice", post("Transfer-Encoding: chunked, chunked\r\n", kChunkedAbc),
                   400},
        FramingRow{"TeSplitEndingIdentity",
                   post("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", kSmuggled),
                   400},
        FramingRow{"TeEmpty", post("Transfer-Encoding: \r\n", kSmuggled), 400},
        FramingRow{"TeUnknownCodingBeforeChunked",
                   post("Transfer-Encoding: gzip, chunked\r\n", kChunkedAbc), 501},
        FramingRow{"TeWithContentLength",
                   post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", kChunkedAbc), 400},
        FramingRow{"ContentLengthWithTe",
                   post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", kChunkedAbc), 400},
        FramingRow{"TeInHttp10",
                   "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunkedAbc, 400},
        // Content-Length: one field, one decimal number.
        FramingRow{"ContentLengthIsRead", post("Content-Length: 3\r\n", "abc"), 200, "/p", "abc"},
        FramingRow{"ContentLengthTwiceEqual",
                   post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), 400},
        FramingRow{"ContentLengthTwiceDifferent",
                   post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd"), 400},
        FramingRow{"ContentLengthList", post("Content-Length: 3, 3\r\n", "abc"), 400},
        FramingRow{"ContentLengthSigned", post("Content-Length: +3\r\n", "abc"), 400},
        FramingRow{"ContentLengthNegative", post("Content-Length: -1\r\n", "abc"), 400},
        FramingRow{"ContentLengthHex", post("Content-Length: 0x3\r\n", "abc"), 400},
        FramingRow{"ContentLengthEmpty", post("Content-Length: \r\n", "abc"), 400},
        FramingRow{"ContentLengthOverflow",
                   post("Content-Length: 99999999999999999999999\r\n", "abc"), 400},
        // Chunk sizes are plain hexadecimal digits.
        FramingRow{"ChunkSizeNotHex",
                   post("Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n"), 400},
        FramingRow{"ChunkSizeNegative",
                   post("Transfer-Encoding: chunked\r\n", "-3\r\nabc\r\n0\r\n\r\n"), 400},
        FramingRow{"ChunkSizePrefixed",
                   post("Transfer-Encoding: chunked\r\n", "0x3\r\nabc\r\n0\r\n\r\n"), 400},
        FramingRow{"ChunkSizeLeadingBlank",
                   post("Transfer-Encoding: chunked\r\n", " 3\r\nabc\r\n0\r\n\r\n"), 400},
        FramingRow{"ChunkSizeOverflow",
                   post("Transfer-Encoding: chunked\r\n", "1ffffffffffffffff\r\nabc\r\n0\r\n\r\n"),
                   400},
        FramingRow{"ChunkDataLongerThanSize",
                   post("Transfer-Encoding: chunked\r\n", "3\r\nabcd\r\n0\r\n\r\n"), 400},
        FramingRow{"ChunkTrailerIsRead",
                   post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"), 200,
                   "/p", "abc"},
        FramingRow{
            "ChunkTrailerWithContentLength",
            post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\nContent-Length: 9\r\n\r\n"),
            400},
        // Field lines.
        FramingRow{"ObsFoldSpace", "GET /f HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", 400},
        FramingRow{"ObsFoldTab", "GET /f HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n", 400},
        FramingRow{"ObsFoldAfterEmptyValue", "GET /f HTTP/1.1\r\nHost: x\r\nX-A:\r\n b\r\n\r\n",
                   400},
        FramingRow{"ObsFoldOfBlanksOnly", "GET /f HTTP/1.1\r\nHost: x\r\nX-A: a\r\n \r\n\r\n", 400},
        FramingRow{"EmptyValuesAreNoFold", "GET /f HTTP/1.1\r\nHost: x\r\nX-A:\r\nX-B: \t \r\n\r\n",
                   200, "/f"},
        FramingRow{"BlankBeforeColon", "GET /f HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        FramingRow{"BareLineFeeds", "GET /f HTTP/1.1\nHost: x\n\n", 400},
        // Host: exactly one in HTTP/1.1, a valid host.
        FramingRow{"Http11WithoutHost", "GET /f HTTP/1.1\r\n\r\n", 400},
        FramingRow{"TwoHosts", "GET /f HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        FramingRow{"HostWithBlank", "GET /f HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        FramingRow{"HostWithSlash", "GET /f HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        FramingRow{"Http10WithoutHost", "GET /f HTTP/1.0\r\n\r\n", 200, "/f"},
        // Request targets.
        FramingRow{"AbsoluteFormServedAsItsPath",
                   "GET http://example.com:8080/js/dsrest.js?x=1 HTTP/1.1\r\nHost: other\r\n\r\n",
                   200, "/js/dsrest.js"},
        FramingRow{"AbsoluteFormSchemeAnyCase", "GET HTTP://h/a HTTP/1.1\r\nHost: h\r\n\r\n", 200,
                   "/a"},
        FramingRow{"AbsoluteFormWithoutPath", "GET http://h HTTP/1.1\r\nHost: h\r\n\r\n", 200, "/"},
        FramingRow{"AbsoluteFormWithUserInfo", "GET http://u@h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        FramingRow{"AbsoluteFormOtherScheme", "GET ftp://h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        FramingRow{"RelativeTarget", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        FramingRow{"HttpVersion2", "GET /f HTTP/2.0\r\nHost: h\r\n\r\n", 400}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ObsFold, ArrivingInPiecesIsRefused) {
  Listener listener([](const Request&, Response& res) { res.body = "served"; });
  listener.start(0);
  HttpClient c(listener.port());
  c.sendRaw("GET /f HTTP/1.1\r\nHost: x\r\nX-A: a\r\n");
  // The first part is read alone, before the fold comes in.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.sendRaw(" b\r\n\r\n");
  const auto reply = c.readReply();
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(c.closedByPeer());
}

TEST(AbsoluteForm, AuthorityStandsInForHostAndQueryIsKept) {
  Listener listener([](const Request& req, Response& res) {
    res.body = req.headers.get("Host") + " " + req.path + " " + req.query;
  });
  listener.start(0);
  HttpClient c(listener.port());
  c.sendRaw("GET http://example.com:8080/js/dsrest.js?x=1 HTTP/1.1\r\nHost: other\r\n\r\n");
  EXPECT_EQ(c.readReply().body, "example.com:8080 /js/dsrest.js x=1");
}

TEST(ChunkedTrailer, IsNotAHeaderAndTheConnectionStaysUsable) {
  Listener listener([](const Request& req, Response& res) {
    res.body = req.path + ":" + req.body + ":" + req.headers.get("Pragma");
  });
  listener.start(0);
  HttpClient c(listener.port());
  c.sendRaw(post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\nPragma: dssession=x\r\n\r\n") +
            "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.readReply().body, "/p:abc:");
  EXPECT_EQ(c.readReply().body, "/next::");
}

}  // namespace
}  // namespace trelvo::http
