#pragma once
// Shared set-up of the web module tests: a temporary program folder with
// test templates, a dispatcher with one small test class, and request
// helpers that call the module directly (no listener).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/message.h"
#include "rest/server_class.h"
#include "rest/session.h"
#include "web/web_module.h"

namespace trelvo::web::testing {

namespace fs = std::filesystem;

// A fresh folder below the system temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "trelvo-web-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Names the rows of a table test after their `name` member.
struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& row) const {
    return row.param.name;
  }
};

inline void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline http::Request makeRequest(std::string method, const std::string& target,
                                 std::string remote = "127.0.0.1") {
  http::Request req;
  req.method = std::move(method);
  req.target = target;
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  req.remoteAddress = std::move(remote);
  req.localPort = 8080;
  req.headers.set("Host", "localhost:8080");
  return req;
}

// "TEcho" echoes its text argument; "DSMetadata" stands for the built-in
// class that the proxy leaves out.
inline void registerTestClasses(rest::DSServer& server) {
  rest::ServerClass echo;
  echo.name = "TEcho";
  echo.create = [] { return std::make_unique<rest::ServerObject>(); };
  echo.methods.push_back(
      {"Echo",
       {{"Value", rest::ParamKind::Text}},
       [](rest::ServerObject&, const std::vector<rest::Json>& a) { return a.at(0); }});
  echo.methods.push_back(
      {"updateEcho",
       {{"jsonObj", rest::ParamKind::JsonObject}},
       [](rest::ServerObject&, const std::vector<rest::Json>& a) { return a.at(0); }});
  server.registerClass(std::move(echo));

  rest::ServerClass meta;
  meta.name = "DSMetadata";
  meta.create = [] { return std::make_unique<rest::ServerObject>(); };
  meta.methods.push_back(
      {"GetServerClasses", {}, [](rest::ServerObject&, const std::vector<rest::Json>&) {
         return rest::Json::array();
       }});
  server.registerClass(std::move(meta));
}

class WebModuleTest : public ::testing::Test {
 protected:
  WebModuleTest() {
    registerTestClasses(server_);
    writeFile(root() / "templates/reversestring.html", "<p>reverse <#serverfunctioninvoker></p>");
    writeFile(root() / "templates/serverfunctioninvoker.html", "<p>invoker <#classname></p>");
  }

  const fs::path& root() const { return folder_.path(); }

  http::Response send(const http::Request& req) {
    http::Response res;
    module_.dispatch(req, res);
    return res;
  }
  http::Response get(const std::string& target, const std::string& remote = "127.0.0.1") {
    return send(makeRequest("GET", target, remote));
  }

  TempFolder folder_;
  rest::DSServer server_;
  rest::SessionManager sessions_;
  WebContext ctx_{folder_.path(), server_, sessions_};
  TWebModule1 module_{ctx_};
};

}  // namespace trelvo::web::testing
