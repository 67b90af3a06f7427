#pragma once
// Server processes of the build on one embedded ERP, as an installation
// with several servers runs them: a work folder holding a copy of the
// seeded ERP and a config.ini naming it, each server started in it on a
// port of its own (kept across restarts), and a CRM-like view of one call.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rest/server_class.h"
#include "support/child_process.h"

namespace trelvo::cluster {

namespace fs = std::filesystem;

// A TCP port free on 127.0.0.1 now.
unsigned short freePort();

class ErpFolder {
 public:
  // `serverSettings` are extra lines of the [Server] section.
  ErpFolder(const std::string& name, const std::string& serverSettings = {});
  ~ErpFolder();
  const fs::path& dir() const { return dir_; }
  fs::path database() const { return dir_ / "erp.db"; }
  // One value of a query on the database, as text ("" for NULL or no row).
  std::string scalar(const std::string& sql) const;
  void sql(const std::string& statement) const;

 private:
  fs::path dir_;
  sqlite3* db_ = nullptr;
};

class ServerProcess {
 public:
  // Starts trelvo-server in the folder on `port` and waits until it listens.
  // With `transactionLog` its transaction log goes to standard output.
  ServerProcess(const ErpFolder& folder, const std::string& name, unsigned short port,
                bool transactionLog = false);
  unsigned short port() const { return port_; }
  void signal(int sig) const { process_->signal(sig); }
  int wait() { return process_->wait(); }
  // What it wrote to standard error (the diagnostic log).
  std::string diagnostics() const { return process_->err(); }
  // What it wrote to standard output.
  std::string output() const { return process_->out(); }

 private:
  unsigned short port_;
  std::unique_ptr<testing::ChildProcess> process_;
};

// One call as the CRM sees it: an answer, or a transport failure (no
// connection, connection lost, no answer in time).
struct Answer {
  bool transportFailed = false;
  std::string failure;
  int status = 0;
  std::string body;
  std::string pragma;

  // The intake's "status" and "mensagem", when the body is a result.
  std::string resultStatus() const;
  std::string mensagem() const;
};

Answer call(unsigned short port, const std::string& method, const std::string& target,
            const std::string& body = {},
            const std::vector<std::pair<std::string, std::string>>& headers = {},
            std::chrono::seconds timeout = std::chrono::seconds(30));

// The session identifier of a Pragma answer header, or empty.
std::string sessionOf(const std::string& pragma);

inline constexpr const char* kPedidoPath = "/datasnap/rest/TTIntegracao/Pedido";
inline constexpr const char* kJaInserido = "Atenção! Pedido já inserido no Dravona em ";

}  // namespace trelvo::cluster
