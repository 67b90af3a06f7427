/*
 * Answers each request with a page, a REST result, a static file or the default action, and lends
 * out the module objects that do so. WebModulePool::serve takes an idle TWebModule1 or makes one,
 * lets it dispatch a single request, then gives it back. While lent, an instance belongs to one
 * thread, so its flag and cached paths need no lock. dispatch tries the routes in a fixed order
 * and turns what they throw into a plain-text 500.
 */
#include "web/web_module.h"

#include <array>
#include <exception>
#include <string_view>
#include <system_error>

#include "common/regional.h"
#include "common/text.h"
#include "web/page_producer.h"
#include "web/proxy_generator.h"
#include "web/web_file_dispatcher.h"

namespace trelvo::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptName = "";  // the listener serves the module at the site root
constexpr std::string_view kClassName = "TTIntegracao";
constexpr std::string_view kReverseStringPath = "/ReverseString";
constexpr std::string_view kInvokerPath = "/ServerFunctionInvoker";
constexpr std::string_view kReverseStringTemplate = "templates/reversestring.html";
constexpr std::string_view kInvokerTemplate = "templates/serverfunctioninvoker.html";
constexpr std::string_view kProxyFolder = "js";
constexpr std::string_view kProxyFileName = "serverfunctions.js";
constexpr std::array<std::string_view, 3> kLocalAddresses = {"127.0.0.1", "0:0:0:0:0:0:0:1", "::1"};

// Only the peer address counts: forwarding headers are the caller's own words.
bool allowServerFunctionInvoker(const http::Request& req) {
  for (std::string_view a : kLocalAddresses) {
    if (req.remoteAddress == a) return true;
  }
  return false;
}

// Drops the headers and body a handler had set before it threw, so nothing of a half-built page or
// file goes out with the 500.
void fail(http::Response& res, const std::string& message) {
  res.status = 500;
  res.reason.clear();
  res.headers = {};
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = message;
}

}  // namespace

fs::path executablePath() {
  // Read once, on the first call; a failed read stays an empty path, with which proxyIsStale
  // reports only a missing file as stale.
  static const fs::path exe = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
  }();
  return exe;
}

fs::path executableDir() {
  return executablePath().parent_path();
}

TWebModule1::TWebModule1(WebContext& ctx) : ctx_(ctx), rest_(ctx.server, ctx.sessions) {}

void TWebModule1::dispatch(const http::Request& req, http::Response& res) {
  try {
    // WebModuleBeforeDispatch
    invokerActionEnabled_ = allowServerFunctionInvoker(req);

    if (req.path == kReverseStringPath) return producePage(kReverseStringTemplate, req, res);
    // For a peer that is not local this path is not refused here: it falls through the later
    // routes like an unknown one.
    if (invokerActionEnabled_ && req.path == kInvokerPath)
      return producePage(kInvokerTemplate, req, res);
    if (req.path.empty() || req.path == "/") return webModuleDefaultAction(req, res);
    if (rest_.matches(req)) return rest_.handle(req, res);
    if ((req.method == "GET" || req.method == "HEAD") && dispatchFile(req, res)) return;
    webModuleDefaultAction(req, res);
  } catch (const std::exception& e) {
    fail(res, e.what());
  } catch (...) {
    fail(res, "Internal Server Error");
  }
}

void TWebModule1::webModuleDefaultAction(const http::Request& req, http::Response& res) {
  if (req.path.empty() || req.path == "/") return producePage(kReverseStringTemplate, req, res);
  res.redirect(std::string(kScriptName) + "/");
}

void TWebModule1::producePage(std::string_view templateFile, const http::Request& req,
                              http::Response& res) {
  const PageProducer producer(ctx_.rootDir, std::string(templateFile));
  res.body = producer.content(
      [&](std::string_view tag) { return serverFunctionInvokerHTMLTag(req, tag); });
  res.status = 200;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
}

std::string TWebModule1::serverFunctionInvokerHTMLTag(const http::Request& req,
                                                      std::string_view tag) const {
  if (http::iequals(tag, "urlpath")) return std::string(kScriptName);
  if (http::iequals(tag, "port")) return std::to_string(req.localPort);
  // The Host header is the caller's text, so it is escaped before it enters the page.
  if (http::iequals(tag, "host")) return common::htmlEscape(req.headers.get("Host"));
  if (http::iequals(tag, "classname")) return std::string(kClassName);
  if (http::iequals(tag, "loginrequired")) return "false";  // no authentication manager
  if (http::iequals(tag, "serverfunctionsjs"))
    return std::string(kScriptName) + "/js/serverfunctions.js";
  if (http::iequals(tag, "servertime"))
    return common::regional().dateTimeToText(common::localNow());
  if (http::iequals(tag, "serverfunctioninvoker")) {
    if (!allowServerFunctionInvoker(req)) return {};
    return "<div><a href=\"" + std::string(kScriptName) + std::string(kInvokerPath) +
           "\" target=\"_blank\">Server Functions</a></div>";
  }
  return {};
}

bool TWebModule1::dispatchFile(const http::Request& req, http::Response& res) {
  const auto file = resolveStaticFile(canonicalRoot(), req.path);
  if (!file) return false;
  // Must come before sending, so that a proxy rewritten here is the one read and dated in the
  // answer.
  webFileDispatcher1BeforeDispatch(*file);
  sendStaticFile(*file, req, res, ctx_.readFile);
  return true;
}

void TWebModule1::webFileDispatcher1BeforeDispatch(const StaticFile& file) {
  // Only the one proxy file, by its exact name, is ever written: any other
  // name (another letter case, another folder) is an ordinary static file,
  // so an anonymous GET can never make the server create a file.
  if (file.fileName != kProxyFileName || file.file != proxyFile()) return;
  std::error_code ec;
  if (!fs::is_directory(file.file.parent_path(), ec)) return;
  // A missing file counts as stale, so the first request for it generates the proxy; later ones
  // rewrite it only once the executable is newer.
  if (!proxyIsStale(file.file, executablePath())) return;
  writeJavaScriptProxy(ctx_.server, file.file.parent_path(), file.file.filename().string());
}

const fs::path& TWebModule1::proxyFile() {
  if (proxyFile_.empty()) {
    std::error_code ec;
    // Compared with StaticFile::file, which is canonical, so links must be resolved here too: with
    // js a link, the plain joined path would never match. The weak form also accepts a proxy not
    // yet written.
    proxyFile_ = fs::weakly_canonical(canonicalRoot() / kProxyFolder / kProxyFileName, ec);
    if (ec) proxyFile_ = canonicalRoot() / kProxyFolder / kProxyFileName;
  }
  return proxyFile_;
}

const fs::path& TWebModule1::canonicalRoot() {
  if (canonicalRoot_.empty()) {
    std::error_code ec;
    canonicalRoot_ = fs::weakly_canonical(fs::absolute(ctx_.rootDir, ec), ec);
    if (ec) canonicalRoot_ = fs::absolute(ctx_.rootDir).lexically_normal();
  }
  return canonicalRoot_;
}

// --- WebModulePool -------------------------------------------------------

WebModulePool::WebModulePool(WebContext ctx) : ctx_(std::move(ctx)) {}

// Slots hold raw pointers and are freed by hand, while idle_ frees its own; no serve() may still
// be running.
WebModulePool::~WebModulePool() {
  for (auto& slot : slots_) delete slot.load();
}

void WebModulePool::serve(const http::Request& req, http::Response& res) {
  std::unique_ptr<TWebModule1> module;
  try {
    module = acquire();
  } catch (const std::exception& e) {
    fail(res, e.what());
    return;
  }
  module->dispatch(req, res);  // never throws
  release(std::move(module));
}

std::unique_ptr<TWebModule1> WebModulePool::acquire() {
  for (auto& slot : slots_) {
    // A cheap look that passes over empty slots without writing to them; another thread may still
    // win the slot, so the exchange can return null.
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    // Acquire: what the instance's last request left in it is seen here.
    if (TWebModule1* m = slot.exchange(nullptr, std::memory_order_acquire))
      return std::unique_ptr<TWebModule1>(m);
  }
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto m = std::move(idle_.back());
      idle_.pop_back();
      return m;
    }
  }
  // Made outside the lock and without an upper limit: 20 overlapping requests on a new pool make
  // 20 instances, of which 16 can wait in slots and 4 in the list. Each keeps a reference to ctx_,
  // so the pool must outlive them.
  auto m = std::make_unique<TWebModule1>(ctx_);
  created_.fetch_add(1, std::memory_order_relaxed);
  return m;
}

void WebModulePool::release(std::unique_ptr<TWebModule1> m) {
  for (auto& slot : slots_) {
    TWebModule1* empty = nullptr;
    // Release order publishes the module's cached paths to the thread that next takes it. The
    // unique_ptr lets go only after the exchange succeeds, so a lost race just tries the next
    // slot.
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(empty, m.get(), std::memory_order_release,
                                     std::memory_order_relaxed)) {
      (void)m.release();  // the slot owns it now
      return;
    }
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(m));
}

std::size_t WebModulePool::createdCount() const {
  return created_.load(std::memory_order_relaxed);
}

// Slots and list are read one after the other, so the sum is exact only while no request is
// running.
std::size_t WebModulePool::idleCount() const {
  std::size_t idle = 0;
  for (const auto& slot : slots_) idle += slot.load(std::memory_order_acquire) != nullptr ? 1 : 0;
  std::lock_guard lock(mutex_);
  return idle + idle_.size();
}

}  // namespace trelvo::web
