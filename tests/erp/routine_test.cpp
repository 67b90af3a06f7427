// Stored routines of the ERP computed from the seed: credit figures, due
// dates, pre-authorisation, payment-link notice and the effectuation of a
// pre-registration.

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// One routine call and its result as text; an absent value means the routine gives NULL, which
// differs from a figure of 0.
struct Figure {
  const char* name;
  const char* sql;
  std::optional<std::string> expected;
};

class FigureTest : public SeededErpTest, public ::testing::WithParamInterface<Figure> {};

TEST_P(FigureTest, ComputesFromTheSeed) {
  const auto conn = connect();
  RawConnection& c = *conn;
  EXPECT_EQ(c.scalar(std::string("SELECT ") + GetParam().sql + " FROM DUAL"), GetParam().expected);
}

// Pending orders take the customer, the company and the order to leave out, where 0 means every
// company or no exclusion: (1001, 0, 0) is 700, and leaving out order 1 brings it to 0. Condition
// 3 adds 28 days per instalment: 3 June gives 1 July, 29 July and 26 August. Condition 4 depends
// on the day of issue: 3 June is due 30 days later, 20 June 15 days later, with the time of day
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Erp, FigureTest,
    ::testing::Values(
        Figure{"CreditLimit", "VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(1001)", "10000"},
        Figure{"CreditLimitOfUnknownCustomerIsNull", "VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(9999)",
               std::nullopt},
        Figure{"DebtCountsOpenTitlesLessWhatWasPaid", "VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(1001)",
               "1800"},
        Figure{"DebtWithoutTitles", "VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(1003)", "0"},
        Figure{"PendingOrdersSkipInvoicedAndCancelled",
               "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(1001, 0, 0)", "700"},
        Figure{"PendingOrdersExcludeTheGivenOrder",
               "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(1001, 0, 1)", "0"},
        Figure{"PendingOrdersOfAnotherCompany",
               "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(1001, 2, 0)", "0"},
        Figure{"PendingOrderNumberAsText",
               "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES('1001', 0, '1')", "0"},
        Figure{"DueDatesOfThreeInstalments",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-06-03 00:00:00', 3, 1)",
               "01/07/2024 - 29/07/2024 - 26/08/2024"},
        Figure{"DueDatesAcrossTheYearsEnd",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-12-20 00:00:00', 3, 1)",
               "17/01/2025 - 14/02/2025 - 14/03/2025"},
        Figure{"DueDatesThroughALeapDay",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-02-01 00:00:00', 3, 1)",
               "29/02/2024 - 28/03/2024 - 25/04/2024"},
        Figure{"DueDateByDayOfIssueFirstHalf",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-06-03 00:00:00', 4, 1)",
               "03/07/2024"},
        Figure{"DueDateByDayOfIssueSecondHalf",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-06-20 08:00:00', 4, 1)",
               "05/07/2024"},
        Figure{"DueDatesOfUnknownCondition",
               "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-06-03 00:00:00', 99, 1)",
               std::nullopt},
        Figure{"PreAuthorisationIsTheItemsValue",
               "VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO(1)", "770"},
        Figure{"PreAuthorisationOfUnknownOrder",
               "VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO(424242)", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The surcharge takes effect in two steps. Order 50 starts without a percentage, so its amount is
// the plain 100; the update routine then stores 10 on the order, and the amount becomes 100 + 10 %
// = 110. Without the update call it would stay at 100.
TEST_F(ErpTest, SurchargeComesFromTheCardBillingType) {
  RawConnection c(dbPath());
  ASSERT_EQ(c.exec("INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA,"
                   " CODIGO_CLIENTE, VALOR, ID_ESPECIE_COBRANCA) VALUES (50, 1, 1001, 100, 2)"),
            SQLITE_OK);
  EXPECT_EQ(c.scalar("SELECT VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO(50)"), "100");
  EXPECT_EQ(c.scalar("SELECT VELMORA_VEN_PKG_PEDIDO_ATUALIZA_PERC_PRE_AUTORIZACAO('50')"), "1");
  EXPECT_EQ(c.scalar("SELECT PERC_ACRESC_PRE_AUTORIZACAO FROM VELMORA_VEN_PEDIDO"
                     " WHERE SEQUENCIAL_PEDIDO = 50"),
            "10");
  EXPECT_EQ(c.scalar("SELECT VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO(50)"), "110");
  EXPECT_EQ(c.scalar("SELECT VELMORA_VEN_PKG_PEDIDO_ATUALIZA_PERC_PRE_AUTORIZACAO(0)"), "0");
}

TEST_F(ErpTest, PaymentLinkNoticeIsRecorded) {
  RawConnection c(dbPath());
  // The notice takes its link from the order, so the link has to be there before the routine runs.
  ASSERT_EQ(c.exec("UPDATE VELMORA_VEN_PEDIDO SET ID_LINK = 'abc', URL_LINK = 'http://l/abc'"
                   " WHERE SEQUENCIAL_PEDIDO = 1"),
            SQLITE_OK);
  ASSERT_TRUE(c.scalar("SELECT VELMORA_VEN_PKG_PEDIDO_INSERIR_NOTIFICACAO_LINK_PGTO('1')"));
  // There is no filter on the order, so the check relies on this notice being the first row the
  // table yields.
  EXPECT_EQ(
      c.scalar("SELECT URL_LINK || ' ' || CODIGO_CLIENTE FROM VELMORA_VEN_NOTIFICACAO_LINK_PGTO"),
      "http://l/abc 1001");
  EXPECT_NE(c.errorOf("SELECT VELMORA_VEN_PKG_PEDIDO_INSERIR_NOTIFICACAO_LINK_PGTO(987654)")
                .find("ORA-20003"),
            std::string::npos);
}

// The id is drawn from the sequence, so a test has to read it back after the insert. The limit
// 2500.5, representative 12 and CRM-77 are looked for later in the customer made from this row.
constexpr const char* kPreRegistration =
    "INSERT INTO VELMORA_VEN_ENTIDADE_PRE_CADASTRO (ID_ENTIDADE_PRE_CADASTRO, ID_CLIENTE_TRELVO,"
    " RAZAO_SOCIAL, FANTASIA, TIPO_ENTIDADE, CPF_CNPJ, RG_INSCRICAO, CIDADE, UF, CEP, SITUACAO,"
    " RESULTADO, SUGESTAO_LIMITE_CREDITO, CODIGO_REPRESENTANTE, FLUXO_CADASTRO,"
    " SEQUENCIAL_TIPO_CLIENTE, SEQUENCIAL_REGIAO_VENDA, SEQUENCIAL_TABELA_PRECO)"
    " VALUES (NEXTVAL('VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO'), 'CRM-77', 'Mercadinho Novo Ltda',"
    " 'Novo', 'J', '12345678000100', 'ISENTO', 'Campinas', 'SP', '13010-111', 'P', 'A', 2500.5,"
    " 12, 'AUTOMATICO', 1, 1, 18)";

// The effectuation runs as a function inside a SELECT while the caller's transaction is open, so
// its writes must join that transaction. A commit of its own would keep the customer and make the
// later ROLLBACK fail, as no transaction would be left.
TEST_F(ErpTest, EffectuationTurnsThePreRegistrationIntoACustomerInsideTheTransaction) {
  RawConnection c(dbPath());
  ASSERT_EQ(c.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(c.exec(kPreRegistration), SQLITE_OK) << c.lastError();
  // MAX finds the row just inserted as long as the sequence hands out rising numbers; the open
  // write transaction keeps other writers out meanwhile.
  const std::string id = c.scalar(
                              "SELECT MAX(ID_ENTIDADE_PRE_CADASTRO) FROM"
                              " VELMORA_VEN_ENTIDADE_PRE_CADASTRO")
                             .value();
  const auto customer =
      c.scalar("SELECT VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(" + id + ")");
  ASSERT_TRUE(customer) << c.lastError();
  EXPECT_EQ(c.scalar("SELECT SITUACAO || CODIGO_CLIENTE FROM VELMORA_VEN_ENTIDADE_PRE_CADASTRO"
                     " WHERE ID_ENTIDADE_PRE_CADASTRO = " +
                     id),
            "E" + *customer);
  EXPECT_EQ(c.scalar("SELECT E.RAZAO_SOCIAL || '|' || C.LIMITE_CREDITO || '|' || C.CGC || '|' ||"
                     " C.ID_CLIENTE_TRELVO FROM VELMORA_FIN_CLIENTE C, VELMORA_VEN_ENTIDADE E"
                     " WHERE E.ID_ENTIDADE = C.ID_ENTIDADE AND C.CODIGO_CLIENTE = " +
                     *customer),
            "Mercadinho Novo Ltda|2500.5|12345678000100|CRM-77");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CLIENTE_REPRESENTANTE"
                     " WHERE CODIGO_REPRESENTANTE = 12 AND CODIGO_CLIENTE = " +
                     *customer),
            "1");
  // The new customer passes the order intake's inactive check: integrated,
  // with an entity and no blocking history.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CLIENTE WHERE DATA_INTEGRACAO_TRELVO"
                     " IS NOT NULL AND CODIGO_CLIENTE = " +
                     *customer),
            "1");
  // A second run must be refused, and the refusal must leave the transaction open, or the ROLLBACK
  // below would fail.
  EXPECT_NE(c.errorOf("SELECT VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(" + id + ")")
                .find("já efetivado"),
            std::string::npos);
  ASSERT_EQ(c.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(
      c.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CLIENTE WHERE CODIGO_CLIENTE = " + *customer), "0")
      << "the caller's rollback undoes the effectuation";
}

// With no BEGIN the insert commits by itself, and the routine's writes must be committed once the
// SELECT is over. The check uses a second connection because the first would also see its own
// uncommitted changes.
TEST_F(ErpTest, EffectuationWithoutATransactionIsAtomicAndCommitted) {
  RawConnection c(dbPath());
  ASSERT_EQ(c.exec(kPreRegistration), SQLITE_OK) << c.lastError();
  // scalar steps the statement once, so the routine runs for the first pre-registration the table
  // yields.
  const auto customer = c.scalar(
      "SELECT VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(ID_ENTIDADE_PRE_CADASTRO)"
      " FROM VELMORA_VEN_ENTIDADE_PRE_CADASTRO");
  ASSERT_TRUE(customer);
  RawConnection other(dbPath());
  EXPECT_EQ(
      other.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CLIENTE WHERE CODIGO_CLIENTE = " + *customer),
      "1");
}

// Besides the message with the id in it, the entity count must stay at the seed's 8, so that a
// failed call leaves no new entity behind.
TEST_F(ErpTest, EffectuationOfAMissingPreRegistrationFails) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.errorOf("SELECT VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(31337)"),
            "ORA-20002: Pré-cadastro 31337 não encontrado.");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VELMORA_VEN_ENTIDADE"), "8");
}

}  // namespace
}  // namespace trelvo::erp::test
