// Orders the intake refuses: each message after the order's prefix, and a
// refusal in the first phase leaves nothing of the order behind (no header,
// item, billing type row or representative link).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// One refused order: `change` edits the sample order in place just before it is posted. `name`
// becomes the test's suffix, so it must be unique in the suite and hold only letters, digits and
// underscores.
struct RecusaCase {
  const char* name;
  std::function<void(Json&)> change;
  std::string mensagem;  // after "Falha ao inserir o pedido TRV-PED-1 - "
};

class PedidoRecusado : public PedidoHttp, public ::testing::WithParamInterface<RecusaCase> {};

TEST_P(PedidoRecusado, IsRefusedWithItsMessageAndLeavesNothing) {
  const RecusaCase& c = GetParam();
  // Customer 1003 has no billing type row and no active link to agent 15:
  // the first phase inserts both before most refusals.
  Json p = pedidoExemplo();
  p["cod_pdv"] = "1003";
  p["cod_agente"] = "15";
  p["cod_endereco_entrega"] = "";
  // The row's change runs last, so it can override the values set above, as InactiveCustomer does
  // by replacing customer 1003 with 1002.
  c.change(p);
  // Taken once the order is ready and before the post, so the comparison after the call covers
  // just what the call did.
  const std::string antes = pegada();
  const auto r = postPedido(p);
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_EQ(r.mensagem, "Falha ao inserir o pedido TRV-PED-1 - " + c.mensagem);
  // rfind with position 0 matches only at the start of the text, so this pins the raw form:
  // `status` comes before `mensagem` and is a string, not a number.
  EXPECT_EQ(r.body.rfind(R"({"result":[{"status":"0","mensagem":")", 0), 0u) << r.body;
  EXPECT_EQ(pegada(), antes);
  const auto linhas = novasLinhas();
  // This stops the test because the index `size() - 3` is unsigned and would wrap around on a
  // shorter list.
  ASSERT_GE(linhas.size(), 3u);
  // The lines are counted from the end because the number logged before the refusal depends on how
  // far each case gets. The order is fixed: rollback, result, then the error without the prefix
  // that the answer carries.
  EXPECT_EQ(linhas[linhas.size() - 3], "Rollback");
  EXPECT_EQ(linhas[linhas.size() - 2], "JsResult: 0");
  EXPECT_EQ(linhas.back(), "Erro: " + c.mensagem);
}

// An empty array has a message of its own. A missing or null `itens` gets the message about quotas
// instead, the same one as items without a positive quantity.
void semItens(Json& p) {
  p["itens"] = Json::array();
}

// The last two number cases share one message for different reasons: "2.5" is refused although it
// looks numeric, and company 8 ends in the same text with an empty value between the quotes.
INSTANTIATE_TEST_SUITE_P(
    Pedido, PedidoRecusado,
    ::testing::Values(
        RecusaCase{"InactiveCustomer", [](Json& p) { p["cod_pdv"] = "1002"; },
                   "Não é possível criar o pedido, o cliente 1002 encontra-se inativo."},
        RecusaCase{"UnknownBillingType", [](Json& p) { p["codigo_especie_cobranca"] = "99"; },
                   "Espécie de cobrança não encontrada"},
        RecusaCase{"Condition999", [](Json& p) { p["id_forma_pagamento_bramont"] = "999"; },
                   "Não é possível criar o pedido para a condição de pagamento 999"},
        RecusaCase{"UnknownCondition", [](Json& p) { p["id_forma_pagamento_bramont"] = "77"; },
                   "Condição pagamento não encontrada"},
        RecusaCase{"UnknownProduct", [](Json& p) { p["itens"][1]["cod_produto"] = "999"; },
                   "Produto não encontrado"},
        RecusaCase{"EmptyItems", semItens, "Não foram informados itens"},
        RecusaCase{"NoPositiveQuantity",
                   [](Json& p) {
                     // Both items have to change, one to zero and one below it, so that neither of
                     // them counts as a positive quantity.
                     p["itens"][0]["qtd_item"] = "0";
                     p["itens"][1]["qtd_item"] = "-1";
                   },
                   "Nenhum dos itens informados possuem cotas disponível para concluir o pedido."},
        RecusaCase{"ItemsMissing", [](Json& p) { p.erase("itens"); },
                   "Nenhum dos itens informados possuem cotas disponível para concluir o pedido."},
        RecusaCase{"ItemsNull", [](Json& p) { p["itens"] = nullptr; },
                   "Nenhum dos itens informados possuem cotas disponível para concluir o pedido."},
        RecusaCase{"MissingKey", [](Json& p) { p.erase("data_entrega"); },
                   "O campo \"data_entrega\" não foi encontrado no json!"},
        RecusaCase{"MissingItemKey", [](Json& p) { p["itens"][1].erase("valor_unitario"); },
                   "O campo \"valor_unitario\" não foi encontrado no json!"},
        RecusaCase{"QuantityWithADecimalPoint", [](Json& p) { p["itens"][0]["qtd_item"] = "2.5"; },
                   "'2.5' is not a valid floating point value"},
        RecusaCase{"CompanyWithoutParameters", [](Json& p) { p["cod_planta"] = "8"; },
                   "'' is not a valid floating point value"}),
    [](const auto& row) { return std::string(row.param.name); });

// Oracle would store the empty identifier as NULL, which no repeated post
// matches; a blank one can be matched and is taken.
TEST_F(PedidoHttp, AnEmptyIdentifierIsRefusedAndStoresNothing) {
  Json p = pedidoExemplo();
  p["id_pedido_trelvo"] = "";
  const std::string antes = pegada();
  const auto r = postPedido(p);
  // The two spaces before the dash are intended: the empty identifier sits between them in the
  // prefix.
  EXPECT_EQ(r.mensagem,
            "Falha ao inserir o pedido  - O campo \"id_pedido_trelvo\" não foi informado!");
  EXPECT_EQ(pegada(), antes);
  // The same order again gets the same refusal, so the first attempt was not remembered as an
  // order already received.
  EXPECT_EQ(postPedido(p).mensagem, r.mensagem);
  p["id_pedido_trelvo"] = " ";
  EXPECT_EQ(postPedido(p).mensagem, "Sucesso!");
}

// Erasing the key takes another path than blanking it: HTTP 500 and a body with "error", not a
// result with status "0".
TEST_F(PedidoHttp, AnOrderWithoutItsIdentifierEndsAsAnError) {
  Json p = pedidoExemplo();
  p.erase("id_pedido_trelvo");
  const auto r = postPedido(p);
  EXPECT_EQ(r.httpStatus, 500) << r.body;
  EXPECT_NE(r.body.find("\"error\""), std::string::npos) << r.body;
  EXPECT_EQ(count(kPedido), 3);
}

}  // namespace
}  // namespace trelvo::integration
