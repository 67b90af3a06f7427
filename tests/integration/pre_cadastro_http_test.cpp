// The pre-registration intake over HTTP on an embedded ERP: what a manual
// and an automatic pre-registration store, the sub-records, the effectuation
// of the last automatic client, the log lines and the log document.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/log_document.h"
#include "common/regional.h"
#include "integration/pre_cadastro_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// Adds a lookup of one pre-registration column by the client's own id. The column text goes into
// the SELECT as it stands, so a test may also pass an expression such as a substr or several
// columns joined with ||. Tests compare a column that holds no value with the empty text.
class PreCadastroStored : public PreCadastroHttp {
 protected:
  std::string col(const std::string& column, const std::string& idTrelvo = "CRM-1") {
    return scalar("SELECT " + column + " FROM " + kPre + " WHERE ID_CLIENTE_TRELVO = '" + idTrelvo +
                  "'");
  }
};

TEST_F(PreCadastroStored, AManualPreRegistrationStoresTheColumnTable) {
  Json c = clienteManual();
  // Only the two links in the sintegra list are expected back as file rows; balanco, given as a
  // plain text, and the key outro add none.
  c["fotos"] = Json::parse(R"({"sintegra":["https://docs.example/s1","https://docs.example/s2"],
                               "balanco":"https://docs.example/b","outro":["x"]})");
  // One code the ERP already knows, one it does not, and a number where an object belongs. The
  // number is passed over without failing the call, so two links remain.
  c["codigos_cnaes"] = Json::parse(R"([{"codigo":"5611-2/01"},{"codigo":"4721-1/02"},7])");
  const auto r = postClientes({c});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(r.mensagem, "Sucesso!");
  EXPECT_EQ(r.body, R"({"result":[{"status":"1","mensagem":"Sucesso!"}]})");

  ASSERT_EQ(count(kPre), 1);
  EXPECT_EQ(col("RAZAO_SOCIAL"), "Mercado Bom Preço Ltda");
  EXPECT_EQ(col("FANTASIA"), "Bom Preço");
  // Document and postal code are normalised on the way in: 11.222.333/0001-81 keeps only its
  // digits, while 01.310-100 loses the dot but keeps the hyphen.
  EXPECT_EQ(col("CPF_CNPJ"), "11222333000181");
  EXPECT_EQ(col("CEP"), "01310-100");
  EXPECT_EQ(col("SEQUENCIAL_TABELA_PRECO"), "18");
  EXPECT_EQ(col("SITUACAO"), "P");
  EXPECT_EQ(col("RESULTADO"), "A");
  // The limit was sent as the text "250.50"; it is stored as a number, so the trailing zero is
  // gone when it is read back.
  EXPECT_EQ(col("SUGESTAO_LIMITE_CREDITO"), "250.5");
  EXPECT_EQ(col("FLUXO_CADASTRO"), "MANUAL");
  EXPECT_EQ(col("CODIGO_REPRESENTANTE"), "15");
  EXPECT_EQ(col("SIMPLES_NACIONAL"), "1");
  EXPECT_EQ(col("NAO_CONTRIBUINTE_ICMS"), "0");
  EXPECT_EQ(col("ORIGEM"), "CRM");
  EXPECT_EQ(col("SEQUENCIAL_TIPO_CLIENTE"), "2");  // RES
  EXPECT_EQ(col("substr(DATA_NASCIMENTO, 1, 10)"), "1980-04-15");
  EXPECT_EQ(col("E_MAIL"), "compras@bompreco.example");
  EXPECT_EQ(col("USUARIO_CRIACAO"), scalar("SELECT USER() FROM DUAL"));
  EXPECT_FALSE(col("DATA_CADASTRO").empty());
  // Manual flow: no analysis and no commercial defaults.
  EXPECT_EQ(col("USUARIO_ANALISE"), "");
  EXPECT_EQ(col("DATA_ANALISE"), "");
  EXPECT_EQ(col("ID_CLIENTE_TAMANHO"), "");
  EXPECT_EQ(col("ID_PAIS"), "");
  EXPECT_EQ(col("SITUACAO"), "P");

  const std::string id = col("ID_ENTIDADE_PRE_CADASTRO");
  EXPECT_EQ(count(kEmail, "ID_ENTIDADE_PRE_CADASTRO = " + id), 2);
  EXPECT_EQ(scalar(std::string("SELECT EMAIL FROM ") + kEmail + " WHERE TIPO_EMAIL = 'CO'"),
            "compras@bompreco.example");
  EXPECT_EQ(scalar(std::string("SELECT EMAIL FROM ") + kEmail + " WHERE TIPO_EMAIL = 'FA'"),
            "financeiro@bompreco.example");
  // Position 12 is the first character after "yyyy-mm-dd ", so this checks that the creation date
  // of an e-mail row carries no time of day.
  EXPECT_EQ(scalar(std::string("SELECT substr(DATA_CRIACAO, 12) FROM ") + kEmail + " LIMIT 1"),
            "00:00:00");

  EXPECT_EQ(count(kArq, "ID_ENTIDADE_PRE_CADASTRO = " + id), 2);
  EXPECT_EQ(count(kArq, "NOME_ARQUIVO = 'sintegra' AND TIPO_ARQUIVO = 'L'"), 2);
  // The inner SELECT sorts by the row key, so the joined text also checks that the links were
  // stored in the order they were sent.
  EXPECT_EQ(scalar(std::string("SELECT group_concat(ARQUIVO, ' ') FROM (SELECT ARQUIVO FROM ") +
                   kArq + " ORDER BY ID_ENTIDADE_PRE_CADASTRO_ARQ)"),
            "https://docs.example/s1 https://docs.example/s2");

  EXPECT_EQ(count(kCnaeLink, "ID_ENTIDADE_PRE_CADASTRO = " + id), 2);
  EXPECT_EQ(count(kCnaeLink, "ID_CNAE = 2"), 1);  // known code
  // The unknown code was added to the CNAE table during the call, with the code itself as its
  // description and REVENDA 0.
  EXPECT_EQ(scalar("SELECT DESCRICAO || '|' || REVENDA FROM VELMORA_VEN_CNAE "
                   "WHERE CODIGO_CNAE = '4721-1/02'"),
            "4721-1/02|0");
}

// The agent is blank and the activity matches no customer type, so both columns have to fall back
// to the company's parameters, 12 and 1. A manual client with the same unknown activity keeps the
// type empty, as the column cases below show.
TEST_F(PreCadastroStored, AnAutomaticPreRegistrationTakesTheDefaultsAndIsEffectuated) {
  Json c = clienteAutomatico();
  c["codigo_agente"] = "";
  c["atividade_comercial"] = "NENHUM";
  const auto r = postClientes({c});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(col("FLUXO_CADASTRO"), "AUTOMATICO");
  EXPECT_EQ(col("USUARIO_ANALISE"), scalar("SELECT USER() FROM DUAL"));
  EXPECT_FALSE(col("DATA_ANALISE").empty());
  // Company 1's sales parameters.
  EXPECT_EQ(col("CODIGO_REPRESENTANTE"), "12");
  EXPECT_EQ(col("SEQUENCIAL_TIPO_CLIENTE"), "1");
  // Nine columns are joined into one text, in this order: 2, 1, 3, 2, 0, 1, 2, 1, 1. A NULL in one
  // of them would make the whole expression NULL, so a single missing default fails the
  // comparison.
  EXPECT_EQ(col("ID_CLIENTE_TAMANHO || ID_TIPO_ATENDIMENTO || ID_CLIENTE_METRAGEM || "
                "ID_CLIENTE_FUNCIONARIOS || BANDEJADO || ID_PUBLICO_VENDAS || ID_CANAL_VENDAS || "
                "ID_CLIENTE_NIVEIS || SEQUENCIAL_REGIAO_VENDA"),
            "213201211");
  // Effectuation shows in two places: the state moves from P to E, and the row receives a customer
  // code.
  EXPECT_EQ(col("SITUACAO"), "E");
  EXPECT_FALSE(col("CODIGO_CLIENTE").empty());
}

// The base client sends RES, which is found as type 2; the company default, 1 in the test above,
// must not overwrite it.
TEST_F(PreCadastroStored, TheCustomerTypeFoundReplacesTheDefault) {
  const auto r = postClientes({clienteAutomatico()});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(col("SEQUENCIAL_TIPO_CLIENTE"), "2");
}

// One row of the rule table: the test name, the key to overwrite, the value to send, the column to
// read and the text expected there. The value is a Json, so a row can send a number or null as
// well as a text.
struct ColumnCase {
  const char* name;
  const char* key;
  Json value;
  const char* column;
  const char* stored;
};

class PreCadastroColumn : public PreCadastroStored,
                          public ::testing::WithParamInterface<ColumnCase> {};

// Only one key differs from the base client, so the result depends on that key alone. For
// instance, the base sends nao_contribuinte "N", which leaves the exemption in the ISENTO rows to
// the state registration.
TEST_P(PreCadastroColumn, StoresTheValueAsTheRuleSays) {
  Json c = clienteManual();
  c[GetParam().key] = GetParam().value;
  const auto r = postClientes({c});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(col(GetParam().column), GetParam().stored);
}

// The ISENTO rows fix the direction of the match: the sent value must be part of the word,
// ignoring case. So "isento" and "SENT" exempt, while "ISENTO SP", which is longer than the word,
// does not. The Y flags are case-sensitive, and "y" counts as 0. An empty limit, origin or birth
// date leaves its column empty, but a JSON null in the complement is stored as the word null. The
// lambda turns each name into the test's suffix, so names must be unique and use only characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreCadastroColumn,
    ::testing::Values(
        ColumnCase{"IsentoLowerCaseExempts", "inscricao_estadual", "isento",
                   "NAO_CONTRIBUINTE_ICMS", "1"},
        ColumnCase{"IsentoSpDoesNotExempt", "inscricao_estadual", "ISENTO SP",
                   "NAO_CONTRIBUINTE_ICMS", "0"},
        ColumnCase{"PartOfIsentoExempts", "inscricao_estadual", "SENT", "NAO_CONTRIBUINTE_ICMS",
                   "1"},
        ColumnCase{"NaoContribuinteY", "nao_contribuinte", "Y", "NAO_CONTRIBUINTE_ICMS", "1"},
        ColumnCase{"NaoContribuinteLowerY", "nao_contribuinte", "y", "NAO_CONTRIBUINTE_ICMS", "0"},
        ColumnCase{"SimplesLowerYIsZero", "opt_simp_nac", "y", "SIMPLES_NACIONAL", "0"},
        ColumnCase{"NumberLiteralKept", "sugestao_limite_credito", Json::parse("250.50"),
                   "SUGESTAO_LIMITE_CREDITO", "250.5"},
        ColumnCase{"WholeNumber", "sugestao_limite_credito", Json::parse("1000"),
                   "SUGESTAO_LIMITE_CREDITO", "1000"},
        ColumnCase{"EmptyLimitIsNull", "sugestao_limite_credito", "", "SUGESTAO_LIMITE_CREDITO",
                   ""},
        ColumnCase{"MixedCaseManualStoresManual", "fluxo_cadastro", "Manual", "FLUXO_CADASTRO",
                   "MANUAL"},
        ColumnCase{"AccentedFlowStoresNoFlow", "fluxo_cadastro", "Automático", "FLUXO_CADASTRO",
                   ""},
        ColumnCase{"EmptyOrigemIsNull", "origem", "", "ORIGEM", ""},
        ColumnCase{"EmptyBirthDateIsNull", "data_nascimento_contato", "", "DATA_NASCIMENTO", ""},
        ColumnCase{"NullComplementIsTheWordNull", "complemento", nullptr, "ENDERECO_COMPLEMENTO",
                   "null"},
        ColumnCase{"PriceTableIsAlways18", "observacao", "tabela 5", "SEQUENCIAL_TABELA_PRECO",
                   "18"},
        ColumnCase{"UnknownCustomerTypeManualStaysEmpty", "atividade_comercial", "NENHUM",
                   "SEQUENCIAL_TIPO_CLIENTE", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The bare 5 between the clients is skipped and does not fail the call. Both clients are stored,
// but only the last automatic one reaches state E; A stays at P.
TEST_F(PreCadastroStored, TwoAutomaticClientsEffectuateOnlyTheSecond) {
  const auto r = postClientes({clienteAutomatico("A"), Json(5), clienteAutomatico("B")});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPre), 2);
  EXPECT_EQ(col("SITUACAO", "A"), "P");
  EXPECT_EQ(col("SITUACAO", "B"), "E");
}

// A manual client after the automatic one cancels the effectuation, so the order of the clients in
// the body matters.
TEST_F(PreCadastroStored, AutomaticThenManualEffectuatesNeither) {
  const auto r = postClientes({clienteAutomatico("A"), clienteManual("B")});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPre, "SITUACAO = 'P'"), 2);
}

// The client's own id is not a unique key: a repeated post inserts again and does not update the
// first row.
TEST_F(PreCadastroStored, ASecondPostOfTheSameCustomerCreatesASecondRow) {
  ASSERT_EQ(postClientes({clienteManual()}).status, "1");
  ASSERT_EQ(postClientes({clienteManual()}).status, "1");
  EXPECT_EQ(count(kPre, "ID_CLIENTE_TRELVO = 'CRM-1'"), 2);
}

// Four ways of giving no address are covered in two calls: JSON null, the empty text, and the word
// null in upper and lower case. The final count spans both calls, so an e-mail row from either one
// fails it.
TEST_F(PreCadastroStored, NullOrEmptyAddressesGiveNoEmailRows) {
  Json c = clienteManual();
  c["email_comercial"] = nullptr;
  c["email_faturamento"] = "";
  ASSERT_EQ(postClientes({c}).status, "1");
  c["email_comercial"] = "NULL";
  c["email_faturamento"] = "null";
  ASSERT_EQ(postClientes({c}).status, "1");
  EXPECT_EQ(count(kEmail), 0);
}

// The second client has to find the entry that the first one added within the same call; otherwise
// the code would be stored twice.
TEST_F(PreCadastroStored, OneNewCnaeInTwoClientsAddsOneEntryAndTwoLinks) {
  Json a = clienteManual("A");
  Json b = clienteManual("B");
  a["codigos_cnaes"] = b["codigos_cnaes"] = Json::parse(R"([{"codigo":"9999-9/99"}])");
  ASSERT_EQ(postClientes({a, b}).status, "1");
  EXPECT_EQ(count("VELMORA_VEN_CNAE", "CODIGO_CNAE = '9999-9/99'"), 1);
  EXPECT_EQ(count(kCnaeLink), 2);
}

// Three clients go in one call: a city found despite its lower case, a city that does not exist,
// and an empty city. Only the first adds a postal code, with the street and district taken from
// the client's address. The other two are still accepted, and B keeps its code, formatted from
// 99999999 to 99999-999.
TEST_F(PreCadastroStored, PostalCodesAreRegisteredOnlyForAFoundCity) {
  Json a = clienteManual("A");
  a["cep"] = "13015-000";
  a["cidade"] = "campinas";
  Json b = clienteManual("B");
  b["cep"] = "99999999";
  b["cidade"] = "Atlântida Perdida";
  Json c = clienteManual("C");
  c["cep"] = "88888-888";
  c["cidade"] = "";
  const auto r = postClientes({a, b, c});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(scalar("SELECT CODIGO_CIDADE || '|' || LOGRADOURO || '|' || BAIRRO "
                   "FROM VELMORA_FIN_CEP WHERE CEP = '13015-000'"),
            "3509502|Avenida Paulista|Bela Vista");
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP IN ('99999-999', '88888-888')"), 0);
  EXPECT_EQ(col("CEP", "B"), "99999-999");
}

TEST_F(PreCadastroStored, AnApostropheInTheCityChangesNothing) {
  Json c = clienteManual();
  c["cep"] = "77777-777";
  // The city has to be compared as a plain value. If it became part of the SQL text, the OR would
  // hold for every city and the postal code would be registered.
  c["cidade"] = "d'Oeste' OR '1'='1";
  const auto r = postClientes({c});
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP = '77777-777'"), 0);
}

// The list is compared whole, so an extra line fails the test as surely as a missing or misplaced
// one. The postal code line appears because 13015-000 is new and its city is found.
TEST_F(PreCadastroStored, LogsTheStepsInOrder) {
  Json c = clienteManual();
  c["cep"] = "13015-000";
  c["cidade"] = "Campinas";
  ASSERT_EQ(postClientes({c}).status, "1");
  EXPECT_EQ(novasLinhas(), (std::vector<std::string>{"PostPreCadastro...", "Inicio Processo...",
                                                     "Cadastro CEP...", "Insert Pre-Cadastro...",
                                                     "Fluxo Manual...", "Commit Pre-Cadastro..."}));
}

// The base client's postal code brings no "Cadastro CEP..." line here. The manual flow line
// appears although neither client is marked MANUAL, so flow lines cannot be matched one to one
// with the flows sent. Effectuation is logged after the commit.
TEST_F(PreCadastroStored, LogsTheAutomaticStepsAndNoFlowLineForAnEmptyFlow) {
  Json m = clienteManual("M");
  m["fluxo_cadastro"] = "";
  ASSERT_EQ(postClientes({m, clienteAutomatico("A")}).status, "1");
  EXPECT_EQ(novasLinhas(), (std::vector<std::string>{
                               "PostPreCadastro...", "Inicio Processo...", "Insert Pre-Cadastro...",
                               "Fluxo Automatico...", "Insert Pre-Cadastro...", "Fluxo Manual...",
                               "Commit Pre-Cadastro...", "Efetiva Pre-Cadastro Automatico..."}));
}

// Binary mode keeps the \r\n pairs that the caller searches for. A file that cannot be opened
// gives an empty text, which the callers' checks then catch.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PreCadastroStored, EachCallLeavesALogDocumentHoldingTheLines) {
  // The document's name comes from the process clock, held still here.
  common::ManualClock clock;
  // Declared after the clock it refers to, so it is destroyed first and the process never keeps a
  // clock that is gone.
  common::ScopedClock scoped(clock);
  for (const char* status : {"1", "0"}) {
    clock.advance(std::chrono::seconds(1));
    Json c = clienteManual();
    // A client without the cidade key is answered with status "0"; the refused call must leave its
    // document too.
    if (std::string(status) == "0") c.erase("cidade");
    // Read after the clock has moved and before the call, so the name built from it below matches
    // the one the server gives its document.
    const common::DateTime when = common::localNow();
    const auto r = postClientes({c});
    ASSERT_EQ(r.status, status) << r.body;
    common::logDocuments().flush();

    const std::string dir = common::logDocuments().directory();
    const std::string doc = readFile(dir + common::logDocumentName("logPreCadastro", when));
    ASSERT_FALSE(doc.empty()) << "no log document in " << dir;
    EXPECT_EQ(doc.rfind("{\\rtf1", 0), 0u);
    const auto lines = common::logSink().snapshot();
    // The closing brace is part of the searched text, which proves that the newest log line is
    // also the last one in the document.
    const std::string last = common::rtfEscape(lines.back()) + "\\par\r\n}";
    EXPECT_NE(doc.find("PostPreCadastro...\\par"), std::string::npos);
    EXPECT_NE(doc.find(last), std::string::npos) << "the document lacks the call's last line";
  }
}

TEST_F(PreCadastroStored, ManyCallsKeepTheTemporaryFolderWithinItsBound) {
  // Every call names a new document (the clock moves a second per call);
  // the log keeps at most 200 lines and the documents at most 150 kB.
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  // The line limit and the retention belong to objects shared by the whole process, so the old
  // limit is remembered here and both are put back after the loop.
  const std::size_t maxLines = common::logSink().maxLines();
  common::logSink().setMaxLines(200);
  constexpr std::uint64_t kBound = 150 * 1024;
  // Sixty calls move the held clock by one minute, well inside the hour given here, so it is the
  // byte limit of 153600 that the loop runs into.
  common::logDocuments().setRetention({std::chrono::hours(1), kBound});
  const std::string dir = common::logDocuments().directory();
  std::uint64_t largest = 0;
  for (int i = 0; i < 60; ++i) {
    clock.advance(std::chrono::seconds(1));
    const common::DateTime when = common::localNow();
    ASSERT_EQ(postClientes({clienteManual(std::string("B").append(std::to_string(i)))}).status,
              "1");
    common::logDocuments().flush();
    std::uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      // Other files in the folder do not count towards the bound.
      if (common::isLogDocumentName(e.path().filename().string())) total += e.file_size();
    }
    largest = std::max(largest, total);
    const std::string doc = readFile(dir + common::logDocumentName("logPreCadastro", when));
    ASSERT_NE(doc.find(common::rtfEscape(common::logSink().snapshot().back())), std::string::npos)
        << "the call's own document is kept, with its last line";
  }
  common::logSink().setMaxLines(maxLines);
  common::logDocuments().setRetention({});
  EXPECT_LE(largest, kBound);
  // More than 76800 bytes must have been seen at some point, or staying under the bound would
  // prove nothing.
  EXPECT_GT(largest, kBound / 2) << "the bound was never approached; the test shows nothing";
}

TEST_F(PreCadastroStored, SessionsInParallelAllSucceed) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 5;
  std::vector<std::thread> threads;
  // Each thread writes only to its own slot, so no lock is needed, and the slots are read after
  // the joins.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Json a = clienteManual(std::string("T").append(std::to_string(t)));
        // The thread number times 100 plus the call number keeps the codes distinct: thread 3,
        // call 4 sends 60000304. That makes 20 new codes, all matched by '600%' below.
        a["cep"] = std::to_string(60000000 + t * 100 + i);  // new codes commit mid-call
        a["cidade"] = "Recife";
        const auto r =
            postClientes({a, clienteAutomatico(std::string("T").append(std::to_string(t)))});
        if (r.status != "1") failures[t] += r.body + "\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Every call stores a manual and an automatic client: 4 * 5 * 2 = 40 rows, of which the 20
  // automatic ones, last in their calls, are effectuated.
  EXPECT_EQ(count(kPre), kThreads * kCalls * 2);
  EXPECT_EQ(count(kPre, "SITUACAO = 'E'"), kThreads * kCalls);
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP LIKE '600%'"), kThreads * kCalls);
}

// Calls that name the same new postal code and CNAE code at the same moment
// store each once, and none of them fails on the code's key.
TEST_F(PreCadastroStored, SessionsNamingTheSameNewCodesAtOnceStoreThemOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  // Releases the four threads together in each round, so their calls compete for the same new
  // codes. A failed answer is recorded and the loop goes on, because a thread that left early
  // would keep the others waiting here.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Json c = clienteManual(
            std::string("S").append(std::to_string(t)).append("-").append(std::to_string(round)));
        c["cep"] = std::to_string(71000000 + round);
        c["cidade"] = "Recife";
        c["codigos_cnaes"] = Json::array({Json{{"codigo", "7777-7/" + std::to_string(round)}}});
        start.arrive_and_wait();
        const auto r = postClientes({c});
        if (r.status != "1") failures[t] += r.body + "\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Six rounds give the codes 71000-000 to 71000-005, each named by four threads but stored once,
  // while all 24 pre-registrations are kept.
  EXPECT_EQ(count("VELMORA_FIN_CEP", "CEP LIKE '71000%'"), kRounds);
  EXPECT_EQ(count("VELMORA_VEN_CNAE", "CODIGO_CNAE LIKE '7777-7/%'"), kRounds);
  EXPECT_EQ(count(kPre), kThreads * kRounds);
}

}  // namespace
}  // namespace trelvo::integration
