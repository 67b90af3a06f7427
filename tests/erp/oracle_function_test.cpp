// Oracle built-ins as the statements of the ERP use them, on a session with
// the ERP's NLS parameters (comma as decimal mark, R$ as currency).

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// One SQL expression and its value as text; an absent expected value means the expression gives
// NULL.
struct Expression {
  const char* name;
  const char* sql;
  std::optional<std::string> expected;
};

class OracleFunctionTest : public SeededErpTest,
                           public ::testing::WithParamInterface<Expression> {};

// Selects the expression from DUAL and compares its text form, so a case also fixes whether a
// number comes back as a real: TO_NUMBER('12.5') * 2 must read 25.0, not 25.
TEST_P(OracleFunctionTest, GivesOraclesResult) {
  const auto conn = connect();
  RawConnection& c = *conn;
  // The NLS settings belong to the session, so they are set on this same connection before the
  // expression runs; the expected decimal commas and the R$ depend on them.
  ASSERT_TRUE(c.scalar("SELECT VELMORA_SET_NLS_PARAMETERS()"));
  EXPECT_EQ(c.scalar(std::string("SELECT ") + GetParam().sql + " FROM DUAL"), GetParam().expected)
      << GetParam().sql;
}

// In number masks a 9 leaves an unused place empty and a 0 prints it, so zero under
// 'fm999G999G999D00' is ',00'. Without fm the result keeps the mask's width plus a sign column:
// '9G999D000' has nine characters, so 1.5 fills ten and 12345, which does not fit, gives ten hash
// marks. Rounding follows the decimal digits: 2.675 gives 2,68 although the nearest double lies
// just below it. Empty text counts as NULL. RPAD counts characters, not bytes, so the two-byte ç
// is one of the 20.
INSTANTIATE_TEST_SUITE_P(
    Erp, OracleFunctionTest,
    ::testing::Values(
        Expression{"CentsWithoutMarks",
                   "REPLACE(REPLACE(TO_CHAR(9.9, 'fm999G999G999D00'), '.', ''), ',', '')", "990"},
        Expression{"ZeroHasNoIntegerDigit", "TO_CHAR(0, 'fm999G999G999D00')", ",00"},
        Expression{"GroupsAndThreeDecimals", "TO_CHAR(1234567.891, 'fm999G999G999D000')",
                   "1.234.567,891"},
        Expression{"PaddedToTheMaskWidth", "TO_CHAR(1.5, '9G999D000')", "     1,500"},
        Expression{"TooLargeForTheMask", "TO_CHAR(12345, '9G999D000')", "##########"},
        Expression{"CurrencySymbol", "TO_CHAR(21, 'L999G999D00')", "      R$21,00"},
        Expression{"NegativeWithLeadingZero", "TO_CHAR(-5.55, 'fm990D0')", "-5,6"},
        Expression{"RoundsHalfUpInDecimal", "TO_CHAR(2.675, 'fm990D00')", "2,68"},
        Expression{"RoundsIntoANewDigit", "TO_CHAR(99.96, 'fm999D0')", "100,0"},
        Expression{"RoundsUpFromBelowOne", "TO_CHAR(0.7, 'fm999')", "1"},
        Expression{"NegativeZeroHasNoSign", "TO_CHAR(-0.001, 'fm990D00')", "0,00"},
        Expression{"DayOfADate", "TO_CHAR('2024-06-03 10:20:30', 'DD')", "03"},
        Expression{"DateAndTime", "TO_CHAR('2024-06-03 10:20:30', 'DD/MM/YYYY HH24:MI:SS')",
                   "03/06/2024 10:20:30"},
        Expression{"ToDateWithMask", "TO_DATE('03/06/2024', 'DD/MM/YYYY')", "2024-06-03 00:00:00"},
        Expression{"TruncOfADate", "TRUNC('2024-06-03 10:20:30')", "2024-06-03 00:00:00"},
        Expression{"TruncOfANumber", "TRUNC(2.789, 1)", "2.7"},
        Expression{"NvlOfNull", "NVL(NULL, 'x')", "x"},
        Expression{"NvlOfEmptyText", "NVL('', 'x')", "x"},
        Expression{"NvlOfAValue", "NVL('a', 'x')", "a"},
        Expression{"DecodeFirstMatch", "DECODE(2, 1, 'um', 2, 'dois', 'outro')", "dois"},
        Expression{"DecodeDefault", "DECODE(3, 1, 'um', 'outro')", "outro"},
        Expression{"DecodeWithoutDefault", "DECODE(3, 1, 'um')", std::nullopt},
        Expression{"DecodeNullMatchesNull", "DECODE(NULL, '', 'nulo', 'valor')", "nulo"},
        Expression{"DecodeNumberAgainstText", "DECODE('1', 1, 'sim', 'nao')", "sim"},
        Expression{"RpadPads", "RPAD('abc', 5, ' ') || '|'", "abc  |"},
        Expression{"RpadCutsByCharacters", "RPAD('Queijo Mussarela Peça Grande', 20)",
                   "Queijo Mussarela Peç"},
        Expression{"LpadWithZeros", "LPAD('7', 3, '0')", "007"},
        Expression{"ConcatSkipsNulls", "CONCAT('a', NULL, 'b', 1)", "ab1"},
        Expression{"ConcatOfNullsIsNull", "CONCAT(NULL, '')", std::nullopt},
        Expression{"UpperOfAccentedLetters", "UPPER('São José, açaí')", "SÃO JOSÉ, AÇAÍ"},
        Expression{"LowerOfAccentedLetters", "LOWER('ÁGUA ÊXITO')", "água êxito"},
        Expression{"CityMatchIgnoresCase",
                   "(SELECT ID_CIDADE FROM VELMORA_FIN_CIDADE"
                   " WHERE UPPER(DESCRICAO) LIKE UPPER('%são josé dos%'))",
                   "3549904"},
        Expression{"ToNumberOfText", "TO_NUMBER('12.5') * 2", "25.0"},
        Expression{"SysdateIsStoredDateForm", "LENGTH(SYSDATE()) || SUBSTR(SYSDATE(), 11, 1)",
                   "19 "},
        Expression{"WmConcatJoinsWithCommas",
                   "(SELECT WM_CONCAT(X) FROM (SELECT CODIGO_TIPO_CLIENTE X FROM"
                   " VELMORA_FIN_TIPO_CLIENTE ORDER BY 1))",
                   "ATA,LAN,PAD,RES,SUP"},
        Expression{"WmConcatOfNothing",
                   "(SELECT WM_CONCAT(DESCRICAO) FROM VELMORA_FIN_TIPO_CLIENTE WHERE 1 = 0)",
                   std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// Bad input has to fail the statement instead of yielding NULL or a shifted date: 31 February is
// not rolled over into March. The messages are compared whole, so the Oracle text must arrive
// without a prefix.
TEST_F(ErpTest, InvalidConversionsRaiseOracleErrors) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.errorOf("SELECT TO_NUMBER('12a') FROM DUAL"), "ORA-01722: invalid number");
  EXPECT_EQ(c.errorOf("SELECT TO_DATE('31/02/2024', 'DD/MM/YYYY') FROM DUAL"),
            "ORA-01861: literal does not match format string");
}

// TRUNC turns 17:45 into '2024-06-03 00:00:00', and the equality finds the two seeded orders only
// while issue dates are stored at midnight in that same form. With any other format from TRUNC the
// count would be 0.
TEST_F(ErpTest, TruncOfADateMatchesStoredDaysOfIssue) {
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO"
                     " WHERE DATA_EMISSAO = TRUNC('2024-06-03 17:45:00')"),
            "2");
}

// A statement that must be refused, with enough of the message to tell which rule refused it.
struct Violation {
  const char* name;
  const char* sql;
  const char* message;  // part of SQLite's message
};

// Works on a private writable copy: on the shared read-only database the writes would fail for
// that reason, whatever the constraints say.
class ConstraintTest : public ErpTest, public ::testing::WithParamInterface<Violation> {};

// errorOf adds a failure and returns empty text if the row is accepted, so a missing constraint is
// reported twice, once there and once by the search below.
TEST_P(ConstraintTest, DatabaseRefusesTheRow) {
  RawConnection c(dbPath());
  const std::string error = c.errorOf(GetParam().sql);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// SQLite's foreign key message names no table, so those cases can look only for the general text.
// SQLite also ignores declared lengths, which is why the length rule needs an error of its own,
// ORA-12899: '01310-1000' has ten characters for a column of nine. The missing order key is
// refused through NOT NULL, since SQLite otherwise lets a primary key that is not declared INTEGER
// hold NULL.
INSTANTIATE_TEST_SUITE_P(
    Erp, ConstraintTest,
    ::testing::Values(
        Violation{
            "OrderIntegrationIdIsUnique",
            "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, ID_INTEGRACAO)"
            " VALUES (900, 1, 'SEED-0001')",
            "UNIQUE constraint failed: VELMORA_VEN_PEDIDO.ID_INTEGRACAO"},
        Violation{"PostalCodeIsUnique",
                  "INSERT INTO VELMORA_FIN_CEP (CEP, LOGRADOURO, CODIGO_CIDADE, BAIRRO)"
                  " VALUES ('01310-100', 'Outra', 3550308, 'X')",
                  "UNIQUE constraint failed: VELMORA_FIN_CEP.CEP"},
        Violation{"PostalCodeNeedsAKnownCity",
                  "INSERT INTO VELMORA_FIN_CEP (CEP, LOGRADOURO, CODIGO_CIDADE, BAIRRO)"
                  " VALUES ('99999-999', 'Rua', 1, 'X')",
                  "FOREIGN KEY constraint failed"},
        Violation{"CnaeCodeIsUnique",
                  "INSERT INTO VELMORA_VEN_CNAE (ID_CNAE, CODIGO_CNAE, DESCRICAO, REVENDA)"
                  " VALUES (99, '4711-3/02', 'x', 0)",
                  "UNIQUE constraint failed: VELMORA_VEN_CNAE.CODIGO_CNAE"},
        Violation{"ItemNeedsItsOrder",
                  "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO,"
                  " SEQUENCIAL_PRODUTO) VALUES (99, 424242, 1)",
                  "FOREIGN KEY constraint failed"},
        Violation{"EmailNeedsItsPreRegistration",
                  "INSERT INTO VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL"
                  " (ID_ENTIDADE_PRE_CADASTRO_EMAIL, ID_ENTIDADE_PRE_CADASTRO, TIPO_EMAIL, EMAIL)"
                  " VALUES (1, 424242, 'CO', 'a@b.c')",
                  "FOREIGN KEY constraint failed"},
        Violation{"OneBillingTypeRowPerCustomer",
                  "INSERT INTO VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE (ID_ESPECIE_COBRANCA_CLIENTE,"
                  " ID_ESPECIE_COBRANCA, CODIGO_CLIENTE, PADRAO) VALUES (99, 1, 1001, 0)",
                  "UNIQUE constraint failed"},
        Violation{"TextLongerThanItsColumn",
                  "UPDATE VELMORA_VEN_PEDIDO SET SITUACAO = 'AB' WHERE SEQUENCIAL_PEDIDO = 1",
                  "ORA-12899: value too large for column \"VELMORA_VEN\".\"PEDIDO\".\"SITUACAO\""
                  " (maximum: 1)"},
        Violation{"PostalCodeLongerThanNine",
                  "INSERT INTO VELMORA_FIN_CEP (CEP, LOGRADOURO, CODIGO_CIDADE, BAIRRO)"
                  " VALUES ('01310-1000', 'Rua', 3550308, 'X')",
                  "ORA-12899"},
        Violation{"OrderKeyIsRequired",
                  "INSERT INTO VELMORA_VEN_PEDIDO (CODIGO_EMPRESA) VALUES (1)",
                  "NOT NULL constraint failed: VELMORA_VEN_PEDIDO.SEQUENCIAL_PEDIDO"}),
    [](const auto& row) { return std::string(row.param.name); });

// The insert leaves DATA_CRIACAO out, so a value can come only from the database. Its length is
// checked because the moment itself varies; 19 is the length of 'YYYY-MM-DD HH:MM:SS'.
TEST_F(ErpTest, OrderCreationDateIsFilledByTheDatabase) {
  RawConnection c(dbPath());
  ASSERT_EQ(c.exec("INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA,"
                   " ID_INTEGRACAO) VALUES (901, 1, 'NEW-1')"),
            SQLITE_OK);
  EXPECT_EQ(c.scalar("SELECT LENGTH(DATA_CRIACAO) FROM VELMORA_VEN_PEDIDO"
                     " WHERE SEQUENCIAL_PEDIDO = 901"),
            "19");
}

}  // namespace
}  // namespace trelvo::erp::test
