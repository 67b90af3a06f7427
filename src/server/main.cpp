// trelvo-server: the headless server. Starts the listener at once and runs
// until SIGINT, which stops it the way the window's Stop does, or SIGTERM,
// which drains first ([Server] DrainSeconds, StopTimeoutSeconds).
// Under systemd (Type=notify) it reports READY=1 once listening and
// STOPPING=1 on the signal. --check only checks the set-up and exits.

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "common/diag_log.h"
#include "common/log_sink.h"
#include "erp/routines.h"
#include "server/application.h"
#include "server/self_check.h"
#include "server/server_control.h"
#include "server/systemd_notify.h"

namespace {

constexpr std::string_view kDefaultPort = "8080";

struct Options {
  std::string port{kDefaultPort};
  bool log = false;
  std::string logLevel;
  bool help = false;
  bool version = false;
  bool check = false;
};

void printUsage(std::ostream& out) {
  out << "Usage: trelvo-server [--port N] [--log] [--log-level L] [--check] [--help] [--version]\n"
         "  --port N         TCP port of the HTTP listener (default 8080)\n"
         "  --log            switch the transaction log on and print its lines\n"
         "  --log-level L    diagnostic lines on standard error from level L up:\n"
         "                   debug, info (default), warn, error or off\n"
         "  --check          check config.ini, the database and the card gateway,\n"
         "                   one line each; exit status 0 only when all pass\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}

// Returns false, with the reason in error, on an unknown or incomplete option.
bool parseOptions(int argc, char** argv, Options& opts, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port") {
      if (i + 1 >= argc) {
        error = "--port needs a value";
        return false;
      }
      opts.port = argv[++i];
    } else if (arg.substr(0, 7) == "--port=") {
      opts.port = std::string(arg.substr(7));
    } else if (arg == "--log") {
      opts.log = true;
    } else if (arg == "--log-level" || arg.substr(0, 12) == "--log-level=") {
      if (arg == "--log-level") {
        if (i + 1 >= argc) {
          error = "--log-level needs a value";
          return false;
        }
        opts.logLevel = argv[++i];
      } else {
        opts.logLevel = std::string(arg.substr(12));
      }
      trelvo::common::DiagLevel level{};
      if (!trelvo::common::parseDiagLevel(opts.logLevel, level)) {
        error = "unknown log level '" + opts.logLevel + "'";
        return false;
      }
      trelvo::common::setDiagLevel(level);
    } else if (arg == "--help" || arg == "-h") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "--check") {
      opts.check = true;
    } else {
      error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

// Blocks the stop signals in every thread, so that only sigwait sees them.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// SIGTERM (systemctl stop, a balanced restart): the balancer sees /readyz
// fail and moves new calls away while every call is still served; then the
// calls in flight may finish. A second stop signal ends the waiting. True
// when no call is left running.
bool drain(trelvo::server::Application& app, const sigset_t& signals) {
  const auto deadline = std::chrono::steady_clock::now() + app.stopTimeout();
  app.startDraining();
  const auto drainTime = app.drainTime();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(drainTime.count());
  if (sigtimedwait(&signals, nullptr, &wait) > 0) {
    trelvo::common::diagInfo("server", "second stop signal: stopping at once");
    return app.finishCalls(std::chrono::steady_clock::now());
  }
  return app.finishCalls(deadline);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace trelvo;
  Options opts;
  std::string error;
  if (!parseOptions(argc, argv, opts, error)) {
    std::cerr << "trelvo-server: " << error << "\n";
    printUsage(std::cerr);
    return 2;
  }
  if (opts.help) {
    printUsage(std::cout);
    return 0;
  }
  if (opts.version) {
    std::cout << "trelvo-server " << TRELVO_VERSION << "\n";
    return 0;
  }

  if (opts.check) {
    // Before the stop signals are blocked, so that Ctrl-C ends a slow check.
    erp::installRoutines();
    server::loadProcessSettings();
    return server::runSelfCheck(std::cout) ? 0 : 1;
  }

  const sigset_t signals = stopSignals();  // before any thread starts
  std::signal(SIGPIPE, SIG_IGN);           // a peer that left is an error code, not an exit
  erp::installRoutines();
  server::loadProcessSettings();

  auto& log = common::logSink();
  std::mutex outMutex;
  if (opts.log) {
    log.setEnabled(true);
    log.subscribe([&outMutex](const std::string& line) {
      std::lock_guard lock(outMutex);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
  }

  server::Application app;
  server::ServerControl control(app.handler(), log, app.listenerLimits());
  try {
    control.StartServer(opts.port);
  } catch (const std::exception& e) {
    std::cerr << "trelvo-server: " << e.what() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(outMutex);
    std::cout << "trelvo-server listening on port " << control.port() << std::endl;
  }
  server::notifyServiceManager("READY=1");

  int sig = 0;
  sigwait(&signals, &sig);
  common::diagInfo("server", std::string("signal ") + strsignal(sig) + " received; stopping");
  server::notifyServiceManager("STOPPING=1");
  const bool callsEnded = sig != SIGTERM || drain(app, signals);
  control.Stop();
  if (!callsEnded) {
    // What the stop time-out is for: the calls left are given up as a
    // crash would give them up (their transactions roll back), instead of
    // holding the exit until they end.
    common::diagWarn("server", "exiting with calls still running");
    std::_Exit(0);
  }
  return 0;
}
