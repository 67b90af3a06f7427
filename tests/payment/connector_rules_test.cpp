// The connector's pure rules: letters, situations by status, the error and
// expired-payment objects, the header object and its statements.

#include <gtest/gtest.h>

#include "common/clock.h"
#include "db/statement.h"
#include "payment/connector_statements.h"
#include "payment/dravona_checkout_conn.h"
#include "payment/statements.h"
#include "payment/token_statements.h"

namespace trelvo::payment {
namespace {

// One operation text and the four values derived from it: the method, its HTTP verb, the word
// written to the log and the operation name.
struct LetterRow {
  const char* name;
  const char* letter;
  TMetodo metodo;
  const char* http;
  const char* palavra;
  const char* operacao;
};

class OperationLetter : public ::testing::TestWithParam<LetterRow> {};

// All four lookups start from the same text, so a change to how the letter is read shows up in
// each of them. "Inclusao" must act like "I" and "Delete" like "D".
TEST_P(OperationLetter, OnlyTheFirstCharacterCounts) {
  const LetterRow& row = GetParam();
  EXPECT_EQ(RetornaMetodo(row.letter), row.metodo);
  EXPECT_STREQ(metodoHttp(RetornaMetodo(row.letter)), row.http);
  EXPECT_STREQ(palavraLog(RetornaMetodo(row.letter)), row.palavra);
  EXPECT_EQ(TDravonaCheckoutConn::RetornaOperacao(row.letter), row.operacao);
}

// Matching is case-sensitive: "i" is not an insert but falls through to PATCH, as "P" does. Only
// inserts and deletes have an operation name of their own; PUT, GET and PATCH share "update".
INSTANTIATE_TEST_SUITE_P(
    Table, OperationLetter,
    ::testing::Values(LetterRow{"I", "I", TMetodo::POST, "POST", "INCLUSÃO", "insert"},
                      LetterRow{"Insert", "Inclusao", TMetodo::POST, "POST", "INCLUSÃO", "insert"},
                      LetterRow{"U", "U", TMetodo::PUT, "PUT", "ALTERAÇÃO", "update"},
                      LetterRow{"G", "G", TMetodo::GET, "GET", "CONSULTA", "update"},
                      LetterRow{"D", "Delete", TMetodo::DELETE, "DELETE", "EXCLUSÃO", "delete"},
                      LetterRow{"LowerCaseIsOther", "i", TMetodo::PATCH, "PATCH", "PATCH",
                                "update"},
                      LetterRow{"P", "P", TMetodo::PATCH, "PATCH", "PATCH", "update"}),
    [](const auto& row) { return std::string(row.param.name); });

// A status with the two texts it maps to and the resolve flag, which is 0 for a concluded
// integration and 1 in every other row.
struct SituationRow {
  const char* name;
  int status;
  const char* situacao;
  const char* ultimaMensagem;
  int resolve;
};

class SituationByStatus : public ::testing::TestWithParam<SituationRow> {};

TEST_P(SituationByStatus, RangesAreInclusiveAndTestedInOrder) {
  const SituationRow& row = GetParam();
  const SituacaoIntegracao s = situacaoPorStatus(row.status);
  EXPECT_STREQ(s.situacao, row.situacao);
  EXPECT_STREQ(s.ultimaMensagem, row.ultimaMensagem);
  EXPECT_EQ(s.resolveIntegracao, row.resolve);
}

constexpr const char* kOk = "Integração Concluida";
constexpr const char* kCli = "Integração Pendente (Cliente)";
constexpr const char* kSrv = "Integração Pendente (Servidor)";
constexpr const char* kRec = "Conexão Recusada (Servidor não está online)";
constexpr const char* kUnk = "ERRO DESCONHECIDO";
constexpr const char* kMsgOk = "Integração OK";
constexpr const char* kMsgPend = "Integração com pendências";
constexpr const char* kMsgNone = "Não Houve Integração";

// The rows sit on both sides of each boundary: 200 to 299 is concluded, 300 to 414 the client's,
// 500 to 511 the server's. Statuses between the ranges are unknown, so 422 is not a client
// pendency although it is a 4xx. 10061 matches alone, as 10060 and 10062 show, and is the one row
// with the "no integration" message.
INSTANTIATE_TEST_SUITE_P(
    Table, SituationByStatus,
    ::testing::Values(
        SituationRow{"Zero", 0, kUnk, kMsgPend, 1}, SituationRow{"S199", 199, kUnk, kMsgPend, 1},
        SituationRow{"S200", 200, kOk, kMsgOk, 0}, SituationRow{"S299", 299, kOk, kMsgOk, 0},
        SituationRow{"S300", 300, kCli, kMsgPend, 1}, SituationRow{"S414", 414, kCli, kMsgPend, 1},
        SituationRow{"S415", 415, kUnk, kMsgPend, 1}, SituationRow{"S422", 422, kUnk, kMsgPend, 1},
        SituationRow{"S499", 499, kUnk, kMsgPend, 1}, SituationRow{"S500", 500, kSrv, kMsgPend, 1},
        SituationRow{"S511", 511, kSrv, kMsgPend, 1}, SituationRow{"S512", 512, kUnk, kMsgPend, 1},
        SituationRow{"S10060", 10060, kUnk, kMsgPend, 1},
        SituationRow{"S10061", 10061, kRec, kMsgNone, 1},
        SituationRow{"S10062", 10062, kUnk, kMsgPend, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// errorCode is the text "404" whatever status the call had. The trailing blank of the message is
// kept, quotes are escaped and accented letters stay as they are.
TEST(ConnectorObjects, ErrorObjectIsCompactWithItsMembersInOrder) {
  EXPECT_EQ(ConverterMensagemParaJSON("Erro ao executar "),
            R"({"errorCode":"404","status":"Erro","message":"Erro ao executar "})");
  EXPECT_EQ(ConverterMensagemParaJSON(R"(a "quoted" ção)"),
            R"({"errorCode":"404","status":"Erro","message":"a \"quoted\" ção"})");
}

TEST(ConnectorObjects, ExpiredPaymentObjectStampsTheLocalClockAsIfUtc) {
  // 2024-11-25 20:02:19.123 local time, whatever the zone.
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 10 mean November 2024.
  local.tm_year = 124;
  local.tm_mon = 10;
  local.tm_mday = 25;
  local.tm_hour = 20;
  local.tm_min = 2;
  local.tm_sec = 19;
  // Lets mktime decide whether daylight saving applies; a fixed value could move the hour in some
  // zones.
  local.tm_isdst = -1;
  // mktime reads the fields as local time, so converting back to local gives 20:02:19 in any zone.
  // It yields whole seconds, hence the milliseconds added afterwards.
  const auto at =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(123);
  common::ManualClock clock(at);
  common::ScopedClock use(clock);
  const std::string t = "2024-11-25T20:02:19.123Z";
  // The argument becomes productId, and the single clock reading appears in all three createdDate
  // members.
  EXPECT_EQ(GeraJsonExpirado("link-9"),
            R"({"$id":"1","productId":"link-9","createdDate":")" + t +
                R"(","orders":[{"$id":"2","orderNumber":"","createdDate":")" + t +
                R"(","payment":{"$id":"3","price":"0","numberOfPayments":"1","createdDate":")" + t +
                R"(","status":"EXPIRED"}}]})");
}

TEST(ConnectorObjects, HeaderObjectCarriesTheKeyAsANumber) {
  // The key arrives as text but is written without quotes, 4711. It must be numeric to its end:
  // "47a" throws instead of passing as 47.
  EXPECT_EQ(TDravonaCheckoutConn::RetornaHeadJson("pedido", "insert", "4711").dump(),
            R"({"documento":"pedido","operacao":"insert","id_integracao":4711})");
  EXPECT_THROW(TDravonaCheckoutConn::RetornaHeadJson("pedido", "insert", "47a"),
               std::invalid_argument);
}

// A statement and the parameter names the connector's code binds to it. The list is kept by hand,
// so a parameter added to or removed from the code must be changed here too.
struct StatementRow {
  const char* label;
  const db::Statement* statement;
  std::vector<std::string> bound;
};

class ConnectorStatement : public ::testing::TestWithParam<StatementRow> {};

TEST_P(ConnectorStatement, BothTextsNameWhatTheCodeBindsAndItIsListed) {
  // An empty string means the names agree; any other result is shown in the failure.
  EXPECT_EQ(db::checkStatementBinding(*GetParam().statement, GetParam().bound), "");
  bool listed = false;
  for (const db::Statement* s : paymentStatements()) {
    // Compares addresses, so the list must hold this very object and not a copy with the same
    // text.
    listed |= s == GetParam().statement;
  }
  EXPECT_TRUE(listed);
}

// A log row is written by two statements: InsertLog binds the keys, time and situation, and
// UpdateLogTextos then binds the three long texts, finding the row by id_integracao_log. A new
// connector statement needs its own row here to be checked.
INSTANTIATE_TEST_SUITE_P(
    All, ConnectorStatement,
    ::testing::Values(
        StatementRow{"DadosAPIConexao", &kDadosAPIConexao, {"id_integracao_api"}},
        StatementRow{"RecursoAPI", &kRecursoAPI, {"IDIntegracaoAPI", "NomeRecurso"}},
        StatementRow{"RecursoLog", &kRecursoLog, {"nome_recurso", "id_integracao_api"}},
        StatementRow{"InsertLog",
                     &kInsertLog,
                     {"id_integracao_log", "id_integracao_recurso", "timestamp_log",
                      "identificador", "chave", "situacao", "resolve_integracao"}},
        StatementRow{"UpdateLogTextos",
                     &kUpdateLogTextos,
                     {"json_envio", "json_retorno", "mensagem_retorno", "id_integracao_log"}},
        StatementRow{"UpdateRecursoLog",
                     &kUpdateRecursoLog,
                     {"ponteiro_integracao", "ultima_mensagem", "id_integracao_recurso"}},
        StatementRow{"DadosAPIToken", &kDadosAPIToken, {"id_integracao_api"}},
        StatementRow{
            "UpdateToken", &kUpdateToken, {"TOKEN", "VALIDADE_TOKEN", "ID_INTEGRACAO_API"}}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace trelvo::payment
