// The embedded ERP has every table and column the ERP's statements name,
// declared with Oracle type names, and a coherent seed.

#include <set>
#include <sstream>

#include "erp/credentials.h"
#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// A table and the columns that must exist in it. Extra columns pass, so this is a lower bound on
// the schema.
struct ContractTable {
  const char* table;
  const char* columns;  // blank separated
};

// Tables and columns as the ERP's statements name them.
const ContractTable kContract[] = {
    {"DUAL", "DUMMY"},
    {"VELMORA_CONFIG_VELMORA", "EMPRESA_PARAMETROS_TRELVO"},
    {"VELMORA_VEN_PARAMETROS",
     "CODIGO_EMPRESA OBRIGA_EMAIL_PRECADASTRO OBRIG_INF_ADIC_PRE_CADASTRO SEQUENCIAL_TIPO_CLIENTE "
     "ID_CLIENTE_TAMANHO ID_TIPO_ATENDIMENTO ID_CLIENTE_METRAGEM ID_CLIENTE_FUNCIONARIOS BANDEJADO "
     "ID_PUBLICO_VENDAS ID_CANAL_VENDAS ID_CLIENTE_NIVEIS CODIGO_REPRESENTANTE "
     "SEQUENCIAL_REGIAO_VENDA FRETE_PADRAO"},
    {"VELMORA_VEN_ENTIDADE_PRE_CADASTRO",
     "ID_ENTIDADE_PRE_CADASTRO ID_CLIENTE_TRELVO RAZAO_SOCIAL FANTASIA SEQUENCIAL_TIPO_CLIENTE "
     "RG_INSCRICAO INSCRICAO_MUNICIPAL TIPO_ENTIDADE CPF_CNPJ FONE CELULAR CONTATO DATA_NASCIMENTO "
     "E_MAIL ENDERECO ENDERECO_NUMERO ENDERECO_BAIRRO CIDADE UF CEP ENDERECO_COMPLEMENTO SITUACAO "
     "RESULTADO SUGESTAO_LIMITE_CREDITO DATA_CADASTRO ID_PAIS USUARIO_CRIACAO "
     "SEQUENCIAL_TABELA_PRECO OBSERVACAO CODIGO_REPRESENTANTE FLUXO_CADASTRO USUARIO_ANALISE "
     "DATA_ANALISE ID_CLIENTE_TAMANHO ID_TIPO_ATENDIMENTO ID_CLIENTE_METRAGEM "
     "ID_CLIENTE_FUNCIONARIOS BANDEJADO ID_PUBLICO_VENDAS ID_CANAL_VENDAS ID_CLIENTE_NIVEIS "
     "SEQUENCIAL_REGIAO_VENDA SIMPLES_NACIONAL NAO_CONTRIBUINTE_ICMS ORIGEM"},
    {"VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL",
     "ID_ENTIDADE_PRE_CADASTRO_EMAIL ID_ENTIDADE_PRE_CADASTRO TIPO_EMAIL USUARIO_CRIACAO "
     "DATA_CRIACAO EMAIL"},
    {"VELMORA_VEN_ENTIDADE_PRE_CADASTRO_ARQUIVOS",
     "ID_ENTIDADE_PRE_CADASTRO_ARQ ID_ENTIDADE_PRE_CADASTRO NOME_ARQUIVO TIPO_ARQUIVO ARQUIVO"},
    {"VELMORA_VEN_CNAE", "ID_CNAE CODIGO_CNAE DESCRICAO REVENDA"},
    {"VELMORA_VEN_CNAE_PRE_CADASTRO", "ID_CNAE_PRE_CADASTRO ID_ENTIDADE_PRE_CADASTRO ID_CNAE"},
    {"VELMORA_FIN_CEP", "CEP LOGRADOURO CODIGO_CIDADE BAIRRO"},
    {"VELMORA_FIN_CIDADE", "ID_CIDADE DESCRICAO"},
    {"VELMORA_FIN_TIPO_CLIENTE", "SEQUENCIAL_TIPO_CLIENTE CODIGO_TIPO_CLIENTE"},
    {"VELMORA_FIN_HISTORICO_BLOQUEIO_CLIENTE",
     "TIPO CODIGO_CLIENTE SEQUENCIAL_SITUACAO_ANTERIOR DATA"},
    {"VELMORA_FIN_SITUACAO_CLIENTE", "SEQUENCIAL_SITUACAO_CLIENTE DESCRICAO"},
    {"VELMORA_FIN_CLIENTE",
     "CODIGO_CLIENTE ID_ENTIDADE SEQUENCIAL_SITUACAO_CLIENTE DATA_INTEGRACAO_TRELVO "
     "SEQUENCIAL_REGIAO_VENDA TIPO_LIMITE_PEDIDO INSCRICAO_ESTADUAL UF TIPO_PESSOA "
     "BLOQUEIO_LIMITE LIMITE_PEDIDO CGC CGC_MATRIZ"},
    {"VELMORA_VEN_ENTIDADE", "ID_ENTIDADE"},
    {"VELMORA_VEN_PEDIDO",
     "SEQUENCIAL_PEDIDO CODIGO_EMPRESA NUMERO_PEDIDO SITUACAO ID_INTEGRACAO CODIGO_CLIENTE "
     "CODIGO_REPRESENTANTE DATA_EMISSAO DATA_ENTREGA DATA_EMBARQUE SEQUENCIAL_CATEGORIA_PEDIDO "
     "VALOR OBSERVACAO OBSERVACAO_CORPO_NOTA MERCADO SEQUENCIAL_TABELA_PRECO ID_ESPECIE_COBRANCA "
     "DATA_CHEGADA DATA_FATURAMENTO SEQUENCIAL_REGIAO_VENDA SEQUENCIAL_LOCAL_ENTREGA "
     "SEQUENCIAL_CONDICAO_PAGAMENTO FECHADO CONDICAO_DESCONTO_ACRESCER SITUACAO_SINTEGRA "
     "PEDIDO_CLIENTE FORMA_PEDIDO USUARIO_DIGITACAO DATA_ALTERACAO ORIGEM_APLICATIVO "
     "CODIGO_CLIENTE_REMESSA TIPO_FRETE DATA_CRIACAO ID_LINK URL_LINK ORDER_NUMBER_LINK "
     "CARTAO_SITUACAO"},
    {"VELMORA_VEN_ITEM_PEDIDO",
     "SEQUENCIAL_ITEM_PEDIDO SEQUENCIAL_PEDIDO SEQUENCIAL_PRODUTO QUANTIDADE_ORIGINAL QUANTIDADE "
     "TIPO_UNIDADE_MEDIDA TOTAL_ITEM VALOR_UNITARIO ID_MOTIVO_DESCONTO VALOR_UNITARIO_TABELA "
     "CODIGO_ITEM_PEDIDO_CLIENTE MODO_EMBARQUE PERMITE_CARREGAR_PRODUCAO_DIA EXPEDIDO "
     "QUANTIDADE_PESO QUANTIDADE_EXPEDIDO EMBALAGEM PESO_MEDIO_ESTOQUE"},
    {"VELMORA_FIN_ESPECIE_COBRANCA",
     "ID_ESPECIE_COBRANCA TIPO ID_INTEGRACAO_API TIPO_INTEGRACAO_API ID_AUTO_TEXTO_INTEGRACAO "
     "PERMITE_PADRAO PREC_ACRESC_PRE_AUTORIZADO"},
    {"VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE",
     "ID_ESPECIE_COBRANCA_CLIENTE ID_ESPECIE_COBRANCA CODIGO_CLIENTE PADRAO"},
    {"VELMORA_FIN_CLIENTE_REPRESENTANTE",
     "ID_CLIENTE_REPRESENTANTE CODIGO_CLIENTE CODIGO_REPRESENTANTE DATA_EXCLUSAO USUARIO_EXCLUSAO"},
    {"VELMORA_VEN_PRODUTO",
     "SEQUENCIAL_PRODUTO CODIGO_PRODUTO CODIGO_MATERIAL DESCRICAO PESO_LIQUIDO "
     "CODIGO_UNIDADE_PESO CODIGO_UNIDADE_MEDIDA"},
    {"VELMORA_MAT_MATERIAL", "CODIGO_MATERIAL TIPO_MATERIAL"},
    {"VELMORA_VEN_CATEGORIA_PEDIDO",
     "SEQUENCIAL_CATEGORIA_PEDIDO TOLERANCIA BLOQUEIO_POR_LIMITE NECESSITA_APROVACAO "
     "SUB_OPERACAO GERAR_NOTA_REMESSA INFORMAR_QTDE_AUX_MOV_ESTOQUE"},
    {"VELMORA_VEN_CONDICAO_PAGAMENTO",
     "SEQUENCIAL_CONDICAO_PAGAMENTO CODIGO_CONDICAO_PAGAMENTO TIPO_PAGAMENTO"},
    {"VELMORA_VEN_PARCELA_CONDICAO", "SEQUENCIAL_CONDICAO_PAGAMENTO EMISSAO_INICIAL EMISSAO_FINAL"},
    {"VELMORA_FIN_ESPECIE_TITULO", "CODIGO_ESPECIE"},
    {"VELMORA_FIN_LOCAL_ENTREGA", "SEQUENCIAL_LOCAL_ENTREGA CODIGO_CLIENTE CODIGO_LOCAL"},
    {"VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO",
     "ID_HISTORICO_TRANSACAO_CARTAO SEQUENCIAL_PEDIDO OPERACAO DATA DATA_EVENTO "
     "VIGENCIA_AUTORIZACAO VALOR STATUS LINK_PREAUTORIZACAO BANDEIRA CODIGO_AUTORIZACAO"},
    {"VELMORA_FIN_TITULO_RECEBER", "SEQUENCIAL_TITULO_RECEBER VALOR"},
    {"VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER", "SEQUENCIAL_TITULO_RECEBER SEQUENCIAL_PEDIDO"},
    {"VELMORA_MAT_INTEGRACAO_API", "ID_INTEGRACAO_API NOME URL USUARIO SENHA TOKEN VALIDADE_TOKEN"},
    {"VELMORA_MAT_INTEGRACAO_RECURSO",
     "ID_INTEGRACAO_RECURSO ID_INTEGRACAO_API NOME_RECURSO STORED_PROCEDURE FREQUENCIA ID_JOB "
     "PONTEIRO_INTEGRACAO ULTIMA_MENSAGEM RESOLVE_AUTOMATICO"},
    {"VELMORA_MAT_INTEGRACAO_LOG",
     "ID_INTEGRACAO_LOG ID_INTEGRACAO_RECURSO TIMESTAMP_LOG IDENTIFICADOR CHAVE SITUACAO "
     "RESOLVE_INTEGRACAO ID_RESOLVE_INTEGRACAO JSON_ENVIO JSON_RETORNO MENSAGEM_RETORNO"},
};

std::set<std::string> columnsOf(RawConnection& c, const std::string& table) {
  std::set<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(c.get(), ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  return out;
}

class ContractTableTest : public SeededErpTest,
                          public ::testing::WithParamInterface<ContractTable> {};

// An empty set means the table is missing, so the test stops there instead of failing once per
// column. Names are compared by exact case, stricter than SQLite itself, so the schema has to
// declare them in capitals.
TEST_P(ContractTableTest, HasEveryColumnTheStatementsName) {
  const auto conn = connect();
  RawConnection& c = *conn;
  const auto have = columnsOf(c, GetParam().table);
  ASSERT_FALSE(have.empty()) << "missing table " << GetParam().table;
  std::istringstream want(GetParam().columns);
  // Extraction splits on white space. Adjacent string literals in kContract are joined without a
  // separator, so a piece lacking its final blank would fuse two names into one that the table
  // does not have.
  for (std::string column; want >> column;) {
    EXPECT_TRUE(have.count(column)) << GetParam().table << "." << column;
  }
}

// The table name becomes the test name, so a table may appear in kContract only once: GoogleTest
// rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Erp, ContractTableTest, ::testing::ValuesIn(kContract),
                         [](const auto& row) { return std::string(row.param.table); });

// A column and the type text it must be declared with, length and precision included.
struct DeclaredType {
  const char* table;
  const char* column;
  const char* type;
};

class DeclaredTypeTest : public SeededErpTest,
                         public ::testing::WithParamInterface<DeclaredType> {};

TEST_P(DeclaredTypeTest, UsesTheOracleTypeName) {
  const auto conn = connect();
  RawConnection& c = *conn;
  const auto type = c.scalar(std::string("SELECT type FROM pragma_table_info('") +
                             GetParam().table + "') WHERE name = '" + GetParam().column + "'");
  EXPECT_EQ(type.value_or("(none)"), GetParam().type);
}

// SQLite keeps the declared type word for word but derives only an affinity from it: NUMBER and
// DATE become numeric, VARCHAR2 and CLOB text. A key declared NUMBER(10) is therefore no alias of
// the rowid, and SQLite does not number it when an insert leaves it out.
INSTANTIATE_TEST_SUITE_P(
    Erp, DeclaredTypeTest,
    ::testing::Values(DeclaredType{"VELMORA_VEN_PEDIDO", "VALOR", "NUMBER(15,2)"},
                      DeclaredType{"VELMORA_VEN_PEDIDO", "DATA_EMISSAO", "DATE"},
                      DeclaredType{"VELMORA_VEN_PEDIDO", "SEQUENCIAL_PEDIDO", "NUMBER(10)"},
                      DeclaredType{"VELMORA_VEN_PEDIDO", "ID_INTEGRACAO", "VARCHAR2(50)"},
                      DeclaredType{"VELMORA_MAT_INTEGRACAO_LOG", "JSON_ENVIO", "CLOB"}),
    [](const auto& row) {
      // Cuts the eight characters of "VELMORA_", giving VEN_PEDIDO_VALOR for the first case. A
      // table name shorter than that, such as DUAL, would make substr throw.
      return std::string(row.param.table).substr(8) + "_" + row.param.column;
    });

// The check lists one row per broken reference. It is needed besides enforcement because SQLite
// does not test rows already stored when foreign keys are switched on. Enforcement is a setting of
// each connection, off by SQLite's own default, and nothing in RawConnection turns it on, so it
// has to be in place as soon as the connection opens.
TEST_F(ErpTest, SeedKeepsEveryForeignKey) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");
  EXPECT_EQ(c.scalar("PRAGMA foreign_keys"), "1") << "connections enforce foreign keys";
}

// Write-ahead logging is recorded in the file, so a fresh connection sees it. DUAL must stay at
// one row: a second would double the rows of a plain SELECT ... FROM DUAL, so the insert has to be
// refused.
TEST_F(ErpTest, DatabaseIsWalWithOneRowInDual) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM DUAL"), "1");
  EXPECT_NE(c.exec("INSERT INTO DUAL (DUMMY) VALUES ('Y')"), SQLITE_OK);
}

// Follows the joins that lead from one setup table to the next, so a seed key changed in one table
// but not in the other shows up here. The result "11" is two flags of 1 joined as text, not the
// number eleven.
TEST_F(ErpTest, SeedHoldsWhatTheIntakesLookUp) {
  RawConnection c(dbPath());
  // The integration's company takes automatic pre-registrations.
  EXPECT_EQ(c.scalar("SELECT P.OBRIGA_EMAIL_PRECADASTRO || P.OBRIG_INF_ADIC_PRE_CADASTRO"
                     " FROM VELMORA_CONFIG_VELMORA C, VELMORA_VEN_PARAMETROS P"
                     " WHERE P.CODIGO_EMPRESA = C.EMPRESA_PARAMETROS_TRELVO"),
            "11");
  // A card billing type routed to the gateway, whose API has the link resource.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VELMORA_FIN_ESPECIE_COBRANCA E,"
                     " VELMORA_MAT_INTEGRACAO_RECURSO R WHERE E.TIPO = 'CT'"
                     " AND E.TIPO_INTEGRACAO_API = 1 AND R.ID_INTEGRACAO_API = E.ID_INTEGRACAO_API"
                     " AND R.NOME_RECURSO = 'CriarLinkPagamento'"),
            "1");
  EXPECT_EQ(c.scalar("SELECT URL FROM VELMORA_MAT_INTEGRACAO_API WHERE ID_INTEGRACAO_API = 1"),
            "http://127.0.0.1:8099/");
  // Products weighed through their material of type P.
  EXPECT_EQ(c.scalar("SELECT P.PESO_LIQUIDO FROM VELMORA_MAT_MATERIAL M, VELMORA_VEN_PRODUTO P"
                     " WHERE P.CODIGO_MATERIAL = M.CODIGO_MATERIAL AND M.TIPO_MATERIAL = 'P'"
                     " AND M.CODIGO_MATERIAL = 100"),
            "1.2");
  EXPECT_EQ(c.scalar("SELECT SEQUENCIAL_CONDICAO_PAGAMENTO FROM VELMORA_VEN_CONDICAO_PAGAMENTO"
                     " WHERE CODIGO_CONDICAO_PAGAMENTO = '2'"),
            "2");
}

// LIKE ignores ASCII case in SQLite, so 'VELMORA' would be found too. The role check compares with
// the default role password, since options_ is left untouched here. The length 64 is that of a
// 32-byte hash written in hexadecimal.
TEST_F(ErpTest, PasswordsAreStoredOnlyAsHashes) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM SYS_USUARIO_BANCO WHERE HASH LIKE '%velmora%'"
                     " OR SALT LIKE '%velmora%'"),
            "0");
  EXPECT_EQ(
      c.scalar("SELECT COUNT(*) FROM SYS_ROLE_BANCO WHERE HASH = '" + options_.rolePassword + "'"),
      "0");
  EXPECT_EQ(c.scalar("SELECT LENGTH(HASH) FROM SYS_USUARIO_BANCO"), "64");
}

// Changes one input at a time: a trailing blank in the password or an iteration count of 2 must
// each break the match, so both take part in the hash. New hashes of the same password get
// different salts, so two of them cannot be compared with each other; a password is checked
// against a stored hash through verifyPassword.
TEST(PasswordHash, IsPbkdf2HmacSha256OverTheSaltText) {
  // RFC 7914, section 11: "passwd" with the salt "salt", one iteration
  // (the first 32 bytes of the 64 given there).
  const PasswordHash known{"salt",
                           "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", 1};
  EXPECT_TRUE(verifyPassword("passwd", known));
  EXPECT_FALSE(verifyPassword("passwd ", known));
  EXPECT_FALSE(verifyPassword("passwd", PasswordHash{"salt", known.hash, 2}));

  const PasswordHash made = hashPassword("velmora");
  EXPECT_EQ(made.salt.size(), 32u);
  EXPECT_EQ(made.hash.size(), 64u);
  EXPECT_TRUE(verifyPassword("velmora", made));
  EXPECT_FALSE(verifyPassword("Velmora", made));
  EXPECT_NE(hashPassword("velmora").salt, made.salt);
}

// Setting the orders' value to 1 leaves a marker: reading 700 for order 1 afterwards shows that
// the database was built again, not left in place. The inner block closes its connection before
// the file is replaced.
TEST_F(ErpTest, InitRefusesAnExistingDatabaseUnlessForced) {
  EXPECT_THROW(initDatabase(dbPath(), options_), std::runtime_error);
  {
    RawConnection c(dbPath());
    ASSERT_EQ(c.exec("UPDATE VELMORA_VEN_PEDIDO SET VALOR = 1"), SQLITE_OK);
  }
  // reinit sets force on its own copy of the options, so options_ itself stays unforced.
  reinit(options_);
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("SELECT VALOR FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO = 1"), "700");
}

// Creation completes the address: a base given as ".../base" is stored as ".../base/", while user
// and password go in unchanged. The default address checked in the seed test ends in a slash as
// well, so a resource path can be appended to the stored URL directly.
TEST_F(ErpTest, GatewayUrlAndCredentialsComeFromTheOptions) {
  InitOptions custom = options_;
  custom.gatewayUrl = "http://127.0.0.1:18099/base";
  custom.gatewayUser = "client-x";
  custom.gatewayPassword = "secret-y";
  reinit(custom);
  RawConnection c(dbPath());
  EXPECT_EQ(
      c.scalar("SELECT URL || '|' || USUARIO || '|' || SENHA FROM VELMORA_MAT_INTEGRACAO_API"),
      "http://127.0.0.1:18099/base/|client-x|secret-y");
}

}  // namespace
}  // namespace trelvo::erp::test
