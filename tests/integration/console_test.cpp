// The operator console over real HTTP on the whole server: the last intake
// calls with their outcome and their own transaction log lines, the calls
// per outcome of the last minutes, a card order moving from link pending to
// authorised when the stand-in's notification is recorded, the retry of a
// failed settlement job with the page's token, and who may read any of it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/clock.h"
#include "gateway/gateway_sandbox.h"
#include "http/test_client.h"
#include "integration/erp_workdir.h"
#include "integration/pre_cadastro_fixture.h"
#include "server/application.h"
#include "server/console_endpoint.h"
#include "server/console_erp.h"
#include "server/server_control.h"
#include "settlement/service.h"
#include "support/listener_limits.h"
#include "support/pedido_exemplo.h"

namespace trelvo::integration {
namespace {

using Json = nlohmann::json;
using namespace test;

// The whole server made after its configuration, so that the settlement
// reads it too, with the stand-in calling it back.
class ConsoleHttp : public ::testing::Test {
 protected:
  ConsoleHttp() {
    gateway_.start();
    dir_.initErp();
    dir_.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway_.baseUrl() + "'");
    dir_.writeConfig();
    common::logSink().setEnabled(true);
    app_ = std::make_unique<server::Application>();
    control_ = std::make_unique<server::ServerControl>(app_->handler(), controlLog_,
                                                       trelvo::testing::testListenerLimits());
    // Port 0 lets the system pick a free port, so the real number is known only after the start;
    // the notification address is built from it and therefore comes last.
    control_->StartServer("0");
    port_ = control_->port();
    gateway_.setNotifyUrl("http://127.0.0.1:" + std::to_string(port_) + "/checkout/notificacao");
  }
  ~ConsoleHttp() override {
    control_->Stop();
    control_.reset();
    app_.reset();
    gateway_.stop();
  }

  // The intake's answer object.
  Json post(const std::string& operation, const Json& body) {
    trelvo::testing::HttpClient client(port_);
    const auto reply = client.request("POST", "/datasnap/rest/TTIntegracao/" + operation,
                                      body.dump(), {{"Content-Type", "application/json"}});
    // With exceptions off, a body that is not JSON parses to a discarded value that contains
    // nothing, so the check below fails with the body in its message instead of the test ending in
    // a parse error.
    const Json answer = Json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(answer.contains("result")) << reply.body;
    return answer.contains("result") ? answer["result"][0] : Json::object();
  }
  std::string column(const std::string& c, const std::string& id) const {
    return dir_.scalar("SELECT " + c + " FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = '" + id +
                       "'");
  }

  // Each JSON part read through here must answer 200 and forbid caching, so the tests check both
  // without repeating it.
  Json get(const std::string& target) {
    const auto reply = trelvo::testing::httpGet(port_, target);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    EXPECT_EQ(reply.header("cache-control"), "no-store") << target;
    return Json::parse(reply.body, nullptr, false);
  }
  // The page's token, as the page carries it.
  std::string pageToken() {
    const auto page = trelvo::testing::httpGet(port_, "/console");
    EXPECT_EQ(page.status, 200);
    const std::string mark = "name=\"console-token\" content=\"";
    const auto at = page.body.find(mark);
    if (at == std::string::npos) return {};
    // Cuts from the end of the mark to the next quote: the length is the quote's position less the
    // start of the token. A page without the mark gives an empty token above, which the caller's
    // length check catches.
    return page.body.substr(at + mark.size(),
                            page.body.find('"', at + mark.size()) - at - mark.size());
  }
  trelvo::testing::HttpReply retry(const std::string& job, const std::string& token) {
    trelvo::testing::HttpClient client(port_);
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "application/x-www-form-urlencoded"}};
    // An empty token leaves the header out altogether, so a caller can test a missing token as
    // well as a wrong one.
    if (!token.empty()) headers.emplace_back(std::string(server::kConsoleTokenHeader), token);
    return client.request("POST", "/console/reprocessar", "job=" + job, headers);
  }
  // Adds up every entry of the outcome's list, so it does not matter which entry a call was
  // counted in. The operation and the outcome must both be in the answer, as a lookup in a const
  // Json does not create them.
  static std::uint64_t total(const Json& agora, const char* op, const char* outcome) {
    std::uint64_t n = 0;
    for (const auto& v : agora["operacoes"][op]["chamadas"][outcome]) n += v.get<std::uint64_t>();
    return n;
  }
  // The ids shown under one state of the card orders.
  std::vector<std::string> cardIds(const char* state) {
    std::vector<std::string> out;
    // The answer needs a name of its own: the loop walks a reference into it, which would dangle
    // if it were taken from the temporary.
    const Json cards = get("/console/cartoes");
    for (const auto& o : cards["estados"][state]) {
      out.push_back(o["id_pedido_trelvo"].get<std::string>());
    }
    return out;
  }

  sandbox::gateway::GatewaySandbox gateway_;
  ErpWorkDir dir_;
  // Handed to the server control, so it is declared before it and outlives it.
  common::LogSink controlLog_;
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<server::ServerControl> control_;
  unsigned short port_ = 0;
};

TEST_F(ConsoleHttp, LastCallsShowEachIntakeCallWithItsOutcomeItsOwnLogLinesAndNoSession) {
  // The counts are compared as differences from this reading, so calls counted earlier do not
  // disturb the test.
  const Json before = get("/console/agora");
  // Four calls with known ends follow, in this order: a refusal for the missing field, a good
  // order, a good registration and an ERP failure. The expectations further down rely on the
  // order.
  Json semPdv = pedidoExemplo("CONS-RECUSA");
  semPdv.erase("cod_pdv");
  const Json recusa = post("Pedido", semPdv);
  ASSERT_EQ(recusa["status"], "0");
  ASSERT_EQ(post("Pedido", pedidoExemplo("CONS-OK"))["status"], "1");
  ASSERT_EQ(post("PreCadastro", Json{{"clients", {clienteManual("CONS-PRE")}}})["status"], "1");
  // The ERP fails a statement the order needs: an ERP failure, not a refusal.
  dir_.execSql("ALTER TABLE VELMORA_VEN_ITEM_PEDIDO RENAME TO VELMORA_VEN_ITEM_PEDIDO_FORA");
  const Json falha = post("Pedido", pedidoExemplo("CONS-FALHA"));
  // Renamed back at once, before anything else needs the table.
  dir_.execSql("ALTER TABLE VELMORA_VEN_ITEM_PEDIDO_FORA RENAME TO VELMORA_VEN_ITEM_PEDIDO");
  ASSERT_EQ(falha["status"], "0");

  // Taken after the intake calls and before the console reads that follow, so any session opened
  // by the console shows up as a difference at the end.
  const std::size_t sessions = app_->sessions().count();
  const Json calls = get("/console/chamadas?n=4");
  ASSERT_EQ(calls["chamadas"].size(), 4u) << calls.dump();
  struct Shown {
    std::string op, id, outcome;
  };
  std::vector<Shown> shown;
  for (const auto& c : calls["chamadas"]) {
    shown.push_back({c["operacao"], c["identificador"], c["resultado"]});
    EXPECT_GT(c["duracao_ms"].get<double>(), 0);
  }
  // The newest call comes first, so this is the reverse of the order in which they were posted.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected{
      {"pedido", "CONS-FALHA", "falha_erp"},
      {"pre_cadastro", "CONS-PRE", "sucesso"},
      {"pedido", "CONS-OK", "sucesso"},
      {"pedido", "CONS-RECUSA", "recusa"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(
        std::tie(shown[i].op, shown[i].id, shown[i].outcome),
        std::tie(std::get<0>(expected[i]), std::get<1>(expected[i]), std::get<2>(expected[i])))
        << i;
  }
  // Index 3 is the oldest of the four, the refusal: the console shows the same message that the
  // caller got.
  EXPECT_EQ(calls["chamadas"][3]["mensagem"], recusa["mensagem"]);
  EXPECT_EQ(calls["chamadas"][2]["mensagem"], "Sucesso!");

  // Found by a part of the CRM's identifier, in any case.
  const Json found = get("/console/chamadas?id=cons-ok");
  ASSERT_EQ(found["chamadas"].size(), 1u);
  const auto number = found["chamadas"][0]["numero"].get<std::uint64_t>();
  const Json log = get("/console/log?chamada=" + std::to_string(number));
  std::string text;
  // Drops the first 25 characters of each line and joins the rest, so the text can be compared
  // whatever those characters hold. A line shorter than 25 would make substr throw.
  for (const auto& l : log["linhas"]) text += l["texto"].get<std::string>().substr(25) + "\n";
  // Sixteen characters are the 13 of "PostPedido...", the line break and the first two of the next
  // line, so the call's log must begin with its own first line.
  EXPECT_EQ(text.substr(0, 16), "PostPedido...\nIn") << text;
  EXPECT_NE(text.find("Commit final da integração\n"), std::string::npos) << text;
  // Neither another call's lines nor those of a rollback may be mixed into the log of this
  // successful order.
  EXPECT_EQ(text.find("PostPreCadastro"), std::string::npos) << text;
  EXPECT_EQ(text.find("Rollback"), std::string::npos) << text;
  EXPECT_EQ(log["linhas_descartadas"], false);
  // A well-formed number that no call has is not found; text that is no number is a bad request.
  EXPECT_EQ(trelvo::testing::httpGet(port_, "/console/log?chamada=999999999").status, 404);
  EXPECT_EQ(trelvo::testing::httpGet(port_, "/console/log?chamada=x").status, 400);

  const Json after = get("/console/agora");
  // Each outcome must have grown by exactly one, which also shows that the ERP failure was not
  // counted as a refusal.
  EXPECT_EQ(total(after, "pedido", "recusa") - total(before, "pedido", "recusa"), 1u);
  EXPECT_EQ(total(after, "pedido", "sucesso") - total(before, "pedido", "sucesso"), 1u);
  EXPECT_EQ(total(after, "pedido", "falha_erp") - total(before, "pedido", "falha_erp"), 1u);
  EXPECT_EQ(total(after, "pre_cadastro", "sucesso") - total(before, "pre_cadastro", "sucesso"), 1u);
  EXPECT_TRUE(after["operacoes"]["pedido"]["p99_ms"].is_number());
  EXPECT_TRUE(after["pools"].contains("servico")) << after.dump();
  // The console's own calls open no session.
  get("/console/cartoes");
  get("/console/pedido?seq=1");
  EXPECT_EQ(trelvo::testing::httpGet(port_, "/console").status, 200);
  // The count is still the one taken before the console reads, and the figure the console reported
  // agrees with it.
  EXPECT_EQ(app_->sessions().count(), sessions);
  EXPECT_EQ(after["sessoes"].get<double>(), static_cast<double>(sessions));
}

TEST_F(ConsoleHttp, ACardOrderMovesFromLinkPendingToAuthorisedWithItsHistoryAndLogRows) {
  Json cartao = pedidoExemplo("CONS-CARTAO");
  // This value makes the order one that is paid by card, so that it appears among the card orders
  // with its link pending.
  cartao["codigo_especie_cobranca"] = "2";
  ASSERT_EQ(post("Pedido", cartao)["status"], "1");
  EXPECT_EQ(cardIds("link_pendente"), std::vector<std::string>{"CONS-CARTAO"});
  EXPECT_TRUE(cardIds("autorizado").empty());

  ASSERT_TRUE(gateway_.pay(column("ID_LINK", "CONS-CARTAO"),
                           sandbox::gateway::PaymentOutcome::AuthorizedOnly));
  bool authorised = false;
  // The notification is handled in the background, so the state is polled until it shows. With 400
  // rounds of a 50 ms wait the waiting comes to at most about 20 s, and the loop ends at the first
  // round that finds exactly this order authorised.
  for (int i = 0; i < 400 && !authorised; ++i) {
    app_->settlement().waitIdle(std::chrono::milliseconds(50));
    authorised = cardIds("autorizado") == std::vector<std::string>{"CONS-CARTAO"};
  }
  ASSERT_TRUE(authorised) << get("/console/cartoes").dump();
  EXPECT_TRUE(cardIds("link_pendente").empty());
  EXPECT_TRUE(cardIds("em_risco").empty());
  // Its authorisation ends within the warning time: at risk, still authorised.
  dir_.execSql(
      "UPDATE VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO SET VIGENCIA_AUTORIZACAO = "
      "datetime('now', 'localtime', '+1 day')");
  // At risk is a further listing and not a state of its own: the order is in both lists at once.
  EXPECT_EQ(cardIds("em_risco"), std::vector<std::string>{"CONS-CARTAO"});
  EXPECT_EQ(cardIds("autorizado"), std::vector<std::string>{"CONS-CARTAO"});

  const Json detail = get("/console/pedido?seq=" + column("SEQUENCIAL_PEDIDO", "CONS-CARTAO"));
  ASSERT_FALSE(detail["historico"].empty()) << detail.dump();
  // The status is the ERP's column as text; 7 together with an approved card is what CardStates
  // below maps to Authorised.
  EXPECT_EQ(detail["historico"][0]["STATUS"], "7");
  ASSERT_FALSE(detail["log_integracao"].empty()) << detail.dump();
  // Nothing that could carry the gateway's token or its secret.
  const std::string all = get("/console/cartoes").dump() + detail.dump();
  // Searches the names of the columns and fields as well as their contents, so adding one of them
  // to either answer fails here even when its value is harmless.
  for (const char* hidden : {"JSON_ENVIO", "JSON_RETORNO", "MENSAGEM_RETORNO", "access_token",
                             "URL_LINK", "LINK_PREAUTORIZACAO"}) {
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
  }
}

TEST_F(ConsoleHttp, AFailedJobIsRetriedOnlyWithATokenOfAPage) {
  settlement::JobQueue& queue = *app_->settlement().queue();
  // An hour ahead of the clock: the job is not yet due for the service's own workers, while the
  // test can claim it by passing the same future time.
  const auto now = common::clock().now() + std::chrono::hours(1);
  queue.add(settlement::JobKind::PaymentStatus, "987654", "sweep", now);
  auto job = queue.claim(now);
  ASSERT_TRUE(job);
  // Puts the claimed job into the failed state, the only one the retry accepts, without a real
  // call to the gateway.
  queue.finishFailed(*job, "ConsultarPagamentoCheckoutOrderNumber [unavailable]: 503", now);
  const Json cards = get("/console/cartoes");
  const Json& listed = cards["falhas"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], job->id);
  EXPECT_EQ(listed[0]["pedido"], "987654");

  const std::string id = std::to_string(job->id);
  // The second attempt has a token of the right length but the wrong value, so length alone is not
  // enough. After both the job must still be failed, as a refused retry changes nothing.
  EXPECT_EQ(retry(id, "").status, 403);
  EXPECT_EQ(retry(id, std::string(32, 'a')).status, 403);
  EXPECT_EQ(queue.count(settlement::JobState::Failed), 1u);
  const std::string token = pageToken();
  ASSERT_EQ(token.size(), 32u);
  // With a good token the job number itself is checked, so this is a 400 and no longer a 403.
  EXPECT_EQ(retry("x", token).status, 400);
  const auto done = retry(id, token);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(queue.count(settlement::JobState::Failed), 0u);
  // A job out of the failed state cannot be retried. The retried one may
  // already have failed again in the service's workers; one due in an hour
  // stays queued.
  queue.add(settlement::JobKind::PaymentStatus, "987655", "sweep", now);
  std::int64_t waiting = 0;
  // Looked up by its order key, because the job retried above may be pending as well.
  for (const auto& j : queue.list(settlement::JobState::Pending, 10)) {
    if (j.orderKey == "987655") waiting = j.id;
  }
  ASSERT_NE(waiting, 0);
  EXPECT_EQ(retry(std::to_string(waiting), token).status, 409);
  EXPECT_EQ(trelvo::testing::httpGet(port_, "/console/reprocessar").status, 405);
}

// One request to the console; target holds the path and, after a question mark, the query.
struct DeniedCase {
  const char* name;
  const char* method;
  const char* target;
};

class ConsoleAccess : public ConsoleHttp, public ::testing::WithParamInterface<DeniedCase> {};

// A peer outside loopback and the allow-list gets 403 for every part, the
// retry included, whatever it carries; a listed one is served.
TEST_P(ConsoleAccess, OnlyLoopbackAndTheMetricsAllowListReachIt) {
  const server::MetricsAccess access("10.8.0.0/16");
  server::Console console(access, app_->settlement(), "config.ini");
  http::Request req;
  req.method = GetParam().method;
  const std::string target = GetParam().target;
  // Splits as the listener does: "/console/log?chamada=1" gives the path "/console/log" and the
  // query "chamada=1".
  req.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) req.query = target.substr(target.find('?') + 1);
  req.body = "job=1";
  {
    // A token of this console's own page.
    http::Request page;
    page.method = "GET";
    page.path = "/console";
    page.remoteAddress = "127.0.0.1";
    http::Response res;
    console.serve(page, res);
    const std::string mark = "name=\"console-token\" content=\"";
    const auto at = res.body.find(mark) + mark.size();
    // The request carries a valid token from here on, so a 403 below can only come from the
    // address.
    req.headers.set(server::kConsoleTokenHeader, res.body.substr(at, 32));
  }
  // Makes sure the row names something the console handles; otherwise the answers below would say
  // nothing about access.
  ASSERT_TRUE(server::Console::matches(req));
  // Besides plain IPv4 these include an IPv4 address mapped into IPv6 and a private IPv6 one,
  // neither of which may pass as local.
  for (const char* address : {"192.0.2.10", "10.9.0.1", "::ffff:203.0.113.5", "fd00::1"}) {
    req.remoteAddress = address;
    http::Response res;
    console.serve(req, res);
    EXPECT_EQ(res.status, 403) << address;
    EXPECT_EQ(res.body, "Forbidden") << address;
  }
  for (const char* address : {"10.8.3.4", "127.0.0.1", "::1"}) {
    req.remoteAddress = address;
    http::Response res;
    console.serve(req, res);
    // Only the 403 is ruled out, since a listed peer may still get another error, for instance
    // when call 1 or job 1 does not exist.
    EXPECT_NE(res.status, 403) << address << ": " << res.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, ConsoleAccess,
                         ::testing::Values(DeniedCase{"Page", "GET", "/console"},
                                           DeniedCase{"Script", "GET", "/console/console.js"},
                                           DeniedCase{"Now", "GET", "/console/agora"},
                                           DeniedCase{"LastCalls", "GET", "/console/chamadas?id=A"},
                                           DeniedCase{"CallLog", "GET", "/console/log?chamada=1"},
                                           DeniedCase{"CardOrders", "GET", "/console/cartoes"},
                                           DeniedCase{"OrderRows", "GET", "/console/pedido?seq=1"},
                                           DeniedCase{"Retry", "POST", "/console/reprocessar"}),
                         [](const ::testing::TestParamInfo<DeniedCase>& row) {
                           return std::string(row.param.name);
                         });

// An unset status stands for an order without a history status.
struct StateCase {
  const char* name;
  const char* cartaoSituacao;
  std::optional<int> status;
  server::CardState state;
};

class CardStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(CardStates, FollowTheCardSituationAndTheNewestHistoryStatus) {
  EXPECT_EQ(server::cardStateOf(GetParam().cartaoSituacao, GetParam().status), GetParam().state);
}

// The status decides among approved cards: "A" is Authorised with 7, Captured with 2 and Other
// without one. For "C" both 5 and 4 give Voided.
INSTANTIATE_TEST_SUITE_P(
    Table, CardStates,
    ::testing::Values(StateCase{"LinkNotPaid", "P", std::nullopt, server::CardState::LinkPending},
                      StateCase{"NoSituationYet", "", std::nullopt, server::CardState::LinkPending},
                      StateCase{"AuthorisedWaiting", "A", 7, server::CardState::Authorised},
                      StateCase{"PaidOrCaptured", "A", 2, server::CardState::Captured},
                      StateCase{"Voided", "C", 5, server::CardState::Voided},
                      StateCase{"Expired", "C", 4, server::CardState::Voided},
                      StateCase{"Denied", "R", 3, server::CardState::Refused},
                      StateCase{"ApprovedWithoutHistory", "A", std::nullopt,
                                server::CardState::Other}),
    [](const ::testing::TestParamInfo<StateCase>& row) { return std::string(row.param.name); });

// bound lists the parameter names the code binds for the statement; a change to either side has to
// be made in this table too.
struct BindCase {
  const char* name;
  const db::Statement* statement;
  std::vector<std::string> bound;
};

class ConsoleStatements : public ::testing::TestWithParam<BindCase> {};

TEST_P(ConsoleStatements, BothTextsNameWhatTheCodeBinds) {
  // The check returns its finding as text, so a mismatch appears in the failure message.
  EXPECT_EQ(db::checkStatementBinding(*GetParam().statement, GetParam().bound), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleStatements,
    ::testing::Values(
        BindCase{"CardOrders", &server::kConsolePedidosCartao, {"LIMITE"}},
        BindCase{"History", &server::kConsoleHistoricoCartao, {"SEQUENCIAL_PEDIDO", "LIMITE"}},
        BindCase{"IntegrationLog", &server::kConsoleLogIntegracao, {"CHAVE", "LIMITE"}}),
    [](const ::testing::TestParamInfo<BindCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::integration
