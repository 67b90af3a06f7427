#pragma once
// HAProxy on loopback in front of server processes, run with the balancer
// configuration the package ships: its "global" section gives way to one
// fit for a test (no chroot, no user switch, a stats socket in the test's
// folder), the frontend binds a loopback port and the server lines name the
// test's servers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace trelvo::cluster {

// The haproxy program, when installed.
std::optional<std::filesystem::path> findHaproxy();

class Balancer {
 public:
  Balancer(const std::filesystem::path& program, const std::filesystem::path& dir,
           unsigned short port, const std::vector<unsigned short>& serverPorts);
  ~Balancer();
  unsigned short port() const { return port_; }
  // The state of each server as HAProxy sees it ("UP", "DOWN", ...), in
  // the order of serverPorts.
  std::vector<std::string> states() const;
  // Waits up to 30 s until server `index` is in `state`; false otherwise.
  bool waitFor(std::size_t index, const std::string& state) const;
  std::string log() const { return process_->err(); }
  pid_t pid() const { return process_->pid(); }

 private:
  std::string ask(const std::string& command) const;

  unsigned short port_;
  std::filesystem::path socket_;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace trelvo::cluster
