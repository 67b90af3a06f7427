// What the order intake sends on an Oracle connection, recorded by a
// stand-in for the driver that answers each select from a script keyed by
// a piece of its text.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "integration/bloqueio_pedido.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/pedido.h"
#include "integration/pedido_fixture.h"
#include "integration/pedido_statements.h"
#include "integration/recording_oracle.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using db::FieldCategory;
using db::FieldDef;
using db::Value;

// Posts one order through a module whose pool is wired to a recorder, then compares two records of
// the same call. `sent` holds the texts that reached the driver, and `ran` holds the Statement
// objects reported by the observer. The rows in script() stand in for the database and steer the
// order to a success, so the insert and closing statements are reached as well. The pool has to be
// prepared before the module is built, and the observer has to surround just the post.
FieldDef col(const char* name, FieldCategory c = FieldCategory::Text) {
  return FieldDef(name, c);
}

// A known customer with billing row and link, one item of product code 102.
const std::vector<test::OracleAnswer>& script() {
  // Both sequence selects contain ".NEXTVAL", so the order and its item are both numbered 41. The
  // billing type is BL, not CT, so the order asks for no card link and needs no gateway.
  static const std::vector<test::OracleAnswer> s = {
      // Credit enough for the order, blocking on both sides.
      {"valor_disponivel_exibicao",
       {col("valor_disponivel", FieldCategory::Decimal),
        col("bloqueio_limite_cliente", FieldCategory::SmallInt),
        col("valor_limite_pedido", FieldCategory::Decimal),
        col("valor_limite_pedido_rede", FieldCategory::Decimal)},
       {{Value{common::Decimal::parse("1000", '.')}, Value{std::int64_t{1}},
         Value{common::Decimal()}, Value{common::Decimal()}}}},
      {"bloqueio_por_limite ,",
       {col("BLOQUEIO_POR_LIMITE", FieldCategory::SmallInt)},
       {{Value{std::int64_t{1}}}}},
      {"FROM VELMORA_VEN.PARAMETROS",
       {col("FRETE_PADRAO", FieldCategory::Integer)},
       {{Value{std::int64_t{1}}}}},
      {".NEXTVAL", {col("SEQUENCIAL", FieldCategory::LargeInt)}, {{Value{std::int64_t{41}}}}},
      {"SYSDATE",
       {col("Data", FieldCategory::DateTime)},
       {{Value{common::DateTime{2026, 12, 10}}}}},
      {"select user from dual", {col("USER")}, {{Value{std::string("VELMORA")}}}},
      {"E.ID_ESPECIE_COBRANCA FROM",
       {col("ID_ESPECIE_COBRANCA", FieldCategory::Integer)},
       {{Value{std::int64_t{1}}}}},
      {"SELECT E.TIPO",
       {},
       {{Value{std::string("BL")}, Value{}, Value{std::int64_t{0}}, Value{},
         Value{std::int64_t{1}}}}},
      {"especie_cobranca_cliente e",
       {col("ID_ESPECIE_COBRANCA_CLIENTE")},
       {{Value{std::int64_t{1}}}}},
      {"CR.CODIGO_REPRESENTANTE FROM", {}, {{Value{std::int64_t{1001}}, Value{std::int64_t{12}}}}},
      {"c.sequencial_regiao_venda", {}, {{Value{std::int64_t{1}}, Value{std::string("P")}}}},
      {"from velmora_ven.condicao_pagamento",
       {col("sequencial_condicao_pagamento")},
       {{Value{std::int64_t{2}}}}},
      {"from velmora_ven.produto", {col("sequencial_produto")}, {{Value{std::int64_t{3}}}}},
      {"local_entrega", {col("sequencial_local_entrega")}, {{Value{std::int64_t{2}}}}},
  };
  return s;
}

TEST(PedidoOracleTexts, ANewOrderSendsTheContractTexts) {
  test::ErpWorkDir dir;
  // Unlike PedidoDriver, initErp is not called: the rows come from script(), and the module just
  // needs its configuration.
  dir.writeConfig();
  std::vector<std::string> sent;
  SessionPools pools;
  test::recordOracle(pools, sent, script());
  TTIntegracao module(ModuleOptions{db::kDefaultConfigPath, &pools, {}});
  rest::Json p = test::pedidoExemplo();
  // Quantity 2 at 1.5 makes 3.00, far below the scripted credit of 1000, so the blocking flags do
  // not refuse the order.
  p["itens"] = rest::Json::array({test::item("2", "102", "1.5")});
  std::set<const db::Statement*> ran;
  // Collecting pointers in a set keeps one entry per statement however often it runs.
  db::setStatementObserver(
      [&ran](const db::Statement& s, const std::vector<std::string>&) { ran.insert(&s); });
  const rest::Json answer = postPedido(module, p);
  // The observer refers to the local `ran`, so it must be cleared before that set goes out of
  // scope.
  db::setStatementObserver({});
  EXPECT_EQ(answer.dump(), R"({"status":"1","mensagem":"Sucesso!"})");

  // Recorded texts carry ? markers, as the FECHADO check below shows, so the statement's Oracle
  // text is put through positional() first. The whole text must match, down to blanks and case.
  auto sentText = [&](const db::Statement& s) {
    const std::string text = test::positional(s.oracle);
    return std::find(sent.begin(), sent.end(), text) != sent.end();
  };
  // These are named one by one because the loop over `ran` cannot notice a statement that was
  // never run.
  for (const db::Statement* s :
       {&kRedeCliente, &kVerificaClienteInativo, &kTbPedidoIntegracao, &kTbEspecieCobranca,
        &kTbEspecieCobrancaCliente, &kConsultaCliente, &kSolicitaBloqueio, &kLiberaBloqueio}) {
    EXPECT_TRUE(sentText(*s)) << s->name;
  }
  // So did every other statement the order ran, but the working sets'
  // tables (their text is the table's name; the rows go by the statements
  // below).
  for (const db::Statement* s : ran) {
    if (std::string_view(s->oracle).find(' ') == std::string_view::npos) continue;
    EXPECT_TRUE(sentText(*s)) << s->name;
  }
  // Looks for a fragment anywhere in a recorded text. The search is case-sensitive, so the pieces
  // below keep the mixed casing of the statements they look for.
  auto sentPiece = [&](const std::string& piece) {
    return std::any_of(sent.begin(), sent.end(),
                       [&](const std::string& t) { return t.find(piece) != std::string::npos; });
  };
  EXPECT_TRUE(sentPiece("SELECT velmora_ven.sq_pedido.NEXTVAL SEQUENCIAL FROM DUAL"));
  EXPECT_TRUE(sentPiece("SELECT velmora_ven.sq_item_pedido.NEXTVAL SEQUENCIAL FROM DUAL"));
  EXPECT_TRUE(sentPiece("INSERT INTO VELMORA_VEN.PEDIDO ("));
  EXPECT_TRUE(sentPiece("INSERT INTO velmora_ven.item_pedido ("));
  EXPECT_TRUE(sentPiece("UPDATE VELMORA_VEN.PEDIDO SET FECHADO = ?"));
  // Nothing of the embedded ERP's dialect reaches Oracle.
  EXPECT_FALSE(sentPiece("VELMORA_VEN_PEDIDO"));
  // Oracle names put a dot between schema and table where the embedded ERP has an underscore. This
  // check covers the lower-case spelling, which the upper-case piece above would not match.
  EXPECT_FALSE(sentPiece("velmora_fin_cliente"));
}

}  // namespace
}  // namespace trelvo::integration
