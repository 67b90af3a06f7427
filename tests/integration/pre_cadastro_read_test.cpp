// Reading a pre-registration back: PreCadastro over the REST transport with
// the real TTIntegracao on an embedded ERP.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/connection.h"
#include "http/message.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/ttintegracao.h"
#include "rest/rest_dispatcher.h"
#include "rest/session.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using test::ErpWorkDir;

// Both rows share the client id 00042 and differ in their own key, so one lookup has to return a
// list. The second row has a NULL limit, and neither sets a birth date, which gives the test its
// null values.
constexpr char kInsertPreCadastro[] = R"(
INSERT INTO VELMORA_VEN_ENTIDADE_PRE_CADASTRO
  (ID_ENTIDADE_PRE_CADASTRO, ID_CLIENTE_TRELVO, RAZAO_SOCIAL, FANTASIA, CPF_CNPJ, CIDADE, UF,
   SITUACAO, RESULTADO, SUGESTAO_LIMITE_CREDITO, DATA_CADASTRO, SEQUENCIAL_TABELA_PRECO,
   CODIGO_REPRESENTANTE, FLUXO_CADASTRO, SIMPLES_NACIONAL, NAO_CONTRIBUINTE_ICMS)
VALUES
  (501, '00042', 'Mercado Bom Preço Ltda', 'Bom Preço', '11222333000181', 'Campinas', 'SP',
   'P', 'A', 2500.5, '2026-03-04 10:11:12', 18, 7, 'MANUAL', 1, 0),
  (502, '00042', 'Mercado Bom Preço Filial', 'Bom Preço 2', '11222333000262', 'Campinas', 'SP',
   'P', 'A', NULL, '2026-03-05 08:00:00', 18, 7, 'MANUAL', 0, 0);
)";

// Drives the dispatcher directly, with no socket and no listener. SetUp creates the ERP and its
// configuration before the module is registered with that configuration path and with the
// fixture's own pools, which lets a test change how connections are made.
class PreCadastroRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.initErp();
    dir_.writeConfig();
    registerTTIntegracao(server_, ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
  }

  // Splits the target at the question mark as the dispatcher expects, then keeps the session
  // header and the raw body for the test. The status check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  Json get(const std::string& path, int expectedStatus = 200) {
    http::Request req;
    req.method = "GET";
    req.target = path;
    const auto q = path.find('?');
    req.path = path.substr(0, q);
    if (q != std::string::npos) req.query = path.substr(q + 1);
    req.remoteAddress = "127.0.0.1";
    http::Response res;
    dispatcher_.handle(req, res);
    EXPECT_EQ(res.status, expectedStatus) << res.body;
    session_ = res.headers.get("Pragma");
    body_ = res.body;
    return Json::parse(res.body);
  }

  ErpWorkDir dir_;
  // The order of these members matters: the module registered in server_ holds a pointer to
  // pools_, and dispatcher_ is built from server_ and sessions_. Destruction runs the other way,
  // so users go before what they use.
  SessionPools pools_;
  rest::DSServer server_;
  rest::SessionManager sessions_;
  rest::RestDispatcher dispatcher_{server_, sessions_};
  std::string session_;
  std::string body_;  // of the last answer, as sent
};

TEST_F(PreCadastroRead, StoredRowsComeBackAsObjectsWithLowerCaseNamesAndTypedValues) {
  dir_.execSql(kInsertPreCadastro);
  const Json body = get("/datasnap/rest/TTIntegracao/PreCadastro/00042");
  ASSERT_TRUE(body.contains("result")) << body.dump();
  const Json& rows = body["result"][0];
  ASSERT_TRUE(rows.is_array()) << body.dump();
  ASSERT_EQ(rows.size(), 2u);
  const Json& row = rows[0];
  for (const auto& [name, value] : row.items()) {
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  }
  EXPECT_EQ(row["id_entidade_pre_cadastro"], 501);
  EXPECT_TRUE(row["id_entidade_pre_cadastro"].is_number_integer());
  // The id must stay a text, since as a number it would lose its leading zeros.
  EXPECT_EQ(row["id_cliente_trelvo"], "00042");
  EXPECT_EQ(row["razao_social"], "Mercado Bom Preço Ltda");
  EXPECT_TRUE(row["sugestao_limite_credito"].is_number());
  EXPECT_DOUBLE_EQ(row["sugestao_limite_credito"].get<double>(), 2500.5);
  EXPECT_TRUE(row["data_cadastro"].is_string()) << row["data_cadastro"].dump();
  // The INSERT does not name this column, yet a number is expected, unlike data_nascimento, which
  // comes back as null.
  EXPECT_TRUE(row["id_pais"].is_number_integer());
  EXPECT_TRUE(row["data_nascimento"].is_null());
  EXPECT_EQ(row["simples_nacional"], 1);
  EXPECT_EQ(rows[1]["id_entidade_pre_cadastro"], 502);
  EXPECT_TRUE(rows[1]["sugestao_limite_credito"].is_null());
  // The query selects sequencial_tipo_cliente twice: each row carries it twice.
  std::size_t members = 0;
  // Counted in the raw text because looking up a name in the parsed object gives a single value.
  // Two rows with two members each make 4.
  for (auto at = body_.find("\"sequencial_tipo_cliente\":"); at != std::string::npos;
       at = body_.find("\"sequencial_tipo_cliente\":", at + 1)) {
    ++members;
  }
  EXPECT_EQ(members, 4u) << body_;
}

struct KeyRow {
  const char* label;
  const char* path;
};

class PreCadastroMiss : public PreCadastroRead, public ::testing::WithParamInterface<KeyRow> {};

// The two rows are inserted first, so a null answer comes from the key and not from an empty
// table.
TEST_P(PreCadastroMiss, AnswersNull) {
  dir_.execSql(kInsertPreCadastro);
  EXPECT_EQ(get(GetParam().path).dump(), R"({"result":[null]})");
}

// 42 must not find 00042, so keys are compared as text. The last path decodes to x' OR '1'='1,
// which would match both rows if it became part of the SQL.
INSTANTIATE_TEST_SUITE_P(
    Keys, PreCadastroMiss,
    ::testing::Values(KeyRow{"UnknownKey", "/datasnap/rest/TTIntegracao/PreCadastro/99999"},
                      KeyRow{"LeadingZerosMatter", "/datasnap/rest/TTIntegracao/PreCadastro/42"},
                      KeyRow{"NullKey", "/datasnap/rest/TTIntegracao/PreCadastro/null"},
                      KeyRow{"NoKey", "/datasnap/rest/TTIntegracao/PreCadastro"},
                      KeyRow{"QuoteInKey",
                             "/datasnap/rest/TTIntegracao/PreCadastro/x'%20OR%20'1'='1"}),
    [](const auto& row) { return std::string(row.param.label); });

// The first call finds an empty table and the rows arrive afterwards, so an answer remembered in
// the session would still be null.
TEST_F(PreCadastroRead, EachCallReadsTheDatabaseAgainInTheSameSession) {
  EXPECT_EQ(get("/datasnap/rest/TTIntegracao/PreCadastro/00042").dump(), R"({"result":[null]})");
  // "dssession=" is 10 characters long; the id runs from there to the comma.
  const std::string sid = session_.substr(10, session_.find(',') - 10);
  dir_.execSql(kInsertPreCadastro);
  const Json again = get("/datasnap/rest/TTIntegracao/PreCadastro/00042?sid=" + sid);
  ASSERT_TRUE(again["result"][0].is_array()) << again.dump();
  EXPECT_EQ(again["result"][0].size(), 2u);
}

TEST_F(PreCadastroRead, PedidoAnswersNullWithoutTouchingTheDatabase) {
  EXPECT_EQ(get("/datasnap/rest/TTIntegracao/Pedido/15").dump(), R"({"result":[null]})");
  // The instance exists now; from here on no connection can be had.
  const std::string sid = session_.substr(10, session_.find(',') - 10);
  // Idle connections are dropped before the factory is replaced; one left in the pool could still
  // serve the next call and hide a use of the database.
  pools_.closeIdle();
  // The return type is spelled out because a body that only throws would be deduced as void.
  pools_.setFactory([](const db::ConnectionSettings&) -> std::unique_ptr<db::Connection> {
    throw db::DatabaseError("no connection for this test");
  });
  EXPECT_EQ(get("/datasnap/rest/TTIntegracao/Pedido/16?sid=" + sid).dump(), R"({"result":[null]})");
}

}  // namespace
}  // namespace trelvo::integration
