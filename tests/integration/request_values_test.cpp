// The requests decoded into values, and the intakes' answers: no database.

#include <gtest/gtest.h>

#include <string>

#include "integration/pedido_request.h"
#include "integration/pedido_rules.h"
#include "integration/pre_cadastro_request.h"
#include "integration/pre_cadastro_rules.h"
#include "integration/request_members.h"

namespace trelvo::integration {
namespace {

using rest::Json;

// Feeds JSON bodies to the order and pre-registration requests and checks what the decoded values
// keep, then checks the answers sent back. Decoding tolerates absent members and drops list
// elements that are not objects; an absent member raises an error only when its text is asked for.
// The answers are compared as dumped text, so member order and string types count.
struct ItensRow {
  const char* name;
  const char* body;
  bool lista;
  bool vazia;
  std::size_t objetos;
};

class OrderItemsDecoded : public ::testing::TestWithParam<ItensRow> {};

TEST_P(OrderItemsDecoded, KeepsTheObjectElementsAndWhatTheListWas) {
  const ItensRow& row = GetParam();
  const PedidoRequest pedido(Json::parse(row.body));
  EXPECT_EQ(pedido.listaItens, row.lista);
  EXPECT_EQ(pedido.listaVazia, row.vazia);
  EXPECT_EQ(pedido.itens.size(), row.objetos);
}

// The two flags describe the array as received, not what was kept: with 5, "x" and null the list
// is present and not empty, yet no item remains. Absent, null and a lone object all count as no
// list. In the last row the 7 is skipped and the two objects stay.
INSTANTIATE_TEST_SUITE_P(
    Bodies, OrderItemsDecoded,
    ::testing::Values(ItensRow{"Absent", R"({})", false, false, 0},
                      ItensRow{"Null", R"({"itens":null})", false, false, 0},
                      ItensRow{"AnObject", R"({"itens":{"qtd_item":"1"}})", false, false, 0},
                      ItensRow{"EmptyArray", R"({"itens":[]})", true, true, 0},
                      ItensRow{"OnlyNonObjects", R"({"itens":[5,"x",null]})", true, false, 0},
                      ItensRow{"ObjectsAmongOthers",
                               R"({"itens":[{"qtd_item":"1"},7,{"qtd_item":"2"}]})", true, false,
                               2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RequestMembers, AnAbsentMemberFailsOnlyWhenReadNamingItsKey) {
  const PedidoRequest pedido(
      Json::parse(R"({"id_pedido_trelvo":"TRV-1","cod_pdv":1001,"itens":[{"qtd_item":2.5}]})"));
  EXPECT_EQ(pedido.idPedidoTrelvo.texto(), "TRV-1");
  EXPECT_EQ(pedido.codPdv.texto(), "1001");
  EXPECT_EQ(pedido.itens.at(0).qtdItem.texto(), "2.5");
  EXPECT_FALSE(pedido.dataEntrega.presente());
  // Neither presente nor textoOuVazio raises on an absent member; texto does, as the read of
  // cod_produto below shows.
  EXPECT_EQ(pedido.dataEntrega.textoOuVazio(), "");
  try {
    pedido.itens.at(0).codProduto.texto();
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "O campo \"cod_produto\" não foi encontrado no json!");
  }
}

// The links follow a fixed order of categories, not that of the body: balanco is sent first, yet
// both sintegra links come before it. Within a category the array order holds. The text under
// cartao_cnpj is not an array and gives no link.
TEST(RequestMembers, PreRegistrationLinksAndCodesInTheirOrder) {
  const PreCadastroRequest request(Json::parse(R"({"clients":[
      {"fotos":{"balanco":["b1"],"sintegra":["s1","s2"],"cartao_cnpj":"x"},
       "codigos_cnaes":[{"codigo":"5611-2/01"},3,{"outro":1}]},
      4,
      {"fotos":null}]})"));
  ASSERT_TRUE(request.listaClientes);
  // The 4 between the two objects is dropped, so index 1 is the client whose fotos is null. The
  // size is asserted first because indexing past the end is undefined.
  ASSERT_EQ(request.clientes.size(), 2u);
  const ClientePreCadastro& a = request.clientes[0];
  ASSERT_EQ(a.links.size(), 3u);
  EXPECT_EQ(std::string(a.links[0].categoria) + ":" + a.links[0].arquivo, "sintegra:s1");
  EXPECT_EQ(std::string(a.links[1].categoria) + ":" + a.links[1].arquivo, "sintegra:s2");
  EXPECT_EQ(std::string(a.links[2].categoria) + ":" + a.links[2].arquivo, "balanco:b1");
  // The 3 is dropped, but the object without codigo keeps its place and raises an error only when
  // its text is read.
  ASSERT_EQ(a.cnaes.size(), 2u);
  EXPECT_EQ(a.cnaes[0].texto(), "5611-2/01");
  EXPECT_THROW(a.cnaes[1].texto(), std::runtime_error);
  // A member holding null still counts as present; it just gives no links.
  EXPECT_TRUE(request.clientes[1].fotos.presente());
  EXPECT_TRUE(request.clientes[1].links.empty());
  EXPECT_FALSE(PreCadastroRequest(Json::parse(R"({"clients":{}})")).listaClientes);
}

struct RespostaRow {
  const char* name;
  Json resposta;
  const char* dump;
};

class IntakeAnswers : public ::testing::TestWithParam<RespostaRow> {};

// Sorted by name, mensagem would come first, so the dump also shows that the members keep the
// order in which they were set.
TEST_P(IntakeAnswers, StatusFirstThenTheMessageBothAsStrings) {
  EXPECT_EQ(GetParam().resposta.dump(), GetParam().dump);
  EXPECT_FALSE(respostaIncompleta(GetParam().resposta));
}

// The last expected text is two raw strings that the compiler joins; the blank after Sequence S
// belongs to the first one and must stay.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, IntakeAnswers,
    ::testing::Values(
        RespostaRow{"Success", respostaSucesso(), R"({"status":"1","mensagem":"Sucesso!"})"},
        RespostaRow{"OrderFailure", respostaFalha(mensagemFalhaPedido("7", "x")),
                    R"({"status":"0","mensagem":"Falha ao inserir o pedido 7 - x"})"},
        RespostaRow{"PreRegistrationFailure",
                    respostaFalha(mensagemFalhaPreCadastro("Sequence S não existe!")),
                    R"({"status":"0","mensagem":"Falha ao inserir o pre-cadastro: Sequence S )"
                    R"(não existe!"})"}),
    [](const auto& row) { return std::string(row.param.name); });

// The other half of the check in IntakeAnswers, where complete answers must not be reported: here
// an empty object and one with only status are.
TEST(IntakeAnswerFill, OnlyAnAnswerLackingAMemberIsFilledIn) {
  EXPECT_TRUE(respostaIncompleta(Json::object()));
  EXPECT_TRUE(respostaIncompleta(Json{{"status", "1"}}));
}

}  // namespace
}  // namespace trelvo::integration
