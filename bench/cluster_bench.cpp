// Orders of 10 items per second on one embedded ERP: one server process
// called directly, then HAProxy (the shipped configuration) in front of
// one, two and three server processes, in one run on one database. Each
// round posts from the same number of CRM sessions (the balancer keeps each
// on the server that issued it) and also reports the CPU the servers used
// (cores busy): when more servers bring no more orders while each server's
// cores sit idle, the shared database is the cap. For context, durable
// SQLite commits per second on the same disk, of which an order makes two.
//
//   bench_cluster [seconds per round]   (default 5)

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "bench_pedidos.h"
#include "cluster/balancer.h"
#include "durable_commits.h"
#include "erp/erp_database.h"
#include "erp/routines.h"
#include "integration/pedido.h"
#include "integration/ttintegracao.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace trelvo::bench;
using Clock = std::chrono::steady_clock;

// Sessions of the CRM: 4 per server with three servers.
constexpr int kSessions = 12;

unsigned short freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(
      ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// CPU seconds a process has used so far (user and system).
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i >= 14) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class Server {
 public:
  Server(const fs::path& dir, const std::string& name, unsigned short port) : port_(port) {
    const fs::path out = dir / name;
    fs::create_directories(out);
    process_ = std::make_unique<trelvo::testing::ChildProcess>(
        trelvo::testing::programBeside("trelvo-server"),
        std::vector<std::string>{"--port", std::to_string(port)}, dir,
        std::map<std::string, std::string>{}, out);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (process_->out().find("listening on port") == std::string::npos) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "%s did not start: %s\n", name.c_str(), process_->err().c_str());
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  unsigned short port() const { return port_; }
  double cpu() const { return cpuSeconds(process_->pid()); }

 private:
  unsigned short port_;
  std::unique_ptr<trelvo::testing::ChildProcess> process_;
};

struct Figures {
  double orders = 0;    // orders/s
  double servers = 0;   // CPU seconds per second of all servers
  double balancer = 0;  // of HAProxy
  double clients = 0;   // of this process, the CRM sessions
};

// Posts through `port` for `seconds` while `servers` (and the balancer,
// when there is one) serve; the orders/s and the cores each side used.
Figures round(unsigned short port, const std::vector<std::unique_ptr<Server>>& servers,
              pid_t balancer, double seconds, const char* prefix) {
  std::vector<double> before;
  for (const auto& s : servers) before.push_back(s->cpu());
  const double balancerBefore = balancer > 0 ? cpuSeconds(balancer) : 0;
  const double clientsBefore = cpuSeconds(::getpid());
  const auto start = Clock::now();
  Figures f;
  f.orders = httpRate(port, kSessions, 10, seconds, prefix);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t i = 0; i < servers.size(); ++i) {
    f.servers += (servers[i]->cpu() - before[i]) / wall;
  }
  if (balancer > 0) f.balancer = (cpuSeconds(balancer) - balancerBefore) / wall;
  f.clients = (cpuSeconds(::getpid()) - clientsBefore) / wall;
  return f;
}

void print(const std::string& name, const Figures& f, double direct) {
  std::printf("%-28s %9.1f %7.2f %8.2f %9.2f %8.2f\n", name.c_str(), f.orders, f.orders / direct,
              f.servers, f.balancer, f.clients);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const auto haproxy = trelvo::cluster::findHaproxy();
  if (!haproxy) {
    std::fprintf(stderr,
                 "bench_cluster: haproxy is not installed (scripts/setup.sh installs it)\n");
    return 1;
  }
  std::random_device rd;
  const fs::path dir =
      fs::temp_directory_path() /
      ("trelvo-bench-cluster-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  fs::current_path(dir);
  trelvo::erp::installRoutines();
  trelvo::erp::initDatabase((dir / "erp.db").string(), trelvo::erp::InitOptions{});
  criarClientes(dir / "erp.db");
  std::ofstream(dir / "config.ini") << "[Server]\nDatabase=" << (dir / "erp.db").string()
                                    << "\nUser_Name=" << trelvo::erp::kDefaultUser
                                    << "\nPassword=" << trelvo::erp::kDefaultPassword << "\n";
  // Each customer's first order adds its side records: one order each
  // first, so that the rounds measure the steady state.
  {
    trelvo::integration::TTIntegracao module;
    for (int n = 0; n < kClientes; ++n) {
      exigir(trelvo::integration::postPedido(module, pedido(novoId("W-"), 1)), "warm-up call");
    }
  }

  std::vector<unsigned short> ports;
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < 3; ++i) {
    ports.push_back(freePort());
    servers.push_back(std::make_unique<Server>(dir, "s" + std::to_string(i + 1), ports.back()));
  }

  std::printf("orders of 10 items, %d sessions, %.0f s per round; cores busy per side\n", kSessions,
              seconds);
  std::printf("%-28s %9s %7s %8s %9s %8s\n", "", "orders/s", "ratio", "servers", "haproxy",
              "clients");
  std::vector<std::unique_ptr<Server>> serving;
  serving.push_back(std::move(servers[0]));
  const Figures direct = round(ports[0], serving, 0, seconds, "D-");
  print("one server, no balancer", direct, direct.orders);
  for (std::size_t n = 1; n <= 3; ++n) {
    if (n > 1) serving.push_back(std::move(servers[n - 1]));
    const std::vector<unsigned short> used(ports.begin(),
                                           ports.begin() + static_cast<std::ptrdiff_t>(n));
    trelvo::cluster::Balancer balancer(*haproxy, dir, freePort(), used);
    for (std::size_t i = 0; i < n; ++i) {
      if (!balancer.waitFor(i, "UP")) {
        std::fprintf(stderr, "server %zu not up behind haproxy\n", i + 1);
        return 1;
      }
    }
    const std::string prefix = "B" + std::to_string(n) + "-";
    print("HAProxy, " + std::to_string(n) + " server" + (n > 1 ? "s" : ""),
          round(balancer.port(), serving, balancer.pid(), seconds, prefix.c_str()), direct.orders);
  }
  const double commits = durableCommitRate(dir, seconds / 2);
  std::printf("%-28s %9.1f\n", "durable commits/s, same disk", commits);
  std::printf("%-28s %9.1f\n", "limit: commits/s / 2", commits / 2);

  serving.clear();
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);
  return 0;
}
