// What a caller of RequestJson sees for each kind of answer, and what the
// integration log then holds, over real HTTP on loopback.

#include <gtest/gtest.h>

#include <cstdio>

#include "common/clock.h"
#include "common/regional.h"
#include "payment/connector_fixture.h"

namespace trelvo::payment::test {
namespace {

using testing::CannedAnswer;

constexpr const char* kRecurso = "ConsultarPagamentoIDLink";
constexpr const char* kServico = "api/public/v1/products";
constexpr const char* kUnreachable = "unreachable";
constexpr const char* kNoUrl = "no-url";

// One gateway answer with the call's inputs and everything it must leave behind. The last member
// has a default, so rows that use the normal gateway URL omit it.
struct OutcomeRow {
  const char* name;
  CannedAnswer answer;
  const char* letter;
  bool verificaVigencia;
  bool dataVigente;
  // What the caller's status variable holds before the call. It matters because a 503 leaves it
  // alone: 0 stays 0 and 502 stays 502, and the logged situation follows that value.
  int statusBefore;
  // Expected: the failure message ("" for "OK"), the answer text
  // ("<body>" for the canned body, "<expired>" for the expired object,
  // "<error>" for the error object), the status, the log's returned text
  // and situation.
  const char* message;
  const char* retorno;
  int status;
  const char* logRetorno;
  const char* situacao;
  const char* where = "";  // kUnreachable, kNoUrl or empty
};

// Formats local time with a Z suffix, the form the expired object uses. It reads the clock the
// test has installed, so it must be called while that clock is in scope to match the connector's
// stamps.
std::string isoNow() {
  const common::DateTime t = common::toLocal(common::clock().now());
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return b;
}

// Turns a placeholder from the table into the text to compare with; anything else is taken
// literally, such as "gone" or the empty string.
std::string expected(const std::string& what, const OutcomeRow& row, const std::string& error) {
  if (what == "<body>") return row.answer.body;
  if (what == "<error>") return error;
  if (what == "<expired>") {
    // One reading serves all three createdDate members. productId is expected to be empty,
    // although the request path names link-1.
    const std::string t = isoNow();
    return R"({"$id":"1","productId":"","createdDate":")" + t +
           R"(","orders":[{"$id":"2","orderNumber":"","createdDate":")" + t +
           R"(","payment":{"$id":"3","price":"0","numberOfPayments":"1","createdDate":")" + t +
           R"(","status":"EXPIRED"}}]})";
  }
  return what;
}

// ConnectorFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConnectorOutcome : public ConnectorFixture,
                         public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(ConnectorOutcome, ResultAnswerStatusAndLogRow) {
  const OutcomeRow& row = GetParam();
  // A fixed instant, 2024-11-25 20:03:20.123 UTC. The test and the connector then produce
  // identical stamps, and the nonzero milliseconds show up in them.
  common::ManualClock clock(
      std::chrono::system_clock::time_point{std::chrono::milliseconds{1'732'565'000'123}});
  common::ScopedClock useClock(clock);
  // The service name has no leading slash because the API URL ends in one. URL, service and
  // "link-1/payments" together must give this path for the canned answer to be found.
  gateway_.answer(std::string(kLinkPath) + "/link-1/payments", row.answer);
  if (std::string(row.where) == kNoUrl) setApiUrl("");
  if (std::string(row.where) == kUnreachable) {
    // Nothing listens on this port, so the connection itself fails and the row's canned 200 plays
    // no part.
    const unsigned short port = testing::closedLoopbackPort();
    setApiUrl("http://127.0.0.1:" + std::to_string(port) + "/");
  }

  TDravonaCheckoutConn conn(connectorOptions());
  int status = row.statusBefore;
  // Starts non-empty so that the rows expecting "" prove the call overwrites old text.
  std::string retorno = "left over";
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["a"] = "b";
  const std::string result = conn.RequestJson(
      kApi, row.letter, kServico, kRecurso, "4711", body, "link-1/payments", status, retorno,
      row.letter, TAutenticacao::OAUTH2, row.verificaVigencia, row.dataVigente);

  // Built from the same message the row expects, so the result, the answer text and the log are
  // compared with one object. For an empty message the result must be "OK" instead.
  const std::string error = ConverterMensagemParaJSON(row.message);
  EXPECT_EQ(result, std::string(row.message).empty() ? "OK" : error);
  EXPECT_EQ(retorno, expected(row.retorno, row, error));
  EXPECT_EQ(status, row.status);
  // Failed calls are logged too, even without a connection or a URL. The checks below read the
  // newest row, so they mean nothing unless there is exactly one.
  ASSERT_EQ(logRows(), 1);
  EXPECT_EQ(lastLog("JSON_RETORNO"), expected(row.logRetorno, row, error));
  EXPECT_EQ(lastLog("MENSAGEM_RETORNO"), expected(row.logRetorno, row, error));
  EXPECT_EQ(lastLog("JSON_ENVIO"), R"({"a":"b"})");
  EXPECT_EQ(lastLog("SITUACAO"), row.situacao);
  EXPECT_EQ(lastLog("CHAVE"), "4711");
}

CannedAnswer canned(int status, std::string body = {}) {
  return {status, std::move(body)};
}
CannedAnswer dropped() {
  return CannedAnswer::act(CannedAnswer::Action::Drop);
}

const char* const kConcluida = "Integração Concluida";
const char* const kCliente = "Integração Pendente (Cliente)";
const char* const kServidor = "Integração Pendente (Servidor)";
const char* const kDesconhecido = "ERRO DESCONHECIDO";

// The expired object needs three things at once: the check asked for, a link no longer valid and
// an empty 404 body. Each of the three NotFound rows changes one of them and gets the ordinary
// error. The expired case returns "OK", yet its 404 is still logged as a client pendency. A 503
// hides its body from the caller, and its situation comes from the status left in place: 0 is
// unknown, 502 is the server's. A missing URL sets status 500 itself.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectorOutcome,
    ::testing::Values(
        OutcomeRow{"Ok200", canned(200, R"({"id":"x"})"), "G", false, true, 0, "", "<body>", 200,
                   "<body>", kConcluida},
        OutcomeRow{"Created201", canned(201, R"({"id":"y"})"), "I", false, true, 0, "", "<body>",
                   201, "<body>", kConcluida},
        OutcomeRow{"ClientError400", canned(400, R"({"message":"bad"})"), "I", false, true, 0,
                   R"(Erro ao executar {"message":"bad"})", "<body>", 400, "<error>", kCliente},
        OutcomeRow{"Redirect300Range", canned(304), "G", false, true, 0, "Erro ao executar ", "",
                   304, "<error>", kCliente},
        OutcomeRow{"Unprocessable422", canned(422, R"({"e":1})"), "U", false, true, 0,
                   R"(Erro ao executar {"e":1})", "<body>", 422, "<error>", kDesconhecido},
        OutcomeRow{"Expired404", canned(404), "G", true, false, 0, "", "<expired>", 404, "",
                   kCliente},
        OutcomeRow{"NotFound404LinkStillValid", canned(404), "G", true, true, 0,
                   "Erro ao executar ", "", 404, "<error>", kCliente},
        OutcomeRow{"NotFound404WithBody", canned(404, "gone"), "G", true, false, 0,
                   "Erro ao executar gone", "gone", 404, "<error>", kCliente},
        OutcomeRow{"NotFound404NoCheckAsked", canned(404), "G", false, false, 0,
                   "Erro ao executar ", "", 404, "<error>", kCliente},
        OutcomeRow{"ServerError503WithBody", canned(503, R"({"down":true})"), "I", false, true, 0,
                   "Erro ao executar ", "", 0, "<error>", kDesconhecido},
        OutcomeRow{"ServerError503CallerStatus502", canned(503, "x"), "I", false, true, 502,
                   "Erro ao executar ", "", 502, "<error>", kServidor},
        OutcomeRow{"DroppedConnection", dropped(), "I", false, true, 0, "Erro ao executar ", "", 0,
                   "<error>", kDesconhecido},
        OutcomeRow{"RefusedConnection", canned(200), "I", false, true, 0, "Erro ao executar ", "",
                   0, "<error>", kDesconhecido, kUnreachable},
        OutcomeRow{"ApiRowWithoutUrl", canned(200), "I", false, true, 0, "URL API não informado.",
                   "<error>", 500, "<error>", kServidor, kNoUrl}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::payment::test
