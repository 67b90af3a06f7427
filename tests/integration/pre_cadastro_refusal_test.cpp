// Refusals of the pre-registration intake over HTTP: each answers status
// "0" with its exact text and writes nothing, except a postal code that was
// registered before the refusal.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "integration/pre_cadastro_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// Posts client lists to the intake and compares the status, the message and the number of rows
// left in the tables. Most refusals are rows of a table, each with SQL that prepares the ERP and a
// function that makes the refused client; a second table covers bodies that hold no client object.
// The single tests cover what outlives a refusal, such as a committed postal code, and what the
// database itself refuses through a trigger. They also check that a session works again after a
// failure and which lines a failure logs.
constexpr char kFalha[] = "Falha ao inserir o pre-cadastro: ";

struct RefusalCase {
  const char* name;
  const char* setupSql;  // run on the ERP before the call
  // A function and not a value, so the client is built when the test body runs and not when the
  // table is filled.
  std::function<Json()> client;
  std::string mensagem;  // after the prefix
};

// Takes the client by value and returns the changed copy, so calls can be nested in an expression.
// An existing key is replaced, a new one is added.
Json with(Json c, const char* key, Json value) {
  c[key] = std::move(value);
  return c;
}

Json without(Json c, std::initializer_list<const char*> keys) {
  for (const char* key : keys) c.erase(key);
  return c;
}

// The table is a local static, built on the first call, so it is complete whenever the suite asks
// for it, whatever the initialization order of other globals.
const std::vector<RefusalCase>& refusalCases() {
  // The messages are compared character by character, and a trailing blank counts. The billing
  // e-mail text ends without a blank when the setting causes the refusal and with one when the
  // address is empty, null or the word "Null".
  static const std::vector<RefusalCase> cases{
      {"AutomaticWithoutSalesParameters", "DELETE FROM VELMORA_VEN_PARAMETROS;",
       [] { return clienteAutomatico(); },
       "Informação do código empresa para validação dos parametros do pré-cadastro não foi "
       "encontrado! "},
      {"AutomaticWithBillingEmailNotRequired",
       "UPDATE VELMORA_VEN_PARAMETROS SET OBRIGA_EMAIL_PRECADASTRO = 0;",
       [] { return clienteAutomatico(); },
       "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado!"},
      {"AutomaticWithBillingEmailNullSetting",
       "UPDATE VELMORA_VEN_PARAMETROS SET OBRIGA_EMAIL_PRECADASTRO = NULL;",
       [] { return clienteAutomatico(); },
       "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado!"},
      {"AutomaticWithEmptyBillingEmail", "",
       [] { return with(clienteAutomatico(), "email_faturamento", ""); },
       "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado! "},
      {"AutomaticWithNullBillingEmail", "",
       [] { return with(clienteAutomatico(), "email_faturamento", nullptr); },
       "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado! "},
      {"AutomaticWithNullTextBillingEmail", "",
       [] { return with(clienteAutomatico(), "email_faturamento", "Null"); },
       "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado! "},
      {"AutomaticWithoutCommercialInformation",
       "UPDATE VELMORA_CONFIG_VELMORA SET EMPRESA_PARAMETROS_TRELVO = 2;",
       [] { return clienteAutomatico(); },
       "Informações Comercial no pré-cadastro está configurado pra ser obrigatório e não foi "
       "encontrado!"},
      {"ManualWithoutAgentAndZeroDefault",
       "UPDATE VELMORA_CONFIG_VELMORA SET EMPRESA_PARAMETROS_TRELVO = 2;",
       [] { return with(clienteManual(), "codigo_agente", ""); },
       "Código do Agente não preenchido no json e sem parametrização default! "},
      {"ManualWithoutAgentAndNoSalesParameters", "DELETE FROM VELMORA_VEN_PARAMETROS;",
       [] { return with(clienteManual(), "codigo_agente", ""); },
       "Código do Agente não preenchido no json e sem parametrização default! "},
      {"MissingKey", "",
       [] {
         Json c = clienteManual();
         c.erase("razao_social");
         return c;
       },
       "O campo \"razao_social\" não foi encontrado no json!"},
      // The address is read city, street, district: the first one missing is named.
      {"AddressKeysMissingNamesTheCity", "",
       [] {
         return without(clienteManual(), {"bairro", "logradouro", "cidade"});
       },
       "O campo \"cidade\" não foi encontrado no json!"},
      {"StreetAndDistrictMissingNamesTheStreet", "",
       [] {
         return without(clienteManual(), {"bairro", "logradouro"});
       },
       "O campo \"logradouro\" não foi encontrado no json!"},
      {"CnaeWithoutCodigo", "",
       [] { return with(clienteManual(), "codigos_cnaes", Json::parse(R"([{"cod":"1"}])")); },
       "O campo \"codigo\" não foi encontrado no json!"},
  };
  return cases;
}

class PreCadastroRefusal : public PreCadastroHttp,
                           public ::testing::WithParamInterface<RefusalCase> {};

// A valid client goes ahead of the refused one in the same request. The zero counts therefore show
// that the whole list is dropped, including the client that had nothing wrong with it.
TEST_P(PreCadastroRefusal, AnswersTheExactTextAndWritesNothing) {
  // An empty setup text means the case runs on the fixture's data as it is.
  if (*GetParam().setupSql) sql(GetParam().setupSql);
  const auto r = postClientes({clienteManual("FIRST"), GetParam().client()});
  // A refusal is still answered with HTTP 200; a caller learns of it from the status member in the
  // body.
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_EQ(r.mensagem, kFalha + GetParam().mensagem);
  EXPECT_EQ(count(kPre), 0);
  EXPECT_EQ(count(kEmail), 0);
  EXPECT_EQ(count(kCnaeLink), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PreCadastroRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& row) { return std::string(row.param.name); });

struct BodyCase {
  const char* name;
  const char* body;
  const char* mensagem;
};

class PreCadastroBody : public PreCadastroHttp, public ::testing::WithParamInterface<BodyCase> {};

// Sends the body as raw text, because these cases are about its outer shape. A list whose elements
// are all of other types, such as [1,"x",null,[]], gets the same answer as an empty one.
TEST_P(PreCadastroBody, WithoutAClientObjectAnswersZeroAndWritesNothing) {
  const auto r = post(std::string(GetParam().body));
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_EQ(r.status, "0") << r.body;
  // kFalha and the case's message are both character arrays or pointers, which cannot be added, so
  // one side is made a std::string first.
  EXPECT_EQ(r.mensagem, std::string(kFalha) + GetParam().mensagem);
  EXPECT_EQ(count(kPre), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PreCadastroBody,
    ::testing::Values(BodyCase{"NoClients", R"({"outros":[]})",
                               "O json não possui a lista \"clients\"!"},
                      BodyCase{"ClientsNotAnArray", R"({"clients":{"a":1}})",
                               "O json não possui a lista \"clients\"!"},
                      BodyCase{"EmptyArray", R"({"clients":[]})",
                               "A lista \"clients\" do json não possui nenhum cliente!"},
                      BodyCase{"NoObjectInTheArray", R"({"clients":[1,"x",null,[]]})",
                               "A lista \"clients\" do json não possui nenhum cliente!"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PreCadastroHttp, ARefusalAfterAPostalCodeWasRegisteredLeavesTheCode) {
  // With company 2 there is no default agent to fall back on, so the empty codigo_agente set below
  // is what refuses the client, after its postal code has been stored.
  sql("UPDATE VELMORA_CONFIG_VELMORA SET EMPRESA_PARAMETROS_TRELVO = 2;");
  Json c = clienteManual();
  c["cep"] = "13015-000";
  c["cidade"] = "Campinas";
  c["codigo_agente"] = "";
  const auto r = postClientes({c});
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_EQ(r.mensagem,
            std::string(kFalha) +
                "Código do Agente não preenchido no json e sem parametrização default! ");
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP = '13015-000'"), 1);
  EXPECT_EQ(count(kPre), 0);
}

// Client A adds a CNAE entry, then client B registers a postal code, and that commit makes both
// permanent. B is refused afterwards, which can no longer undo them, while no pre-registration row
// of either client remains. Moving the commit or the CNAE insert changes this result.
TEST_F(PreCadastroHttp, APostalCodeCommitCarriesTheCnaeEntriesAddedBeforeIt) {
  Json a = clienteManual("A");
  a["codigos_cnaes"] = Json::parse(R"([{"codigo":"8888-8/88"}])");
  Json b = clienteManual("B");
  b["cep"] = "13015-000";
  b["cidade"] = "Campinas";
  b["codigo_agente"] = "";
  // A default agent of 0 counts as none, so B with its empty codigo_agente is refused.
  sql("UPDATE VELMORA_VEN_PARAMETROS SET CODIGO_REPRESENTANTE = 0;");
  const auto r = postClientes({a, b});
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_EQ(count("VELMORA_VEN_CNAE", "CODIGO_CNAE = '8888-8/88'"), 1);
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP = '13015-000'"), 1);
  EXPECT_EQ(count(kPre), 0);
}

TEST_F(PreCadastroHttp, ARefusedRowAnswersTheDatabaseMessageAndWritesNothing) {
  // The trigger fires for this one company name, so A's row is acceptable and B's is not. In
  // SQLite, RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so
  // rows written earlier in the request disappear only through the intake's own rollback.
  sql("CREATE TRIGGER recusa BEFORE INSERT ON VELMORA_VEN_ENTIDADE_PRE_CADASTRO "
      "WHEN NEW.RAZAO_SOCIAL = 'RECUSAR' BEGIN SELECT RAISE(ABORT, 'cadastro recusado'); END;");
  Json b = clienteManual("B");
  b["razao_social"] = "RECUSAR";
  const auto r = postClientes({clienteManual("A"), b});
  EXPECT_EQ(r.status, "0") << r.body;
  // rfind() with position 0 can match only at the start, which makes this a prefix test. The
  // database's own wording follows the prefix, so it is searched for and not compared whole.
  ASSERT_EQ(r.mensagem.rfind(kFalha, 0), 0u) << r.mensagem;
  EXPECT_NE(r.mensagem.find("cadastro recusado"), std::string::npos) << r.mensagem;
  // Unlike the fixed refusal texts, a message passed on from the database ends with a line break.
  EXPECT_EQ(r.mensagem.back(), '\n');
  EXPECT_EQ(count(kPre), 0);
}

TEST_F(PreCadastroHttp, ASessionReusedAfterAFailureStartsClean) {
  sql("CREATE TRIGGER recusa BEFORE INSERT ON VELMORA_VEN_ENTIDADE_PRE_CADASTRO "
      "WHEN NEW.RAZAO_SOCIAL = 'RECUSAR' BEGIN SELECT RAISE(ABORT, 'cadastro recusado'); END;");
  const auto failed = postClientes({with(clienteManual("A"), "razao_social", "RECUSAR")});
  ASSERT_EQ(failed.status, "0") << failed.body;
  // Without a session id the next call would open a new session and prove nothing about reuse.
  ASSERT_FALSE(failed.pragma.empty());
  // Neither the refused row nor its message comes back in the next call.
  const auto ok = postClientes({clienteManual("B")}, failed.pragma);
  EXPECT_EQ(ok.status, "1") << ok.body;
  EXPECT_EQ(ok.pragma, failed.pragma);
  // One row in total and one row for B together rule out that A's refused row was kept in the
  // session and written by the second call.
  EXPECT_EQ(count(kPre), 1);
  EXPECT_EQ(count(kPre, "ID_CLIENTE_TRELVO = 'B'"), 1);
  // Both e-mail rows belong to B, the one client that was stored.
  EXPECT_EQ(count(kEmail), 2);
}

// This trigger has no condition, so it refuses all e-mail rows. The answer is still "1" and the
// pre-registration row stays: a failure in this sub-table does not undo the client.
TEST_F(PreCadastroHttp, ARefusedEmailRowIsNotReported) {
  sql("CREATE TRIGGER recusa_email BEFORE INSERT ON VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL "
      "BEGIN SELECT RAISE(ABORT, 'email recusado'); END;");
  const auto r = postClientes({clienteManual()});
  EXPECT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPre), 1);
  EXPECT_EQ(count(kEmail), 0);
}

// With the configuration row gone the company number falls to 0, and the refusal names that number
// instead of the request going on without a company.
TEST_F(PreCadastroHttp, WithoutAnIntegrationCompanySetEmpresaRefusesCompanyZero) {
  sql("DELETE FROM VELMORA_CONFIG_VELMORA;");
  const auto r = postClientes({clienteManual()});
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_NE(r.mensagem.find("Empresa 0"), std::string::npos) << r.mensagem;
  EXPECT_EQ(count(kPre), 0);
}

// The date has the right form but names a day that does not exist. The message must quote the
// offending text, so the sender can find it in the request.
TEST_F(PreCadastroHttp, AValueItsColumnCannotTakeFailsTheRequest) {
  const auto r = postClientes({with(clienteManual(), "data_nascimento_contato", "31/02/1980")});
  EXPECT_EQ(r.status, "0") << r.body;
  EXPECT_NE(r.mensagem.find("31/02/1980"), std::string::npos) << r.mensagem;
  EXPECT_EQ(count(kPre), 0);
}

TEST_F(PreCadastroHttp, AFailureLogsRollbackTheAnswerSizeAndTheError) {
  Json c = clienteManual();
  c.erase("cep");
  ASSERT_EQ(postClientes({c}).status, "0");
  const auto lines = novasLinhas();
  // Guards the iterator arithmetic below: end() - 3 is valid only with three lines or more. Just
  // the last three are compared, so lines logged earlier in the request may change freely. The
  // logged error carries the bare text, without the prefix that the answer puts before it.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"Rollback", "JsResult: 0",
                                      "Erro: O campo \"cep\" não foi encontrado no json!"}));
}

}  // namespace
}  // namespace trelvo::integration
