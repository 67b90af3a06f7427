// What the order intake sends on an Oracle connection. No Oracle server
// runs in the tests: a recording connection in the Oracle dialect keeps
// every text and answers each select from a script keyed by a piece of its
// text (columns taken from the select list when the script names none).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/sql_params.h"
#include "integration/bloqueio_pedido.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/pedido.h"
#include "integration/pedido_fixture.h"
#include "integration/pedido_statements.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using db::FieldCategory;
using db::FieldDef;
using db::Value;

struct Answer {
  const char* piece;  // a part of the Oracle text
  std::vector<FieldDef> columns;
  std::vector<std::vector<Value>> rows;
};

// The names of a select list, for a select whose columns the script omits.
std::vector<FieldDef> selectList(const std::string& sql) {
  std::string upper = sql;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const auto from = upper.find(" FROM ");
  std::string list = sql.substr(upper.find("SELECT") + 6, from - upper.find("SELECT") - 6);
  std::vector<FieldDef> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    if (!name.empty()) out.emplace_back(name, FieldCategory::Text);
    start = comma + 1;
  }
  return out;
}

class ScriptedCursor : public db::Cursor {
 public:
  ScriptedCursor(std::vector<FieldDef> columns, std::vector<std::vector<Value>> rows, bool select)
      : columns_(std::move(columns)), rows_(std::move(rows)), select_(select) {}
  std::size_t parameterCount() const override { return 0; }
  void bind(std::size_t, const Value&, FieldCategory) override {}
  void execute() override { next_ = 0; }
  const std::vector<FieldDef>& columns() override { return columns_; }
  bool fetch(std::vector<Value>& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }
  std::int64_t rowsAffected() override { return select_ ? 0 : 1; }
  void reset() override {}

 private:
  std::vector<FieldDef> columns_;
  std::vector<std::vector<Value>> rows_;
  bool select_;
  std::size_t next_ = 0;
};

class ScriptedOracle : public db::Connection {
 public:
  ScriptedOracle(std::vector<std::string>& sent, const std::vector<Answer>& script)
      : db::Connection(db::Dialect::Oracle), sent_(sent), script_(script) {}
  const char* driverName() const override { return "odbc"; }
  std::unique_ptr<db::Cursor> prepare(const std::string& sql, bool) override {
    sent_.push_back(sql);
    const bool select = sql.find("select") == 0 || sql.find("SELECT") == 0;
    for (const Answer& a : script_) {
      if (sql.find(a.piece) == std::string::npos) continue;
      return std::make_unique<ScriptedCursor>(a.columns.empty() ? selectList(sql) : a.columns,
                                              a.rows, select);
    }
    return std::make_unique<ScriptedCursor>(select ? selectList(sql) : std::vector<FieldDef>{},
                                            std::vector<std::vector<Value>>{}, select);
  }
  void executeDirect(const std::string& sql) override { sent_.push_back(sql); }
  void beginTransaction() override { inTransaction_ = true; }
  void commit() override { inTransaction_ = false; }
  void rollback() override { inTransaction_ = false; }

 private:
  std::vector<std::string>& sent_;
  const std::vector<Answer>& script_;
};

FieldDef col(const char* name, FieldCategory c = FieldCategory::Text) {
  return FieldDef(name, c);
}

// A known customer with billing row and link, one item of product code 102.
const std::vector<Answer>& script() {
  static const std::vector<Answer> s = {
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
  dir.writeConfig();
  std::vector<std::string> sent;
  SessionPools pools;
  pools.setFactory([&](const db::ConnectionSettings&) -> std::unique_ptr<db::Connection> {
    return std::make_unique<ScriptedOracle>(sent, script());
  });
  TTIntegracao module(ModuleOptions{db::kDefaultConfigPath, &pools, {}});
  rest::Json p = test::pedidoExemplo();
  p["itens"] = rest::Json::array({test::item("2", "102", "1.5")});
  const rest::Json answer = postPedido(module, p);
  EXPECT_EQ(answer.dump(), R"({"status":"1","mensagem":"Sucesso!"})");

  auto sentText = [&](const db::Statement& s) {
    const std::string text = db::parseNamedParameters(s.oracle).positional;
    return std::find(sent.begin(), sent.end(), text) != sent.end();
  };
  for (const db::Statement* s :
       {&kRedeCliente, &kVerificaClienteInativo, &kTbPedidoIntegracao, &kTbEspecieCobranca,
        &kTbEspecieCobrancaCliente, &kConsultaCliente, &kSolicitaBloqueio, &kLiberaBloqueio}) {
    EXPECT_TRUE(sentText(*s)) << s->name;
  }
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
  EXPECT_FALSE(sentPiece("velmora_fin_cliente"));
}

}  // namespace
}  // namespace trelvo::integration
