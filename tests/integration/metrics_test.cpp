// /metrics after a known sequence of calls: answers by status class, REST
// operations by outcome with their latency, intake answers by status,
// gateway calls by situation, pools and sessions; and who may read it.

#include "common/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "gateway/gateway_sandbox.h"
#include "http/test_client.h"
#include "integration/pedido_fixture.h"
#include "server/metrics_endpoint.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// Every sample of a scrape, by its name and labels as written.
using Samples = std::map<std::string, double>;

class MetricsScrape : public PedidoHttp {
 protected:
  MetricsScrape() {
    gateway_.start();
    sql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway_.baseUrl() + "'");
  }
  ~MetricsScrape() override { gateway_.stop(); }

  // Turns the text answer into a map. A line such as trelvo_pre_cadastro_total{status="1"} 3
  // becomes the key up to the brace and the value 3. The checks are EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  Samples scrape() {
    const auto reply = trelvo::testing::httpGet(port_, "/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    Samples out;
    std::istringstream in(reply.body);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // The last space is the separator, since label values may hold spaces themselves, as in
      // situacao="Integração Concluida". This relies on the value being the last thing on the
      // line.
      const auto space = line.rfind(' ');
      out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
  }

  // A series missing from the first scrape counts as 0, because a labelled series may appear only
  // once something is counted: absent before and 2 after gives 2. One missing from the second
  // scrape is a failure, so a misspelt key cannot pass as "no change".
  static double delta(const Samples& before, const Samples& after, const std::string& key) {
    const auto b = before.find(key);
    const auto a = after.find(key);
    EXPECT_NE(a, after.end()) << key << " is missing";
    return (a == after.end() ? 0 : a->second) - (b == before.end() ? 0 : b->second);
  }

  sandbox::gateway::GatewaySandbox gateway_;
};

TEST_F(MetricsScrape, FiguresFollowAKnownSequenceOfCalls) {
  const Samples before = scrape();

  ASSERT_EQ(postClientes({clienteManual("M1")}).status, "1");
  // Without its city the customer is refused, which gives the status "0" and refusal figures
  // something to count.
  Json semCidade = clienteManual("M2");
  semCidade.erase("cidade");
  ASSERT_EQ(postClientes({semCidade}).status, "0");
  ASSERT_EQ(postPedido(pedidoExemplo()).status, "1");
  // The new id sets this order apart from the first one, and billing type "2" brings in the
  // gateway, which is asked for a token and a link.
  Json cartao = pedidoExemplo();
  cartao["id_pedido_trelvo"] = "TRV-PED-CARTAO";
  cartao["codigo_especie_cobranca"] = "2";
  ASSERT_EQ(postPedido(cartao).status, "1");
  ASSERT_EQ(trelvo::testing::httpGet(port_, "/js/nao-existe.js").status, 404);

  const Samples after = scrape();
  const std::string pre = R"(operation="TTIntegracao.updatePreCadastro")";
  const std::string ped = R"(operation="TTIntegracao.updatePedido")";
  // Both customer calls are "ok" here although one was refused: a refusal is an ordinary answer
  // with status "0", and the REST operation itself completed.
  EXPECT_EQ(delta(before, after, "trelvo_rest_calls_total{" + pre + R"(,outcome="ok"})"), 2);
  EXPECT_EQ(delta(before, after, "trelvo_rest_calls_total{" + ped + R"(,outcome="ok"})"), 2);
  EXPECT_EQ(delta(before, after, "trelvo_rest_call_duration_seconds_count{" + pre + "}"), 2);
  EXPECT_EQ(delta(before, after, "trelvo_rest_call_duration_seconds_count{" + ped + "}"), 2);
  // Histogram buckets are cumulative, so the +Inf bucket must equal the count of calls.
  EXPECT_EQ(
      delta(before, after, "trelvo_rest_call_duration_seconds_bucket{" + ped + R"(,le="+Inf"})"),
      2);
  // The time taken varies from run to run, so the sum can only be checked to have grown.
  EXPECT_GT(delta(before, after, "trelvo_rest_call_duration_seconds_sum{" + ped + "}"), 0);
  EXPECT_EQ(delta(before, after, R"(trelvo_pre_cadastro_total{status="1"})"), 1);
  EXPECT_EQ(delta(before, after, R"(trelvo_pre_cadastro_total{status="0"})"), 1);
  EXPECT_EQ(delta(before, after, R"(trelvo_pedido_total{status="1"})"), 2);
  EXPECT_EQ(
      delta(before, after, R"(trelvo_intake_failures_total{intake="pre_cadastro",kind="refusal"})"),
      1);
  // Every call the stand-in received (the token and the link) went well.
  const double standIn = static_cast<double>(gateway_.requests().size());
  EXPECT_EQ(standIn, 2);
  EXPECT_EQ(delta(before, after, R"(trelvo_gateway_calls_total{situacao="Integração Concluida"})"),
            standIn);
  // The first scrape is a 2xx answer too, and so are the stand-in's answers:
  // it runs in this process on the same listener.
  EXPECT_EQ(delta(before, after, R"(trelvo_http_responses_total{class="2xx"})"), 5 + standIn);
  // The 5 above is the first scrape and the four posts, the refused customer among them. That
  // leaves the missing script as the one 4xx answer.
  EXPECT_EQ(delta(before, after, R"(trelvo_http_responses_total{class="4xx"})"), 1);
  // These are current levels and not running totals, so they are read from the last scrape alone.
  // No service connection may still be borrowed once the calls have been answered.
  EXPECT_EQ(after.at(R"(trelvo_db_connections_in_use{pool="servico"})"), 0);
  EXPECT_GE(after.at(R"(trelvo_db_connections_open{pool="servico"})"), 1);
  EXPECT_GE(after.at(R"(trelvo_db_connections_open{pool="conector"})"), 1);
  EXPECT_EQ(delta(before, after, R"(trelvo_db_pool_waits_total{pool="servico"})"), 0);
  // Each call without a session opened one that lives on.
  EXPECT_EQ(delta(before, after, "trelvo_sessions"), 4);
}

// A call that fails is counted by who must act on it, beside its status.
struct FailureCase {
  const char* name;
  bool preCadastro;     // else an order
  const char* especie;  // the order's billing type, when not the example's
  std::optional<sandbox::gateway::ScriptedAnswer> gateway;
  // Run before the first scrape to set up the failure; null runs nothing.
  const char* sqlBefore;
  // Used both as a label value and inside a counter's name: "pedido" also selects
  // trelvo_pedido_total.
  const char* intake;
  const char* kind;
};

class MetricsByKind : public MetricsScrape, public ::testing::WithParamInterface<FailureCase> {};

// The scripted answer and the SQL come before the first scrape, so the difference covers the one
// failing call and nothing from the preparation. The caller sees status "0" in each case, and only
// the kind tells the causes apart.
TEST_P(MetricsByKind, AFailedCallIsCountedByItsKind) {
  const FailureCase& row = GetParam();
  if (row.gateway) gateway_.script(*row.gateway);
  if (row.sqlBefore != nullptr) sql(row.sqlBefore);
  const Samples before = scrape();
  Resposta r;
  if (row.preCadastro) {
    Json semCidade = clienteManual("K1");
    semCidade.erase("cidade");
    r = postClientes({semCidade});
  } else {
    Json p = pedidoExemplo();
    if (row.especie != nullptr) p["codigo_especie_cobranca"] = row.especie;
    r = postPedido(p);
  }
  EXPECT_EQ(r.status, "0") << r.body;
  const Samples after = scrape();
  const std::string intake = std::string(R"(intake=")") + row.intake + '"';
  // The key is compared as text, so the labels must stand in the order the endpoint writes them:
  // intake first, then kind.
  EXPECT_EQ(delta(before, after,
                  "trelvo_intake_failures_total{" + intake + R"(,kind=")" + row.kind + R"("})"),
            1);
  EXPECT_EQ(delta(before, after, std::string("trelvo_") + row.intake + R"(_total{status="0"})"), 1);
  // No other kind moved.
  for (const auto& [key, value] : after) {
    // Passes over other metrics and the series of the expected kind, whichever intake they belong
    // to. The remaining failure series must not have moved.
    if (key.rfind("trelvo_intake_failures_total{", 0) != 0 ||
        key.find(row.kind) != std::string::npos)
      continue;
    EXPECT_EQ(delta(before, after, key), 0) << key;
  }
}

// A card order's link creation answered 503, or every try at it dropped.
sandbox::gateway::ScriptedAnswer linkAnswer(std::optional<int> status, bool drop) {
  // Method and path prefix narrow the script to the creation of the link, so the token request
  // before it is not the one that fails.
  sandbox::gateway::ScriptedAnswer a;
  a.method = "POST";
  a.pathPrefix = "/api/public/v1/products";
  a.times = 0;
  a.status = status;
  a.drop = drop;
  return a;
}

// Missing data and an unknown billing type are both refusals. A 503 and a dropped connection are
// told apart as checkout_gateway_5xx and checkout_gateway_other, and the dropped table makes a
// statement of the order intake fail in the ERP.
INSTANTIATE_TEST_SUITE_P(
    Table, MetricsByKind,
    ::testing::Values(
        FailureCase{"RefusedData", true, nullptr, std::nullopt, nullptr, "pre_cadastro", "refusal"},
        FailureCase{"RefusedByARule", false, "99", std::nullopt, nullptr, "pedido", "refusal"},
        FailureCase{"GatewayServerError", false, "2", linkAnswer(503, false), nullptr, "pedido",
                    "checkout_gateway_5xx"},
        FailureCase{"GatewayDropsTheCall", false, "2", linkAnswer(std::nullopt, true), nullptr,
                    "pedido", "checkout_gateway_other"},
        FailureCase{"ErpFailsAStatement", false, nullptr, std::nullopt,
                    "DROP TABLE VELMORA_FIN_HISTORICO_BLOQUEIO_CLIENTE", "pedido",
                    "erp_statement"}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

struct AccessCase {
  const char* name;
  const char* address;
  bool allowed;
};

class MetricsAllowList : public ::testing::TestWithParam<AccessCase> {};

// Calls serveMetrics directly with a made-up request, since a test over a real socket could not
// choose its peer address.
TEST_P(MetricsAllowList, OnlyLoopbackAndListedPeersReadTheFigures) {
  // Gives the answer a known figure, which must be present when access is granted and absent from
  // a 403.
  common::metrics().counter("trelvo_test_total", "A figure for the test.", "").add();
  // The list mixes an address, networks, uneven spaces, an entry that is no address and a trailing
  // comma. The valid entries have to work in spite of the others.
  const server::MetricsAccess access("10.1.2.3, 10.8.0.0/16 ,fd00::/8, não-é-endereço,");
  http::Request req;
  req.method = "GET";
  req.path = "/metrics";
  req.remoteAddress = GetParam().address;
  http::Response res;
  server::serveMetrics(access, req, res);
  EXPECT_EQ(res.status, GetParam().allowed ? 200 : 403);
  // The leading newline ties the match to the start of a sample line, because a HELP or TYPE line
  // also holds the name followed by a space.
  EXPECT_EQ(res.body.find("\ntrelvo_test_total ") != std::string::npos, GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Table, MetricsAllowList,
                         ::testing::Values(AccessCase{"LoopbackV4", "127.0.0.1", true},
                                           AccessCase{"LoopbackV4Other", "127.8.9.10", true},
                                           AccessCase{"LoopbackV6", "::1", true},
                                           AccessCase{"ListedAddress", "10.1.2.3", true},
                                           AccessCase{"NeighbourOfListed", "10.1.2.4", false},
                                           AccessCase{"InListedNetwork", "10.8.200.1", true},
                                           AccessCase{"OutsideListedNetwork", "10.9.0.1", false},
                                           AccessCase{"InListedV6Network", "fd12::5", true},
                                           AccessCase{"MappedV4InNetwork", "::ffff:10.8.0.9", true},
                                           AccessCase{"Elsewhere", "192.168.1.1", false},
                                           AccessCase{"NotAnAddress", "localhost", false}),
                         [](const ::testing::TestParamInfo<AccessCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace trelvo::integration
