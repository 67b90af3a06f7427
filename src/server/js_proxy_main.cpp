// trelvo-js-proxy DIR: writes the JavaScript client proxy (serverfunctions.js)
// into DIR at build time. The server writes it on first request beside its
// web files, which an installed package keeps read-only; the package ships
// this copy instead.

#include <exception>
#include <iostream>

#include "integration/ttintegracao.h"
#include "rest/server_class.h"
#include "web/proxy_generator.h"

int main(int argc, char** argv) {
  using namespace trelvo;
  if (argc != 2) {
    std::cerr << "Usage: trelvo-js-proxy DIR\n";
    return 2;
  }
  try {
    rest::DSServer server;
    integration::registerTTIntegracao(server);
    web::writeJavaScriptProxy(server, argv[1], "serverfunctions.js");
  } catch (const std::exception& e) {
    std::cerr << "trelvo-js-proxy: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
