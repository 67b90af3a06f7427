// Payment links against the gateway stand-in over HTTP, on the embedded ERP:
// what each operation sends, and the order columns, card history, ERP
// notification and integration log it writes.

#include <gtest/gtest.h>

#include <algorithm>

#include "common/clock.h"
#include "common/json_body.h"
#include "payment/checkout_fixture.h"
#include "payment/checkout_rules.h"

namespace trelvo::payment::checkout_test {
namespace {

using sandbox::gateway::ReceivedRequest;
using sandbox::gateway::ScriptedAnswer;

class CheckoutLinks : public CheckoutFixture {
 protected:
  // The last request the stand-in got under a path prefix.
  ReceivedRequest lastRequest(const std::string& prefix) const {
    ReceivedRequest last;
    for (const auto& r : gateway_.requests()) {
      if (r.path.rfind(prefix, 0) == 0) last = r;
    }
    return last;
  }
  static Json body(const ReceivedRequest& r) {
    Json j;
    EXPECT_TRUE(common::parseJsonKeepingLiterals(r.body, j)) << r.body;
    return j;
  }
  std::string criar(const std::string& seq, std::string identificador = kIdentificadorTrelvoCRM) {
    TCieloCheckout checkout(options());
    checkout.vIdentificador = std::move(identificador);
    return checkout.CriarLinkPagamento(seq, answer_);
  }
  std::string answer_;
};

// Gives the text form the date columns hold, zero-padded, such as 2024-06-03 07:05:00, so that
// dates can be compared as text.
std::string stored(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

TEST_F(CheckoutLinks, CreationSendsTheBodyAndWritesOrderHistoryNotificationAndLog) {
  common::ManualClock clock;
  common::ScopedClock useClock(clock);
  const std::string seq = addCardOrder(500, 47);

  ASSERT_EQ(criar(seq), "OK") << answer_;

  // One POST with the creation body, the surcharged amount and the weight.
  ASSERT_EQ(gatewayRequests(kLinksPath), 1u);
  const ReceivedRequest sent = lastRequest(kLinksPath);
  EXPECT_EQ(sent.method, "POST");
  const Json b = body(sent);
  EXPECT_EQ(b["name"], "Pedido (47)");
  EXPECT_EQ(b["price"], "11000");
  EXPECT_EQ(b["weight"], "20000");
  EXPECT_EQ(b["SoftDescriptor"], "Pedido47");
  EXPECT_EQ(b["showDescription"], "true");
  EXPECT_EQ(b["description"], "Iogurte Natural 170g|Manteiga com Sal 200|");
  EXPECT_EQ(order(seq, "PERC_ACRESC_PRE_AUTORIZACAO"), "10");

  // The order carries the link; one history row "A" and one notification.
  const Json answer = Json::parse(answer_);
  const std::string id = answer["id"];
  EXPECT_EQ(order(seq, "ID_LINK"), id);
  EXPECT_EQ(order(seq, "URL_LINK"), answer["shortUrl"].get<std::string>());
  EXPECT_EQ(order(seq, "SITUACAO"), "E");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");
  EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq), 1);
  EXPECT_EQ(history(seq, "OPERACAO"), "A");
  EXPECT_EQ(history(seq, "STATUS"), "1");
  EXPECT_EQ(history(seq, "VALOR"), "110");
  EXPECT_EQ(history(seq, "LINK_PREAUTORIZACAO"), answer["shortUrl"].get<std::string>());
  const DateTime now = agora();
  EXPECT_EQ(history(seq, "DATA"), stored(now));
  EXPECT_EQ(history(seq, "VIGENCIA_AUTORIZACAO"), stored(addHours(now, 360)));
  EXPECT_EQ(count("VELMORA_VEN_NOTIFICACAO_LINK_PGTO",
                  "SEQUENCIAL_PEDIDO = " + seq + " AND ID_LINK = '" + id + "'"),
            1);

  // Logged under the resource, keyed by the order; the token call is not.
  EXPECT_EQ(count("VELMORA_MAT_INTEGRACAO_LOG", "1 = 1"), 1);
  EXPECT_EQ(scalar("SELECT IDENTIFICADOR || '|' || CHAVE || '|' || SITUACAO FROM "
                   "VELMORA_MAT_INTEGRACAO_LOG"),
            "INCLUSÃO|500|Integração Concluida");
}

TEST_F(CheckoutLinks, AnotherCallerGetsTheLongDescription) {
  const std::string seq = addCardOrder(501, 48);
  ASSERT_EQ(criar(seq, "Operador"), "OK") << answer_;
  const std::string description = body(lastRequest(kLinksPath))["description"];
  // The long form goes on after the product name with further details, among them the unit in
  // brackets, where the short form has only a bar.
  EXPECT_EQ(description.rfind("Iogurte Natural 170g - ", 0), 0u) << description;
  EXPECT_NE(description.find("(KG) - "), std::string::npos) << description;
}

TEST_F(CheckoutLinks, LongItemListIsCutAt512Characters) {
  const std::string seq = addCardOrder(507, 54);
  for (int i = 0; i < 30; ++i) {
    exec(
        "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO,"
        " SEQUENCIAL_PRODUTO, QUANTIDADE, VALOR_UNITARIO, EXPEDIDO) VALUES (" +
        std::to_string(9000 + i) + ", 507, 1, 1, 1, 0)");
  }
  ASSERT_EQ(criar(seq, "Operador"), "OK") << answer_;
  const std::string description = body(lastRequest(kLinksPath))["description"];
  const std::size_t characters =
      static_cast<std::size_t>(std::count_if(description.begin(), description.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  EXPECT_LE(characters, 512u);
  EXPECT_GT(characters, 450u);
  EXPECT_EQ(description.find("|,"), std::string::npos);
}

TEST_F(CheckoutLinks, ZeroAmountIsSentAsDoubleZero) {
  const std::string seq = addCardOrder(502, 49);
  exec(
      "DELETE FROM VELMORA_VEN_ITEM_PEDIDO WHERE SEQUENCIAL_PEDIDO = 502;"
      "UPDATE VELMORA_VEN_PEDIDO SET VALOR = NULL WHERE SEQUENCIAL_PEDIDO = 502");
  criar(seq);
  EXPECT_EQ(body(lastRequest(kLinksPath))["price"], "00");
}

TEST_F(CheckoutLinks, RefusedRequestLeavesTheOrderAndLogsAClientPending) {
  const std::string seq = addCardOrder(503, 50);
  gateway_.script(ScriptedAnswer{"POST", kLinksPath, 1, {}, false, 400, R"({"message":"bad"})"});
  const std::string result = criar(seq);
  EXPECT_EQ(
      result,
      R"({"errorCode":"404","status":"Erro","message":"Erro ao executar {\"message\":\"bad\"}"})");
  EXPECT_EQ(order(seq, "ID_LINK"), "");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "");
  EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq), 0);
  EXPECT_EQ(scalar("SELECT SITUACAO FROM VELMORA_MAT_INTEGRACAO_LOG"),
            "Integração Pendente (Cliente)");
}

TEST_F(CheckoutLinks, UnconfiguredResourceSendsNothingAndFindsNoAnswer) {
  const std::string seq = addCardOrder(504, 51);
  // Without its resource row the operation has nowhere to send to, so no request leaves and the
  // missing answer is what gets reported.
  exec("DELETE FROM VELMORA_MAT_INTEGRACAO_RECURSO WHERE NOME_RECURSO = 'CriarLinkPagamento'");
  EXPECT_EQ(criar(seq), "Retorno da API vazio. Por favor verifique.");
  EXPECT_TRUE(gateway_.requests().empty());
  // The surcharge was committed before the failure.
  EXPECT_EQ(order(seq, "PERC_ACRESC_PRE_AUTORIZACAO"), "10");
}

TEST_F(CheckoutLinks, UpdateQueryAndDeleteFollowTheLink) {
  const std::string seq = addCardOrder(505, 52);
  ASSERT_EQ(criar(seq), "OK") << answer_;
  const std::string id = order(seq, "ID_LINK");
  TCieloCheckout checkout(options());
  std::string answer;

  ASSERT_EQ(checkout.AtualizarLinkPagamento(seq, answer), "OK") << answer;
  ReceivedRequest sent = lastRequest(kLinksPath);
  EXPECT_EQ(sent.method, "PUT");
  // The link id follows the prefix in the path, which is why lastRequest with kLinksPath still
  // finds updates, queries and deletions.
  EXPECT_EQ(sent.path, std::string(kLinksPath) + "/" + id);
  // This field belongs to the creation body alone; the update leaves it out.
  EXPECT_FALSE(body(sent).contains("showDescription"));
  EXPECT_EQ(history(seq, "OPERACAO"), "A");

  ASSERT_EQ(checkout.ConsultarLinkPagamento(seq, answer), "OK") << answer;
  sent = lastRequest(kLinksPath);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, std::string(kLinksPath) + "/" + id);
  // Creation, update and query have each added one history row and one notification by now.
  EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq), 3);
  EXPECT_EQ(count("VELMORA_VEN_NOTIFICACAO_LINK_PGTO", "SEQUENCIAL_PEDIDO = " + seq), 3);

  ASSERT_EQ(checkout.ExcluirLinkPagamento(seq, answer), "OK") << answer;
  sent = lastRequest(kLinksPath);
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.path, std::string(kLinksPath) + "/" + id);
  EXPECT_EQ(order(seq, "ID_LINK"), "");
  EXPECT_EQ(order(seq, "URL_LINK"), "");
  EXPECT_EQ(order(seq, "SITUACAO"), "E");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "C");
  // The deletion writes its own history row, with operation C and status 5.
  EXPECT_EQ(history(seq, "OPERACAO || STATUS"), "C5");
  // The SQL condition itself is selected and yields 1 when both columns are null: a deletion has
  // neither an amount nor a validity.
  EXPECT_EQ(history(seq, "VALOR IS NULL AND VIGENCIA_AUTORIZACAO IS NULL"), "1");
  // Still three, since the deletion adds a history row but no notification.
  EXPECT_EQ(count("VELMORA_VEN_NOTIFICACAO_LINK_PGTO", "SEQUENCIAL_PEDIDO = " + seq), 3);
  // The inner query sorts by log id, so the joined text reads in the order of the calls above.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(IDENTIFICADOR, ',') FROM (SELECT IDENTIFICADOR FROM "
                   "VELMORA_MAT_INTEGRACAO_LOG ORDER BY ID_INTEGRACAO_LOG)"),
            "INCLUSÃO,ALTERAÇÃO,CONSULTA,EXCLUSÃO");
}

TEST_F(CheckoutLinks, DeletionRefusedByTheGatewayLeavesTheOrder) {
  const std::string seq = addCardOrder(506, 53);
  ASSERT_EQ(criar(seq), "OK") << answer_;
  gateway_.script(ScriptedAnswer{"DELETE", kLinksPath, 1, {}, false, 404, ""});
  TCieloCheckout checkout(options());
  std::string answer;
  EXPECT_NE(checkout.ExcluirLinkPagamento(seq, answer), "OK");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");
  // The id is kept because the link still exists at the gateway and later operations need it to
  // address the link.
  EXPECT_NE(order(seq, "ID_LINK"), "");
}

// Refusals made before any request: the text, no request, nothing written.
struct RefusalRow {
  const char* label;
  // The operations share this signature, so one test body can run whichever of them the row names.
  std::string (TCieloCheckout::*operation)(const std::string&, std::string&);
  const char* setup;  // SQL run on order 600 before the call
  // Passed as the order key exactly as written, so a row can also try "0" or "abc" while order 600
  // exists.
  const char* pedido;
  const char* expected;
};

class CheckoutRefusals : public CheckoutFixture,
                         public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(CheckoutRefusals, RefuseBeforeAnyRequest) {
  const RefusalRow& row = GetParam();
  addCardOrder(600, 60);
  exec(
      "INSERT INTO VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO (ID_HISTORICO_TRANSACAO_CARTAO,"
      " SEQUENCIAL_PEDIDO, OPERACAO, VALOR, STATUS) VALUES (9000, 600, 'A', 100, 1);"
      "UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = 'L1', ORDER_NUMBER_LINK = 'N1',"
      " CARTAO_SITUACAO = 'A' WHERE SEQUENCIAL_PEDIDO = 600;");
  exec(row.setup);
  TCieloCheckout checkout(options());
  std::string answer = "as given";
  EXPECT_EQ((checkout.*row.operation)(row.pedido, answer), row.expected);
  EXPECT_EQ(answer, "as given");
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "1 = 1"), 1);
  EXPECT_EQ(count("VELMORA_MAT_INTEGRACAO_LOG", "1 = 1"), 0);
}

constexpr const char* kSemLink = "ID Link Checkout Cielo não localizado, Verifique.";
constexpr const char* kNota =
    "O Valor Total da Nota Fiscal é maior que o Valor enviado para Pagamento Cartão de Crédito, "
    "Verifique.";
// The invoice of 100.01 is one cent above the 100 in the prepared history row, the smallest excess
// that must be refused. The second insert ties it to order 600 and names no columns, so its values
// depend on the table's column order.
constexpr const char* kNotaMaior =
    "INSERT INTO VELMORA_FIN_TITULO_RECEBER (SEQUENCIAL_TITULO_RECEBER, CODIGO_CLIENTE, VALOR)"
    " VALUES (900, 1001, 100.01);"
    "INSERT INTO VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER VALUES (900, 900, 600);";

INSTANTIATE_TEST_SUITE_P(
    Table, CheckoutRefusals,
    ::testing::Values(
        RefusalRow{"NoOrder", &TCieloCheckout::CriarLinkPagamento, "", "0",
                   "Pedido não foi encontrado, Verifique."},
        RefusalRow{"NotANumber", &TCieloCheckout::ConsultarLinkPagamento, "", "abc",
                   "Pedido não foi encontrado, Verifique."},
        RefusalRow{"ChargeKindOutsideTheGateway", &TCieloCheckout::CriarLinkPagamento,
                   "UPDATE VELMORA_VEN_PEDIDO SET ID_ESPECIE_COBRANCA = 3", "600",
                   "Espécie de Cobrança não configurada para Checkout Cielo, Verifique."},
        RefusalRow{"UpdateWithBlankLink", &TCieloCheckout::AtualizarLinkPagamento,
                   "UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = '   '", "600", kSemLink},
        RefusalRow{"QueryWithoutLink", &TCieloCheckout::ConsultarLinkPagamento,
                   "UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = NULL", "600", kSemLink},
        RefusalRow{"DeleteWithoutLink", &TCieloCheckout::ExcluirLinkPagamento,
                   "UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = NULL", "600", kSemLink},
        RefusalRow{"PaymentsWithoutLink", &TCieloCheckout::ConsultarPagamentoIDLink,
                   "UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = ''", "600", kSemLink},
        RefusalRow{"OrderNumberMissing", &TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber,
                   "UPDATE VELMORA_VEN_PEDIDO SET ORDER_NUMBER_LINK = NULL", "600",
                   "Order Number Link não gerado para o pedido, Verifique."},
        RefusalRow{"CancelAlreadyCancelled", &TCieloCheckout::CancelarTransacao,
                   "UPDATE VELMORA_VEN_PEDIDO SET CARTAO_SITUACAO = 'C'", "600",
                   "A Transação já está cancelado no sistema Cielo, Verifique."},
        RefusalRow{"CaptureInvoiceAboveAmountSent", &TCieloCheckout::CapturarTransacao, kNotaMaior,
                   "600", kNota},
        RefusalRow{"CancelInvoiceAboveAmountSent", &TCieloCheckout::CancelarTransacao, kNotaMaior,
                   "600", kNota}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace trelvo::payment::checkout_test
