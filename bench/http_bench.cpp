// Costs on the request path of the listener: decoding a request's query and
// one keep-alive round trip over loopback with an empty handler.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/listener.h"
#include "http/message.h"

namespace {

using namespace trelvo::http;
namespace bhttp = boost::beast::http;

// Two microbenchmarks: one looks up the third parameter of a query string, the other sends a GET
// to a running Listener and reads the whole reply, over one socket that stays open for all
// iterations.
void BM_QueryParam(benchmark::State& state) {
  Request req;
  req.query = "a=1&b=two%20words&sid=0123456789abcdef0123456789abcdef&z=%C3%A7";
  std::string value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(req.queryParam("sid", value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_QueryParam);

void BM_ListenerRoundTrip(benchmark::State& state) {
  Listener listener([](const Request&, Response& res) { res.body = R"({"result":[null]})"; });
  // Port 0 lets the system pick a free port, which listener.port() then reports.
  listener.start(0);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::address_v4::loopback(), listener.port()});
  // Version 11 means HTTP/1.1, where a connection persists unless a side asks to close it.
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/datasnap/rest/TTIntegracao/Pedido/15",
                                        11};
  req.set(bhttp::field::host, "127.0.0.1");
  // Outlives the iterations because a read may leave bytes in it that belong to the next reply.
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    bhttp::write(socket, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    benchmark::DoNotOptimize(res.body().size());
  }
  socket.close();
  listener.stop();
}
// Wall time, since the client thread's CPU time would leave out its wait for the reply.
BENCHMARK(BM_ListenerRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
