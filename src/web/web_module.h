#pragma once
// TWebModule1: decides what answers a request. Actions first
// (/ReverseString, /ServerFunctionInvoker, /), then the REST transport for
// "datasnap*", then static files below the program's folder, then the
// default action.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "http/message.h"
#include "rest/rest_dispatcher.h"
#include "rest/server_class.h"
#include "rest/session.h"

namespace trelvo::web {

// The folder of the running executable; web files resolve against it.
std::filesystem::path executableDir();
std::filesystem::path executablePath();

struct WebContext {
  std::filesystem::path rootDir;  // the program's folder
  rest::DSServer& server;
  rest::SessionManager& sessions;
};

class TWebModule1 {
 public:
  explicit TWebModule1(WebContext& ctx);  // WebModuleCreate
  void dispatch(const http::Request& req, http::Response& res);

 private:
  WebContext& ctx_;
  rest::RestDispatcher rest_;
  bool invokerActionEnabled_ = false;  // set again before every request
};

// Module instances are made as requests need them and reused; one instance
// serves one request at a time.
class WebModulePool {
 public:
  explicit WebModulePool(WebContext ctx);
  void serve(const http::Request& req, http::Response& res);

 private:
  std::unique_ptr<TWebModule1> acquire();
  void release(std::unique_ptr<TWebModule1> m);

  WebContext ctx_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TWebModule1>> idle_;
};

}  // namespace trelvo::web
