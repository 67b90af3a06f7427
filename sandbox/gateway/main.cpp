// gateway-sandbox [--port N] [--client-id ID] [--client-secret TEXT]
//                 [--notify-url URL] [--status-url URL] [--help]
// Serves the card gateway stand-in until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateway/gateway_sandbox.h"

namespace {

// Options itself defaults to port 0, a free one; the program uses a fixed port so its address
// stays the same between runs.
constexpr unsigned short kDefaultPort = 8099;

void usage(std::ostream& out) {
  out << "Usage: gateway-sandbox [--port N] [--client-id ID] [--client-secret TEXT]\n"
         "                       [--notify-url URL] [--status-url URL]\n"
         "\n"
         "Local stand-in for the card gateway's checkout API on 127.0.0.1.\n"
         "  --port N              port to listen on (default 8099; 0 picks a free one)\n"
         "  --client-id ID        client id accepted by the token endpoint\n"
         "                        (default: the gateway user erp-sandbox init stores)\n"
         "  --client-secret TEXT  client secret accepted by the token endpoint\n"
         "                        (default: TRELVO_GATEWAY_CLIENT_SECRET, else the\n"
         "                        gateway password erp-sandbox init stores)\n"
         "  --notify-url URL      posts the transaction-completion notification there\n"
         "                        when a link is paid (query string kept, e.g. a token)\n"
         "  --status-url URL      posts the status-change notification there on capture,\n"
         "                        void, expiry and status changes made through control\n"
         "  --help                this text\n"
         "\n"
         "A link's shortUrl opens its payment page (http://127.0.0.1:PORT/pay/ID);\n"
         "test control lives under /_control/ (loopback only). A notification that\n"
         "does not get 200 is sent again later (8 tries in all, 1 s to 60 s apart).\n";
}

bool parsePort(std::string_view text, unsigned short& port) {
  // Five digits at most, so the sum can't exceed 99999 before the range check below. The caller's
  // port is written only on success.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using trelvo::sandbox::gateway::GatewaySandbox;
  trelvo::sandbox::gateway::Options options;
  options.port = kDefaultPort;
  // The secret may come from the environment, so that it need not show in
  // the process list.
  if (const char* secret = std::getenv("TRELVO_GATEWAY_CLIENT_SECRET"); secret && *secret)
    options.clientSecret = secret;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (arg != "--port" && arg != "--client-id" && arg != "--client-secret" &&
        arg != "--notify-url" && arg != "--status-url") {
      std::cerr << "gateway-sandbox: unknown argument " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
    if (i + 1 >= argc) {
      std::cerr << "gateway-sandbox: " << arg << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--port") {
      if (!parsePort(value, options.port)) {
        std::cerr << "gateway-sandbox: bad port: " << value << "\n";
        return 2;
      }
    } else if (arg == "--client-id") {
      options.clientId = value;
    } else if (arg == "--notify-url") {
      options.notifyUrl = value;
    } else if (arg == "--status-url") {
      options.statusUrl = value;
    } else {
      options.clientSecret = value;
    }
  }

  // Wait for the signal synchronously so that stopping runs on this thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<GatewaySandbox> sandbox;
  try {
    sandbox = std::make_unique<GatewaySandbox>(options);
  } catch (const std::invalid_argument& e) {
    std::cerr << "gateway-sandbox: " << e.what() << "\n";
    return 2;
  }
  try {
    sandbox->start();
  } catch (const std::exception& e) {
    std::cerr << "gateway-sandbox: " << e.what() << "\n";
    return 1;
  }
  std::cout << "gateway-sandbox listening at " << sandbox->baseUrl() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  sandbox->stop();
  return 0;
}
