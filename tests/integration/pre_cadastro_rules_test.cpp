// The pure decisions of the pre-registration intake, as tables.

#include "integration/pre_cadastro_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_body.h"
#include "integration/request_members.h"

namespace trelvo::integration {
namespace {

using rest::Json;

// Checks the decision functions of the pre-registration intake by running each over a table of
// inputs and exact results. Most tables feed a parameterized suite whose body makes one call per
// row, so a new case is a new row; raised errors and the stored flow words have plain tests.
// TextCase serves five suites: in three of them out is the literal result, while EmailAusenteTest
// and SimplesNacionalTest turn it into a yes or no. Messages are compared whole, so accents and a
// closing blank count.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

// GoogleTest appends the returned text to the test's name, so a row name may hold only letters,
// digits and underscores and must not repeat within one instantiation. The suites with other row
// types do the same through a lambda.
std::string caseName(const ::testing::TestParamInfo<TextCase>& row) {
  return row.param.name;
}

class FormataCepTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FormataCepTest, FormatsTheDigits) {
  EXPECT_EQ(FormataCEP(GetParam().in), GetParam().out);
}

// Characters other than digits are dropped, then the first eight digits fill five places, a hyphen
// and three places, with blanks for the missing ones. So 0131010 gives 01310, the hyphen, then 10
// and one blank. The result has nine characters in every row, even for empty input, so a missing
// code cannot be told by testing the result for emptiness.
INSTANTIATE_TEST_SUITE_P(
    Codes, FormataCepTest,
    ::testing::Values(TextCase{"EightDigits", "01310100", "01310-100"},
                      TextCase{"DotAndHyphen", "01.310-100", "01310-100"},
                      TextCase{"NineDigitsKeepTheFirstEight", "013101009", "01310-100"},
                      TextCase{"SevenDigitsPadWithABlank", "0131010", "01310-10 "},
                      TextCase{"Empty", "", "     -   "},
                      TextCase{"LettersOnly", "abc", "     -   "},
                      TextCase{"ThreeDigits", "013", "013  -   "}),
    caseName);

class ValueTextTest : public ::testing::TestWithParam<TextCase> {};

// The case's input is a JSON document with one member "v".
TEST_P(ValueTextTest, ReadsTheValueAsText) {
  Json doc;
  // ASSERT ends the row when the parse fails, before doc.at looks for a member that is not there.
  // Keeping the literals matters for 250.50 and 1E3: a plain double would lose the closing zero
  // and the exponent form.
  ASSERT_TRUE(common::parseJsonKeepingLiterals(GetParam().in, doc));
  EXPECT_EQ(valueText(doc.at("v")), GetParam().out);
}

// Scalars come back as written, a string without its quotes. JSON null becomes the word null and
// not an empty text, and EmailAusenteTest expects that same word to count as no address. Objects
// and arrays give an empty text and raise no error.
INSTANTIATE_TEST_SUITE_P(Values, ValueTextTest,
                         ::testing::Values(TextCase{"String", R"({"v":"Rua A"})", "Rua A"},
                                           TextCase{"DecimalKeepsItsLiteral", R"({"v":250.50})",
                                                    "250.50"},
                                           TextCase{"Integer", R"({"v":12})", "12"},
                                           TextCase{"Exponent", R"({"v":1E3})", "1E3"},
                                           TextCase{"True", R"({"v":true})", "true"},
                                           TextCase{"False", R"({"v":false})", "false"},
                                           TextCase{"Null", R"({"v":null})", "null"},
                                           TextCase{"ObjectIsEmpty", R"({"v":{"a":1}})", ""},
                                           TextCase{"ArrayIsEmpty", R"({"v":[1,2]})", ""}),
                         caseName);

TEST(MemberText, AMissingKeyFailsNamingTheKey) {
  const Json client = {{"cep", "01310100"}};
  EXPECT_EQ(memberText(client, "cep"), "01310100");
  // FAIL leaves the test if the call returns normally; without it, a missing key that raised
  // nothing would pass unnoticed.
  try {
    memberText(client, "cidade");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "O campo \"cidade\" não foi encontrado no json!");
  }
}

struct FluxoCase {
  const char* name;
  const char* text;
  Fluxo fluxo;
};

class FluxoTest : public ::testing::TestWithParam<FluxoCase> {};

TEST_P(FluxoTest, SelectsTheFlowByItsUpperCasedWord) {
  EXPECT_EQ(fluxoOf(GetParam().text), GetParam().fluxo);
}

// The word is upper-cased and must then match as a whole: automatico is accepted, a leading blank
// is not trimmed, and an accented letter does not become a plain one. The unmatched rows, the
// empty text included, give None and no error.
INSTANTIATE_TEST_SUITE_P(
    Words, FluxoTest,
    ::testing::Values(FluxoCase{"Automatico", "AUTOMATICO", Fluxo::Automatico},
                      FluxoCase{"LowerCaseAutomatico", "automatico", Fluxo::Automatico},
                      FluxoCase{"MixedCaseManual", "Manual", Fluxo::Manual},
                      FluxoCase{"AccentedIsNeither", "Automático", Fluxo::None},
                      FluxoCase{"BlankAroundIsNeither", " MANUAL", Fluxo::None},
                      FluxoCase{"OtherWord", "RAPIDO", Fluxo::None},
                      FluxoCase{"Empty", "", Fluxo::None}),
    [](const auto& row) { return std::string(row.param.name); });

// EXPECT_STREQ compares characters, not pointers, and tells an empty string from a null pointer,
// so None has to give a real empty string.
TEST(FluxoText, IsTheStoredWord) {
  EXPECT_STREQ(fluxoText(Fluxo::Manual), "MANUAL");
  EXPECT_STREQ(fluxoText(Fluxo::Automatico), "AUTOMATICO");
  EXPECT_STREQ(fluxoText(Fluxo::None), "");
}

struct IsentoCase {
  const char* name;
  const char* naoContribuinte;
  const char* inscricao;
  int expected;
};

class ExemptionTest : public ::testing::TestWithParam<IsentoCase> {};

TEST_P(ExemptionTest, SetsNaoContribuinteIcms) {
  EXPECT_EQ(naoContribuinteIcms(GetParam().naoContribuinte, GetParam().inscricao),
            GetParam().expected);
}

// The registration is looked for inside the word ISENTO, not the word inside the registration:
// SENT gives 1, while ISENTO SP gives 0. Case is ignored there, as the lone i shows. An empty
// registration gives 0 although an empty text is part of any word, so it needs its own check. A
// capital Y in the first argument gives 1 even beside a registration number; a lower-case y does
// not.
INSTANTIATE_TEST_SUITE_P(
    Registrations, ExemptionTest,
    ::testing::Values(IsentoCase{"IsentoCapitals", "N", "ISENTO", 1},
                      IsentoCase{"IsentoLowerCase", "N", "isento", 1},
                      IsentoCase{"PartOfTheWord", "N", "SENT", 1}, IsentoCase{"LoneI", "", "i", 1},
                      IsentoCase{"ContainingTheWordIsNot", "N", "ISENTO SP", 0},
                      IsentoCase{"RegistrationNumber", "N", "110042490114", 0},
                      IsentoCase{"EmptyRegistration", "N", "", 0},
                      IsentoCase{"NaoContribuinteY", "Y", "110042490114", 1},
                      IsentoCase{"LowerCaseYIsNot", "y", "110042490114", 0},
                      IsentoCase{"AccentedIsNot", "N", "ISENTÓ", 0}),
    [](const auto& row) { return std::string(row.param.name); });

struct AgenteCase {
  const char* name;
  const char* codigo;
  // The default is a number while the request's code is text; when it is used, 12 comes back as
  // the text 12.
  std::int64_t padrao;
  const char* expected;  // nullptr: refused
};

class AgenteTest : public ::testing::TestWithParam<AgenteCase> {};

TEST_P(AgenteTest, TakesTheRequestThenTheDefault) {
  const auto agente = agenteDoCadastro(GetParam().codigo, GetParam().padrao);
  // The null pointer marks a refusal and has to be sorted out first, because comparing a
  // std::string with a null char pointer is undefined.
  if (GetParam().expected == nullptr) {
    EXPECT_FALSE(agente.has_value());
  } else {
    ASSERT_TRUE(agente.has_value());
    EXPECT_EQ(agente->codigo, GetParam().expected);
  }
}

// The request's code wins over a default: 15 with default 12 gives 15. The default decides only
// when the code is empty, and it must be above zero, so 0 and -1 both end in a refusal.
INSTANTIATE_TEST_SUITE_P(Codes, AgenteTest,
                         ::testing::Values(AgenteCase{"RequestWins", "15", 12, "15"},
                                           AgenteCase{"RequestWithoutDefault", "20", 0, "20"},
                                           AgenteCase{"DefaultWhenEmpty", "", 12, "12"},
                                           AgenteCase{"RefusedWithZeroDefault", "", 0, nullptr},
                                           AgenteCase{"RefusedWithNegativeDefault", "", -1,
                                                      nullptr}),
                         [](const auto& row) { return std::string(row.param.name); });

class EmailAusenteTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EmailAusenteTest, EmptyOrNullStandsForNoAddress) {
  // Only the exact word ausente in the row expects true. Any other text there, a misspelling
  // included, expects false.
  EXPECT_EQ(emailAusente(GetParam().in), GetParam().out == "ausente");
}

// The word null counts as no address in any mix of capitals, just like the empty text. A single
// blank is not trimmed, so it counts as an address.
INSTANTIATE_TEST_SUITE_P(Addresses, EmailAusenteTest,
                         ::testing::Values(TextCase{"Empty", "", "ausente"},
                                           TextCase{"NullText", "null", "ausente"},
                                           TextCase{"NullCapitals", "NULL", "ausente"},
                                           TextCase{"NullMixed", "nUlL", "ausente"},
                                           TextCase{"Address", "a@b.example", "presente"},
                                           TextCase{"Blank", " ", "presente"}),
                         caseName);

class MonetarioTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MonetarioTest, FirstDotBecomesTheDecimalComma) {
  EXPECT_EQ(textoMonetario(GetParam().in), GetParam().out);
}

// One replacement and no other formatting: 250.50 becomes 250,50, and 1000 gets no decimals added.
// With two dots only the first changes, so 1.000.50 becomes 1,000.50 and the input must not carry
// thousands separators.
INSTANTIATE_TEST_SUITE_P(Texts, MonetarioTest,
                         ::testing::Values(TextCase{"Decimal", "250.50", "250,50"},
                                           TextCase{"Whole", "1000", "1000"},
                                           TextCase{"OnlyTheFirstDot", "1.000.50", "1,000.50"},
                                           TextCase{"Empty", "", ""}),
                         caseName);

struct FluxoAutomaticoCase {
  const char* name;
  bool encontrado;
  // Holds a number, not a bool, because the value must be exactly 1: the rows with 0 and 2 are
  // both refused.
  std::int64_t obrigaEmail;
  std::int64_t obrigInfAdic;
  Json cliente;          // holds "email_faturamento" or not
  const char* expected;  // nullptr: accepted
};

class FluxoAutomaticoTest : public ::testing::TestWithParam<FluxoAutomaticoCase> {};

TEST_P(FluxoAutomaticoTest, AcceptedOnlyWithBothFlagsAndABillingAddress) {
  const FluxoAutomaticoCase& row = GetParam();
  ParametrosVendas parametros;
  parametros.encontrado = row.encontrado;
  parametros.obrigaEmail = row.obrigaEmail;
  parametros.obrigInfAdic = row.obrigInfAdic;
  // The member is handed over unread, so the function itself decides whether the address is read
  // at all. Passing its text instead would raise the missing-key error before the flags were
  // looked at.
  const char* recusa = recusaFluxoAutomatico(parametros, Membro(row.cliente, "email_faturamento"));
  if (row.expected == nullptr) {
    // The message is built only when the check fails, and then recusa is not null, so the refusal
    // text shows up in the output.
    EXPECT_EQ(recusa, nullptr) << recusa;
  } else {
    ASSERT_NE(recusa, nullptr);
    EXPECT_EQ(std::string(recusa), row.expected);
  }
}

const Json kComEmail = {{"email_faturamento", "fat@cliente.example"}};

// The two e-mail refusals differ only in a closing blank: the flag's refusal has none, the one for
// an empty or JSON null address has it. Trimming these texts or merging them into one constant
// would break the rows.
INSTANTIATE_TEST_SUITE_P(
    Parameters, FluxoAutomaticoTest,
    ::testing::Values(
        FluxoAutomaticoCase{"Accepted", true, 1, 1, kComEmail, nullptr},
        FluxoAutomaticoCase{"NoParametersRow", false, 1, 1, kComEmail,
                            "Informação do código empresa para validação dos parametros do "
                            "pré-cadastro não foi encontrado! "},
        FluxoAutomaticoCase{"EmailNotRequiredRefusesWithoutClosingBlank", true, 0, 1, kComEmail,
                            "O e-mail de Faturamento está configurado pra ser obrigatório e não "
                            "foi encontrado!"},
        FluxoAutomaticoCase{"EmptyEmailRefusedWithClosingBlank", true, 1, 1,
                            Json{{"email_faturamento", ""}},
                            "O e-mail de Faturamento está configurado pra ser obrigatório e não "
                            "foi encontrado! "},
        FluxoAutomaticoCase{"JsonNullEmailRefused", true, 1, 1,
                            Json{{"email_faturamento", nullptr}},
                            "O e-mail de Faturamento está configurado pra ser obrigatório e não "
                            "foi encontrado! "},
        FluxoAutomaticoCase{"NoCommercialInformation", true, 1, 0, kComEmail,
                            "Informações Comercial no pré-cadastro está configurado pra ser "
                            "obrigatório e não foi encontrado!"},
        // Before the e-mail flag allows it, the billing address is not read.
        FluxoAutomaticoCase{"MissingKeyNotReadWhenTheFlagRefuses", true, 2, 1, Json::object(),
                            "O e-mail de Faturamento está configurado pra ser obrigatório e não "
                            "foi encontrado!"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FluxoAutomatico, AMissingBillingAddressFailsNamingTheKeyOnceTheFlagsAllowIt) {
  ParametrosVendas parametros;
  parametros.encontrado = true;
  parametros.obrigaEmail = 1;
  parametros.obrigInfAdic = 1;
  // Counterpart of the row with flag 2: with both flags at 1 the address is read, so an absent key
  // raises an error. An address that is present but empty or null gives a refusal text instead.
  try {
    recusaFluxoAutomatico(parametros, Membro(Json::object(), "email_faturamento"));
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "O campo \"email_faturamento\" não foi encontrado no json!");
  }
}

class SimplesNacionalTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SimplesNacionalTest, OnlyAnExactCapitalY) {
  EXPECT_EQ(simplesNacional(GetParam().in), GetParam().out == "1" ? 1 : 0);
}

// The comparison is with the whole text and exact case, so y and YES both give 0, as does an empty
// value.
INSTANTIATE_TEST_SUITE_P(Values, SimplesNacionalTest,
                         ::testing::Values(TextCase{"Yes", "Y", "1"},
                                           TextCase{"LowerCase", "y", "0"},
                                           TextCase{"No", "N", "0"}, TextCase{"Word", "YES", "0"},
                                           TextCase{"Empty", "", "0"}),
                         caseName);

}  // namespace
}  // namespace trelvo::integration
