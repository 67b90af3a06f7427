/*
 * Gives the cluster tests real server processes to talk to. An ErpFolder prepares a temporary
 * directory with the seeded database and a config.ini naming it, and keeps a SQLite connection of
 * its own for the tests' queries. A ServerProcess started on that folder leaves its constructor
 * once the program reports that it listens, so call() can follow at once. The folder must outlive
 * its servers, since its destructor deletes the files they run on.
 */
#include "cluster/server_farm.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "erp/erp_database.h"
#include "erp/routines.h"
#include "http/test_client.h"
#include "support/seeded_erp.h"

namespace trelvo::cluster {

namespace {

// A sanitized server takes a while to start.
constexpr std::chrono::seconds kStartTimeout{60};

}  // namespace

// Port 0 lets the system pick; the acceptor closes on return, which leaves the number free for a
// server to bind.
unsigned short freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(
      ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

ErpFolder::ErpFolder(const std::string& name, const std::string& serverSettings)
    : dir_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
  // A folder left by an earlier process with the same id would bring its old orders along.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  testing::copySeededErp(database());
  erp::installRoutines();  // the test's own connection takes user locks too
  std::ofstream(dir_ / "config.ini")
      << "[Server]\nDriver=sqlite\nDatabase=" << database().string()
      << "\nUser_Name=" << erp::kDefaultUser << "\nPassword=" << erp::kDefaultPassword << "\n"
      << serverSettings;
  if (sqlite3_open(database().c_str(), &db_) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + database().string());
  }
  // A statement that meets a lock held by a server retries for up to 30 s instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 30000);
}

ErpFolder::~ErpFolder() {
  sqlite3_close(db_);
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  fs::remove_all(dir_, ec);
}

std::string ErpFolder::scalar(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  std::string value;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return value;
}

// sqlite3_exec runs the statements of a text separated by semicolons and stops at the first that
// fails; those before it stay in effect unless the text opened a transaction.
void ErpFolder::sql(const std::string& statement) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "sqlite3_exec failed";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

ServerProcess::ServerProcess(const ErpFolder& folder, const std::string& name, unsigned short port,
                             bool transactionLog)
    : port_(port) {
  const fs::path out = folder.dir() / name;
  fs::create_directories(out);
  process_ = std::make_unique<testing::ChildProcess>(
      testing::programBeside("trelvo-server"),
      transactionLog ? std::vector<std::string>{"--port", std::to_string(port), "--log"}
                     : std::vector<std::string>{"--port", std::to_string(port)},
      folder.dir(), std::map<std::string, std::string>{}, out);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (process_->out().find("listening on port") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(name + " did not start: " + process_->err());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// A member of the intake's result object ({"result":[{...}]}), or empty.
std::string resultMember(const std::string& body, const char* key) {
  // With exceptions off, a body that is not JSON parses to a discarded value, which fails
  // is_object() below.
  const auto j = rest::Json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("result") || !j["result"].is_array() || j["result"].empty() ||
      !j["result"][0].is_object())
    return {};
  return j["result"][0].value(key, "");
}

}  // namespace

std::string Answer::resultStatus() const {
  return resultMember(body, "status");
}

std::string Answer::mensagem() const {
  return resultMember(body, "mensagem");
}

Answer call(unsigned short port, const std::string& method, const std::string& target,
            const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::chrono::seconds timeout) {
  Answer a;
  try {
    testing::HttpClient client(port, "127.0.0.1", timeout);
    auto h = headers;
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    const testing::HttpReply r = client.request(method, target, body, h);
    a.status = r.status;
    a.body = r.body;
    a.pragma = r.header("pragma");
  } catch (const std::exception& e) {
    // What the client throws becomes data for the test to report; an exception leaving a
    // std::thread would end the whole process.
    a.transportFailed = true;
    a.failure = e.what();
  }
  return a;
}

std::string sessionOf(const std::string& pragma) {
  // Parsed by hand: client threads compiling a std::regex at once race in
  // the library's scanner.
  constexpr std::string_view kItem = "dssession=";
  const auto at = pragma.find(kItem);
  if (at == std::string::npos) return {};
  const auto start = at + kItem.size();
  // For "dssession=12.3,x" start is 10 and the comma is at 14, so 4 characters are taken; without
  // a comma the count is huge and substr stops at the end.
  return pragma.substr(start, pragma.find(',', start) - start);
}

}  // namespace trelvo::cluster
