// Feeds raw bytes to the listener's request parser exactly as a connection
// does (folded-line check, Beast parser with the listener's limits, the
// framing rules), dispatches every request it completes to the web module
// (actions, pages, static files, the REST transport with sessions), and
// writes each answer through Beast's serializer. Refusals are expected;
// crashes, leaks and undefined behaviour are not.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/answer.h"
#include "http/listener.h"
#include "http/request_parser.h"
#include "rest/server_class.h"
#include "rest/session.h"
#include "web/web_module.h"

namespace {

namespace fs = std::filesystem;
namespace http = trelvo::http;
namespace rest = trelvo::rest;
namespace bhttp = boost::beast::http;

// Sessions opened by session-less calls are ended now and then, so memory
// stays flat over a long run.
constexpr unsigned kSessionSweep = 4096;

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Site {
  Site() {
    std::string pattern = (fs::temp_directory_path() / "trelvo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    writeFile(root / "templates/reversestring.html",
              "<p><#serverfunctioninvoker><#host><#port></p>");
    writeFile(root / "templates/serverfunctioninvoker.html", "<#classname><#serverfunctionsjs>");
    writeFile(root / "js/dsrest.js", "\xEF\xBB\xBF// client");
    writeFile(root / "style.css", "body{}");

    rest::ServerClass echo;
    echo.name = "TEcho";
    echo.create = [] { return std::make_unique<rest::ServerObject>(); };
    auto first = [](rest::ServerObject&, const std::vector<rest::Json>& a) { return a.at(0); };
    echo.methods.push_back({"Echo", {{"Value", rest::ParamKind::Text}}, first});
    echo.methods.push_back({"updateEcho", {{"jsonObj", rest::ParamKind::JsonObject}}, first});
    echo.methods.push_back({"Pair",
                            {{"a", rest::ParamKind::JsonValue}, {"b", rest::ParamKind::JsonValue}},
                            [](rest::ServerObject&, const std::vector<rest::Json>& a) {
                              return rest::Json::array({a.at(0), a.at(1)});
                            }});
    server.registerClass(std::move(echo));
    pool = std::make_unique<trelvo::web::WebModulePool>(
        trelvo::web::WebContext{root, server, sessions});
  }

  fs::path root;
  rest::DSServer server;
  rest::SessionManager sessions;
  std::unique_ptr<trelvo::web::WebModulePool> pool;
  unsigned runs = 0;
};

std::string serialize(http::detail::Answer& answer) {
  return answer.head + answer.body;
}

// One connection's bytes: requests are parsed and answered until the bytes
// run out or an answer closes the connection.
void serveConnection(Site& site, std::string_view in) {
  const http::ListenerLimits limits;
  while (!in.empty()) {
    http::Request req;
    req.remoteAddress = (site.runs & 1) ? "127.0.0.1" : "192.0.2.7";
    req.localPort = 8080;
    http::detail::RequestParser parser(req);
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);
    parser.eager(true);
    http::detail::Answer answer;
    boost::beast::error_code ec;
    while (!in.empty() && !parser.is_done()) {
      const std::size_t used = parser.parse(boost::asio::buffer(in.data(), in.size()), ec);
      in.remove_prefix(used);
      if (ec || used == 0) break;
    }
    if (ec == bhttp::error::need_more || (!ec && !parser.is_done())) return;  // waits for bytes
    if (ec) {
      http::detail::buildRefusal(parser.refusal() ? parser.refusal() : 400, answer);
      serialize(answer);
      return;
    }
    http::Response res;
    site.pool->serve(req, res);
    bool keepAlive = parser.keep_alive();
    http::detail::buildAnswer(res, parser.version(), parser.head(), keepAlive, answer);
    serialize(answer);
    if (!keepAlive) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Site site;
  serveConnection(site, std::string_view(reinterpret_cast<const char*>(data), size));
  if (++site.runs % kSessionSweep == 0) site.sessions.terminateAll();
  return 0;
}
