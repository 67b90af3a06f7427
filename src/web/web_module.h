#pragma once
// TWebModule1: decides what answers a request. Actions first
// (/ReverseString, /ServerFunctionInvoker, /), then the REST transport for
// "datasnap*", then static files below the program's folder, then the
// default action.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/adaptive_mutex.h"
#include "http/message.h"
#include "rest/rest_dispatcher.h"
#include "rest/server_class.h"
#include "rest/session.h"
#include "web/web_file_dispatcher.h"

namespace trelvo::web {

// The folder of the running executable; web files resolve against it.
std::filesystem::path executableDir();
std::filesystem::path executablePath();

struct WebContext {
  std::filesystem::path rootDir;  // the program's folder
  rest::DSServer& server;
  rest::SessionManager& sessions;
  // How static files are read (tests put a slow disk here).
  FileReader readFile = readWholeFile;
};

class TWebModule1 {
 public:
  explicit TWebModule1(WebContext& ctx);  // WebModuleCreate
  // Answers every request; failures become status 500, nothing is thrown.
  void dispatch(const http::Request& req, http::Response& res);

 private:
  void webModuleDefaultAction(const http::Request& req, http::Response& res);
  void producePage(std::string_view templateFile, const http::Request& req, http::Response& res);
  std::string serverFunctionInvokerHTMLTag(const http::Request& req, std::string_view tag) const;
  // WebFileDispatcher1: false when the path is not a file it serves.
  bool dispatchFile(const http::Request& req, http::Response& res);
  void webFileDispatcher1BeforeDispatch(const StaticFile& file);
  const std::filesystem::path& canonicalRoot();
  // The one place the proxy file may be written: js/serverfunctions.js.
  const std::filesystem::path& proxyFile();

  WebContext& ctx_;
  rest::RestDispatcher rest_;
  bool invokerActionEnabled_ = false;  // set again before every request
  std::filesystem::path canonicalRoot_;
  std::filesystem::path proxyFile_;
};

// Module instances are made as requests need them and reused; one instance
// serves one request at a time. serve() may block (templates, files, the
// database), so it runs on the listener's handler pool.
class WebModulePool {
 public:
  explicit WebModulePool(WebContext ctx);
  ~WebModulePool();
  WebModulePool(const WebModulePool&) = delete;
  WebModulePool& operator=(const WebModulePool&) = delete;
  void serve(const http::Request& req, http::Response& res);

  // Instances made so far, and those waiting for a request.
  std::size_t createdCount() const;
  std::size_t idleCount() const;

 private:
  // Idle instances wait first in a few slots, each taken or given back with
  // one atomic exchange, which costs a call less than a lock and a list;
  // the locked list keeps those beyond (more handlers than slots).
  static constexpr std::size_t kSlots = 16;

  std::unique_ptr<TWebModule1> acquire();
  void release(std::unique_ptr<TWebModule1> m);

  WebContext ctx_;
  std::array<std::atomic<TWebModule1*>, kSlots> slots_{};
  mutable common::AdaptiveMutex mutex_;
  std::vector<std::unique_ptr<TWebModule1>> idle_;
  std::atomic<std::size_t> created_ = 0;
};

}  // namespace trelvo::web
