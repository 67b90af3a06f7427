/*
 * Runs HAProxy for the cluster tests and reads server states from its stats socket. The
 * constructor rewrites the shipped configuration, starts the process and polls until each server
 * is listed. states() asks over a new connection each time, and waitFor() repeats it until one
 * server reaches the wanted state.
 */
#include "cluster/balancer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace trelvo::cluster {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text; testConfig then finds no server lines and
// throws if any ports were given.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shipped configuration with the test's global section, frontend port
// and servers.
std::string testConfig(const fs::path& socket, unsigned short port,
                       const std::vector<unsigned short>& serverPorts) {
  std::istringstream shipped(
      readFile(fs::path(TRELVO_SOURCE_DIR) / "packaging" / "haproxy" / "trelvo.cfg"));
  std::string out = "global\n    stats socket " + socket.string() + " mode 600 level admin\n";
  bool inGlobal = false;
  std::size_t server = 0;
  for (std::string line; std::getline(shipped, line);) {
    if (line.rfind("global", 0) == 0) {
      inGlobal = true;
      continue;
    }
    // The section ends at the next line that starts in the first column and is not a comment, such
    // as "defaults"; that line itself is kept.
    if (inGlobal && !line.empty() && line[0] != ' ' && line[0] != '#') inGlobal = false;
    if (inGlobal) continue;
    const auto first = line.find_first_not_of(' ');
    const std::string body = first == std::string::npos ? "" : line.substr(first);
    if (body.rfind("bind ", 0) == 0) {
      line = "    bind 127.0.0.1:" + std::to_string(port);
    } else if (body.rfind("server ", 0) == 0) {
      // Surplus shipped servers are left out: with three ports, a fourth server line is dropped.
      if (server >= serverPorts.size()) continue;
      // states() finds its rows by the name prefix "trelvo", so the two must change together. The
      // options of the shipped line give way to a plain check.
      line = "    server trelvo" + std::to_string(server + 1) +
             " 127.0.0.1:" + std::to_string(serverPorts[server]) + " check";
      ++server;
    }
    out += line + "\n";
  }
  if (server != serverPorts.size())
    throw std::runtime_error("the shipped file has too few servers");
  return out;
}

}  // namespace

std::optional<fs::path> findHaproxy() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Searched last, so a haproxy found through PATH wins.
  path += ":/usr/sbin:/usr/local/sbin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "haproxy";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Balancer::Balancer(const fs::path& program, const fs::path& dir, unsigned short port,
                   const std::vector<unsigned short>& serverPorts)
    : port_(port), socket_(dir / "haproxy.sock") {
  const fs::path config = dir / "haproxy.cfg";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process starts.
  std::ofstream(config) << testConfig(socket_, port, serverPorts);
  const fs::path out = dir / "haproxy";
  fs::create_directories(out);
  // -db: in the foreground, whatever the configuration says.
  process_ = std::make_unique<testing::ChildProcess>(
      program, std::vector<std::string>{"-db", "-f", config.string()}, dir,
      std::map<std::string, std::string>{}, out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Until the socket answers, states() is empty and the loop goes on. Being listed does not mean
  // being up; callers use waitFor for that.
  while (states().size() != serverPorts.size()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("haproxy did not start: " + process_->err());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Balancer::~Balancer() = default;

std::string Balancer::ask(const std::string& command) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_.string();
  // The path needs room for its closing zero, which the zeroed address supplies; on Linux 107
  // characters still fit and 108 do not.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    throw std::runtime_error("socket path too long: " + path);
  }
  path.copy(address.sun_path, path.size());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char buffer[4096];
      // HAProxy closes the connection after answering a command, which ends this loop.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) answer.append(buffer, n);
    }
  }
  ::close(fd);
  return answer;
}

std::vector<std::string> Balancer::states() const {
  // "show stat" is CSV: proxy, server, ... with the status in column 18.
  std::istringstream csv(ask("show stat"));
  std::vector<std::string> out;
  for (std::string line; std::getline(csv, line);) {
    // Keeps the server rows and drops the header and the FRONTEND and BACKEND totals.
    if (line.rfind("trelvo_servers,trelvo", 0) != 0) continue;
    std::istringstream fields(line);
    std::string field;
    // The loop needs no body: when it ends, field holds the eighteenth column.
    for (int i = 0; i < 18 && std::getline(fields, field, ','); ++i) {
    }
    out.push_back(field);
  }
  return out;
}

bool Balancer::waitFor(std::size_t index, const std::string& state) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto now = states();
    // Matched as a prefix because HAProxy adds check progress: "UP 1/3" also counts as "UP". An
    // index past the list, or a balancer that does not answer, waits out the deadline.
    if (index < now.size() && now[index].rfind(state, 0) == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace trelvo::cluster
