// Named parameters, declared types and statement checks: pure rules as tables.

#include <gmock/gmock.h>

#include "db/sql_params.h"
#include "db/statement.h"
#include "db/type_map.h"

namespace trelvo::db {
namespace {

// One row of the parameter table: `sql` goes in, `positional` and `occurrences` are what must come
// out of one parse.
struct ParamCase {
  const char* name;
  const char* sql;
  const char* positional;
  // One upper-cased name per "?" in `positional`, in the same order and with repeats kept, so the
  // n-th entry names the n-th mark. "A = :id OR B = :ID OR C = :Id" gives three marks and
  // therefore ID three times, not once.
  std::vector<std::string> occurrences;
};

class NamedParameters : public ::testing::TestWithParam<ParamCase> {};

// Both halves of one parse are checked together, because a text with the right marks is of no use
// when the list of names does not line up with them.
TEST_P(NamedParameters, AreRewrittenToPositionalMarks) {
  const ParamCase& c = GetParam();
  ParsedSql parsed = parseNamedParameters(c.sql);
  EXPECT_EQ(parsed.positional, c.positional);
  EXPECT_EQ(parsed.occurrences, c.occurrences);
}

// A colon starts a parameter only when a name follows it outside literals, quoted identifiers and
// comments. "::", ":=", ":1" and a colon at the end of the text stay as written. In 'it''s :A' the
// doubled quote does not close the literal, so :A is still text and only :B becomes a mark. A line
// comment ends at its newline, so the :B after it counts again.
const ParamCase kParamCases[] = {
    {"Plain", "SELECT * FROM T WHERE A = :A", "SELECT * FROM T WHERE A = ?", {"A"}},
    {"RepeatedAnyCase",
     "A = :id OR B = :ID OR C = :Id",
     "A = ? OR B = ? OR C = ?",
     {"ID", "ID", "ID"}},
    {"NameCharacters", "X = :SEQ_1$#,:b", "X = ?,?", {"SEQ_1$#", "B"}},
    {"InStringLiteral", "X = ':A' || :B", "X = ':A' || ?", {"B"}},
    {"EscapedQuoteInLiteral", "X = 'it''s :A' AND Y = :B", "X = 'it''s :A' AND Y = ?", {"B"}},
    {"InQuotedIdentifier",
     "SELECT 1 \":A\" FROM T WHERE Y = :B",
     "SELECT 1 \":A\" FROM T WHERE Y = ?",
     {"B"}},
    {"DoubleColon", "SELECT X::TEXT, :A", "SELECT X::TEXT, ?", {"A"}},
    {"PlsqlAssignment", "BEGIN X := :A; END;", "BEGIN X := ?; END;", {"A"}},
    {"LineComment", "SELECT 1 -- :A\n, :B", "SELECT 1 -- :A\n, ?", {"B"}},
    {"BlockComment", "SELECT /* :A */ :B", "SELECT /* :A */ ?", {"B"}},
    {"NumberAfterColon", "SELECT :1, '12:30'", "SELECT :1, '12:30'", {}},
    {"TrailingColon", "SELECT 1:", "SELECT 1:", {}},
};

// The row's name becomes part of the test's name, which GoogleTest requires to be unique in the
// suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sql, NamedParameters, ::testing::ValuesIn(kParamCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Unlike `occurrences`, this list drops repeats regardless of case: :b puts B first, :A adds A,
// and the later :B adds nothing.
TEST(ParameterNames, AreDistinctInOrderOfFirstUse) {
  EXPECT_EQ(parameterNames("x = :b or y = :A or z = :B"), (std::vector<std::string>{"B", "A"}));
}

struct TypeCase {
  const char* name;
  const char* declared;
  FieldCategory category;
};

class DeclaredTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeclaredTypes, MapToOneCategory) {
  // Categories are compared through their names, so a failure prints words instead of enum
  // numbers; EXPECT_STREQ compares the characters, not the pointers.
  EXPECT_STREQ(categoryName(categoryFromDeclaredType(GetParam().declared).category),
               categoryName(GetParam().category));
}

// The NUMBER rows sit on the edges of the precision ranges: 4 digits are still SmallInt, 5 to 9
// Integer, 10 to 18 LargeInt, and 19 becomes Decimal, since 19 nines no longer fit a signed 64-bit
// integer. A scale of 0 counts as whole, while a scale of 2 gives Decimal even at 15 digits. A
// bare NUMBER is Float. INTEGER alone is LargeInt, but INTEGER UNSIGNED is Unsupported, so a known
// first word is not enough.
const TypeCase kTypeCases[] = {
    {"Varchar2", "VARCHAR2(60)", FieldCategory::Text},
    {"Nvarchar2", "nvarchar2(10)", FieldCategory::Text},
    {"Char", "CHAR(2)", FieldCategory::Text},
    {"Clob", "CLOB", FieldCategory::Memo},
    {"Blob", "BLOB", FieldCategory::Blob},
    {"Date", "DATE", FieldCategory::DateTime},
    {"Timestamp", "TIMESTAMP(6)", FieldCategory::TimeStamp},
    {"DateOnly", "DATEONLY", FieldCategory::Date},
    {"Time", "TIME", FieldCategory::Time},
    {"Number1", "NUMBER(1)", FieldCategory::SmallInt},
    {"Number4", "NUMBER(4,0)", FieldCategory::SmallInt},
    {"Number5", "NUMBER(5)", FieldCategory::Integer},
    {"Number9", "NUMBER(9)", FieldCategory::Integer},
    {"Number10", "NUMBER(10)", FieldCategory::LargeInt},
    {"Number18", "NUMBER(18)", FieldCategory::LargeInt},
    {"Number19", "NUMBER(19)", FieldCategory::Decimal},
    {"NumberScaled", "NUMBER(15,2)", FieldCategory::Decimal},
    {"NumberScaledSpaced", "NUMBER ( 15 , 4 )", FieldCategory::Decimal},
    {"NumberBare", "NUMBER", FieldCategory::Float},
    {"Float", "FLOAT", FieldCategory::Float},
    {"BinaryDouble", "BINARY_DOUBLE", FieldCategory::Float},
    {"Money", "MONEY", FieldCategory::Currency},
    {"Integer", "INTEGER", FieldCategory::LargeInt},
    {"Boolean", "BOOLEAN", FieldCategory::Boolean},
    {"Unsigned", "INTEGER UNSIGNED", FieldCategory::Unsupported},
    {"Interval", "INTERVAL DAY TO SECOND", FieldCategory::Unsupported},
    {"Unknown", "XMLTYPE", FieldCategory::Unsupported},
};

INSTANTIATE_TEST_SUITE_P(Types, DeclaredTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The two texts differ in the case of their names and in how often A occurs, yet both come down to
// the set A, B.
constexpr Statement kGood{"Good", "SELECT X FROM S.T WHERE A = :A AND B = :b OR A = :A",
                          "SELECT X FROM S_T WHERE A = :a AND B = :B"};
// Each text has one name the other lacks: C stands only in the Oracle text, B only in the SQLite
// one.
constexpr Statement kDiffering{"Differing", "SELECT 1 FROM DUAL WHERE A = :A AND C = :C",
                               "SELECT 1 WHERE A = :A AND B = :B"};

TEST(StatementBinding, SameNamesInBothTextsAndInTheCodeIsClean) {
  // An empty result means no difference; the bound "a" matches :A because case is ignored.
  EXPECT_EQ(checkStatementBinding(kGood, {"a", "B"}), "");
}

TEST(StatementBinding, EveryDifferenceIsNamed) {
  // Binding A and Z leaves B unbound and Z without a place, and both directions are reported in
  // one message, joined by "; ".
  EXPECT_EQ(checkStatementBinding(kGood, {"A", "Z"}),
            "Good: in oracle but not in the bound names: B; in the bound names but not in "
            "oracle: Z");
  // The bound names equal the Oracle text's here, so the message holds only the differences
  // between the two texts.
  EXPECT_EQ(checkStatementBinding(kDiffering, {"A", "C"}),
            "Differing: in oracle but not in sqlite: C; in sqlite but not in oracle: B");
}

struct EmbeddedTextCase {
  const char* name;
  const char* oracle;
  const char* embedded;
};

class EmbeddedErpText : public ::testing::TestWithParam<EmbeddedTextCase> {};

// The whole text is compared, so a case also fails when anything besides the schema names changes,
// such as letter case or an alias.
TEST_P(EmbeddedErpText, WritesTheErpSchemasNamesAsTheEmbeddedTables) {
  EXPECT_EQ(embeddedErpText(GetParam().oracle), GetParam().embedded);
}

// The dot after a known schema becomes an underscore, and a package routine loses both of its
// dots, while .NEXTVAL keeps the one before it. A schema matches only as a whole word:
// XVELMORA_VEN and VELMORAX stay. SYSDATE gains parentheses only as a bare word, not after a dot
// or colon, inside quotes or as part of SYSDATE_X.
INSTANTIATE_TEST_SUITE_P(
    Statement, EmbeddedErpText,
    ::testing::Values(
        EmbeddedTextCase{"Table", "SELECT X FROM VELMORA_VEN.PEDIDO P WHERE P.A = :A",
                         "SELECT X FROM VELMORA_VEN_PEDIDO P WHERE P.A = :A"},
        EmbeddedTextCase{"LowerCase", "insert into velmora_fin.cep (cep) values (:cep)",
                         "insert into velmora_fin_cep (cep) values (:cep)"},
        EmbeddedTextCase{"SeveralAndAliasesKept",
                         "SELECT C.A FROM VELMORA_FIN.CLIENTE C, VELMORA_VEN.PARAMETROS PR "
                         "WHERE PR.B = C.B",
                         "SELECT C.A FROM VELMORA_FIN_CLIENTE C, VELMORA_VEN_PARAMETROS PR "
                         "WHERE PR.B = C.B"},
        EmbeddedTextCase{"QuotedLiteralKept", "SELECT 'VELMORA_VEN.X' FROM VELMORA_VEN.T",
                         "SELECT 'VELMORA_VEN.X' FROM VELMORA_VEN_T"},
        EmbeddedTextCase{"PartOfALongerName", "SELECT XVELMORA_VEN.A FROM T",
                         "SELECT XVELMORA_VEN.A FROM T"},
        EmbeddedTextCase{"TableOnly", "VELMORA_VEN.ENTIDADE_PRE_CADASTRO_EMAIL",
                         "VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL"},
        EmbeddedTextCase{"TheSchemaOfItsOwnName", "SELECT A FROM VELMORA.CONFIG_VELMORA",
                         "SELECT A FROM VELMORA_CONFIG_VELMORA"},
        EmbeddedTextCase{"AnotherSchemaOfTheSamePrefix", "SELECT A FROM VELMORAX.T",
                         "SELECT A FROM VELMORAX.T"},
        EmbeddedTextCase{
            "PackageRoutine",
            "SELECT velmora_fin.pkg_cliente.limite_credito(C.A) FROM VELMORA_FIN.CLIENTE C",
            "SELECT velmora_fin_pkg_cliente_limite_credito(C.A) FROM VELMORA_FIN_CLIENTE C"},
        EmbeddedTextCase{"SequenceKeepsItsNextval",
                         "SELECT VELMORA_VEN.SQ_PEDIDO.NEXTVAL FROM DUAL",
                         "SELECT VELMORA_VEN_SQ_PEDIDO.NEXTVAL FROM DUAL"},
        EmbeddedTextCase{"Clock", "SELECT SYSDATE \"Data\" FROM DUAL WHERE A >= sysdate",
                         "SELECT SYSDATE() \"Data\" FROM DUAL WHERE A >= sysdate()"},
        EmbeddedTextCase{
            "ClockAsAColumnParameterOrName",
            "SELECT P.SYSDATE, SYSDATE_X, 'SYSDATE', \"SYSDATE\" FROM T P WHERE A = :SYSDATE",
            "SELECT P.SYSDATE, SYSDATE_X, 'SYSDATE', \"SYSDATE\" FROM T P WHERE A = :SYSDATE"},
        EmbeddedTextCase{"NoSchema", "select user from dual", "select user from dual"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StatementText, AStatementWithoutAnEmbeddedTextGetsTheDerivedOne) {
  static constexpr Statement kDerived{"Derived", "SELECT A FROM VELMORA_MAT.ITEM WHERE B = :B"};
  EXPECT_STREQ(kDerived.text(Dialect::Sqlite), "SELECT A FROM VELMORA_MAT_ITEM WHERE B = :B");
  // EXPECT_EQ on two C strings compares addresses, so this checks that a second call returns the
  // same stored text and not a newly built copy.
  EXPECT_EQ(kDerived.text(Dialect::Sqlite), kDerived.text(Dialect::Sqlite));
  EXPECT_STREQ(kDerived.text(Dialect::Oracle), kDerived.oracle);
}

}  // namespace
}  // namespace trelvo::db
