// The checkout client's pure rules, as tables, and its outcomes' labels
// (the figures' and the settlement's word for them) with whether each is
// worth trying again.

#include "payment/checkout_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payment/checkout_outcome.h"
#include "payment/cielo_checkout.h"

namespace trelvo::payment {
namespace {

struct StatusRow {
  const char* label;
  const char* name;
  int number;
};

class StatusName : public ::testing::TestWithParam<StatusRow> {};

TEST_P(StatusName, MapsToItsNumber) {
  EXPECT_EQ(RetornaStatusCode(GetParam().name), GetParam().number) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusName,
    ::testing::Values(StatusRow{"Pendente", "Pendente", 1}, StatusRow{"Pending", "Pending", 1},
                      StatusRow{"Pago", "PAGO", 2}, StatusRow{"PaidMixedCase", "pAiD", 2},
                      StatusRow{"Negado", "negado", 3}, StatusRow{"Denied", "Denied", 3},
                      StatusRow{"Expirado", "Expirado", 4}, StatusRow{"Expired", "EXPIRED", 4},
                      StatusRow{"Cancelado", "cancelado", 5}, StatusRow{"Canceled", "Canceled", 5},
                      StatusRow{"Anulado", "Anulado", 5}, StatusRow{"Voided", "Voided", 5},
                      StatusRow{"NaoFinalizadoUpper", "NÃO FINALIZADO", 6},
                      StatusRow{"NaoFinalizadoAsciiLowered", "não finalizado", 0},
                      StatusRow{"NaoFinalizadoAccentKeepsItsCase", "Não Finalizado", 0},
                      StatusRow{"NaoFinalizadoUpperAccent", "NÃO finalizado", 6},
                      StatusRow{"NotFinished", "Not Finished", 6},
                      StatusRow{"NotFinalizedIsNotInTheTable", "NotFinalized", 0},
                      StatusRow{"Autorizado", "autorizado", 7},
                      StatusRow{"Authorized", "Authorized", 7},
                      StatusRow{"Chargeback", "Chargeback", 8}, StatusRow{"Payed", "Payed", 0},
                      StatusRow{"Empty", "", 0}, StatusRow{"Blanks", " Paid", 0}),
    [](const auto& p) { return std::string(p.param.label); });

struct SearchRow {
  const char* label;
  const char* json;
  const char* member;
  const char* expected;
};

class CamposJson : public ::testing::TestWithParam<SearchRow> {};

TEST_P(CamposJson, FindsTheFirstMemberDepthFirst) {
  EXPECT_EQ(getCamposJsonString(GetParam().json, GetParam().member), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CamposJson,
    ::testing::Values(SearchRow{"TopLevelString", R"({"status":"Paid"})", "status", "Paid"},
                      SearchRow{"NumberLiteralKept", R"({"price":250.50})", "price", "250.50"},
                      SearchRow{"NameTrimmedAndCaseIgnored", R"({"a":[{"b":{" Code ":"  x1  "}}]})",
                                "code", "  x1  "},
                      SearchRow{"FirstMatchWins", R"({"x":{"id":"inner"},"id":"outer"})", "id",
                                "inner"},
                      SearchRow{"OnlyFirstArrayElement", R"({"o":[{"a":1},{"id":"2"}]})", "id", ""},
                      SearchRow{"EmptyArrayOnTheWayFails", R"({"o":[],"id":"x"})", "id", ""},
                      SearchRow{"ArrayOfScalarsFails", R"({"o":[1],"id":"x"})", "id", ""},
                      SearchRow{"ContainerNamesAreNotMatched", R"({"id":{"k":"v"}})", "id", ""},
                      SearchRow{"NonAsciiBecomesQuestionMark", R"({"s":"não"})", "s", "n?o"},
                      SearchRow{"NotAnObject", R"(["a"])", "a", ""},
                      SearchRow{"NotJson", "status=Paid", "status", ""},
                      SearchRow{"Missing", R"({"a":"b"})", "c", ""},
                      SearchRow{"TrueAndNull", R"({"a":true,"b":null})", "b", "null"}),
    [](const auto& p) { return std::string(p.param.label); });

LinkOrderData order47() {
  return LinkOrderData{"47", "QUEIJO MINAS         -      5,000(KG) - R$9,90|",
                       "QUEIJO MINAS        |", "990", "500"};
}

TEST(LinkBody, CreationMembersInOrderWithTheShortDescriptionForTheCrm) {
  const Json body = linkBody(order47(), LinkBodyForm::Creation, kIdentificadorTrelvoCRM);
  EXPECT_EQ(body.dump(),
            R"J({"Type":"Asset","name":"Pedido (47)","description":"QUEIJO MINAS        |",)J"
            R"J("showDescription":"true","price":"990","weight":"500",)J"
            R"J("shipping":{"type":"Free"},"SoftDescriptor":"Pedido47"})J");
}

TEST(LinkBody, CreationForAnotherCallerCarriesTheLongDescription) {
  const Json body = linkBody(order47(), LinkBodyForm::Creation, "Operador");
  EXPECT_EQ(body["description"], order47().descricaoProdutos);
}

TEST(LinkBody, UpdateHasNoShowDescriptionAndTheLongDescription) {
  const Json body = linkBody(order47(), LinkBodyForm::Update, kIdentificadorTrelvoCRM);
  EXPECT_EQ(body.dump(), R"J({"Type":"Asset","name":"Pedido (47)",)J"
                         R"J("description":"QUEIJO MINAS         -      5,000(KG) - R$9,90|",)J"
                         R"J("price":"990","weight":"500","shipping":{"type":"Free"},)J"
                         R"J("SoftDescriptor":"Pedido47"})J");
}

TEST(LinkBody, DescriptionIsCutAt512CharactersNotBytes) {
  LinkOrderData order = order47();
  std::string longText;
  for (int i = 0; i < 600; ++i) longText += "ã";
  order.descricaoProdutos = longText;
  const std::string description = linkDescription(order, LinkBodyForm::Update, "");
  EXPECT_EQ(description.size(), 512u * 2);
  EXPECT_EQ(cutToCharacters("abc", 512), "abc");
  EXPECT_EQ(cutToCharacters("aãb", 2), "aã");
}

struct SituationRow {
  const char* label;
  int status;
  const char* situacao;  // "" when nothing is written
  const char* cartao;
  const char* operacaoIdLink;
  const char* operacaoOrderNumber;
};

class PaymentSituations : public ::testing::TestWithParam<SituationRow> {};

TEST_P(PaymentSituations, WriteTheTableValues) {
  const SituationRow& row = GetParam();
  const auto byLink = situacaoPagamentoIDLink(row.status);
  const auto byOrder = situacaoPagamentoOrderNumber(row.status);
  if (std::string(row.cartao).empty()) {
    EXPECT_FALSE(byLink);
    EXPECT_FALSE(byOrder);
    return;
  }
  ASSERT_TRUE(byLink && byOrder);
  EXPECT_STREQ(byLink->situacao, row.situacao);
  EXPECT_STREQ(byLink->cartaoSituacao, row.cartao);
  EXPECT_STREQ(byLink->operacao, row.operacaoIdLink);
  EXPECT_EQ(byOrder->situacao, nullptr);
  EXPECT_STREQ(byOrder->cartaoSituacao, row.cartao);
  EXPECT_STREQ(byOrder->operacao, row.operacaoOrderNumber);
}

INSTANTIATE_TEST_SUITE_P(Table, PaymentSituations,
                         ::testing::Values(SituationRow{"Unknown", 0, "", "", "", ""},
                                           SituationRow{"Pending", 1, "", "", "", ""},
                                           SituationRow{"Paid", 2, "A", "A", "P", "F"},
                                           SituationRow{"Denied", 3, "C", "R", "C", "C"},
                                           SituationRow{"Expired", 4, "C", "C", "C", "C"},
                                           SituationRow{"Voided", 5, "C", "C", "C", "C"},
                                           SituationRow{"NotFinished", 6, "", "", "", ""},
                                           SituationRow{"Authorized", 7, "A", "A", "P", "F"},
                                           SituationRow{"Chargeback", 8, "C", "C", "C", "C"},
                                           SituationRow{"Nine", 9, "", "", "", ""}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Capture, RefusalTextsByStatus) {
  EXPECT_EQ(motivoRecusaCaptura(1), "Transação em processamento");
  EXPECT_EQ(motivoRecusaCaptura(6), "Transação em processamento");
  EXPECT_EQ(motivoRecusaCaptura(3), "Transação não autorizada");
  EXPECT_EQ(motivoRecusaCaptura(4), "Transação expirada");
  EXPECT_EQ(motivoRecusaCaptura(5), "Transação cancelada pelo logista");
  EXPECT_EQ(motivoRecusaCaptura(8), "Transação cancelada pelo cliente");
  for (int passes : {0, 2, 7}) EXPECT_EQ(motivoRecusaCaptura(passes), "") << passes;
}

TEST(Capture, SuffixCarriesTheAmountOnlyWhenItDiffers) {
  EXPECT_EQ(sufixoTransacao("ab12", "10000", "9000", "capture"), "ab12/capture?amount=9000");
  EXPECT_EQ(sufixoTransacao("ab12", "10000", "10000", "capture"), "ab12/capture");
  EXPECT_EQ(sufixoTransacao("ab12", "10000", "9000", "void"), "ab12/void?amount=9000");
  EXPECT_EQ(sufixoTransacao("", "00", "000", "void"), "/void");
}

TEST(Capture, AmountsCompareAsNumbers) {
  EXPECT_TRUE(valorEnviadoCobreNota("10000", "9000"));
  EXPECT_TRUE(valorEnviadoCobreNota("10000", "10000"));
  EXPECT_FALSE(valorEnviadoCobreNota("9000", "10000"));
  EXPECT_TRUE(valorEnviadoCobreNota("1000", "0999"));
}

TEST(AnswerValues, CentsTextToCurrencyUnits) {
  EXPECT_DOUBLE_EQ(valorDeCentavos("1099"), 10.99);
  EXPECT_DOUBLE_EQ(valorDeCentavos("0"), 0.0);
  EXPECT_THROW(valorDeCentavos("10.99"), std::exception);
  EXPECT_THROW(valorDeCentavos(""), std::exception);
}

TEST(AnswerValues, Iso8601DatesBecomeUtc) {
  EXPECT_EQ(iso8601ToUtc("2024-11-25T20:02:19.123Z"), (DateTime{2024, 11, 25, 20, 2, 19, 123}));
  EXPECT_EQ(iso8601ToUtc("2024-11-25T22:02:19-03:00"), (DateTime{2024, 11, 26, 1, 2, 19, 0}));
  EXPECT_EQ(iso8601ToUtc("2024-01-01T00:30:00+01:00"), (DateTime{2023, 12, 31, 23, 30, 0, 0}));
  EXPECT_THROW(iso8601ToUtc("25/11/2024"), std::runtime_error);
  EXPECT_THROW(iso8601ToUtc("2024-13-01T00:00:00Z"), std::runtime_error);
}

TEST(AnswerValues, AddHoursCrossesMonthsAndYears) {
  EXPECT_EQ(addHours(DateTime{2024, 12, 20, 10, 0, 0, 0}, 360),
            (DateTime{2025, 1, 4, 10, 0, 0, 0}));
}

TEST(AnswerValues, MemberTextNamesTheMissingMember) {
  const Json answer = Json::parse(R"({"price":1099,"id":"x"})");
  EXPECT_EQ(memberText(answer, "price"), "1099");
  EXPECT_EQ(memberText(answer, "id"), "x");
  try {
    memberText(answer, "shortUrl");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("shortUrl"), std::string::npos);
  }
}

using http::FailureKind;

struct OutcomeRow {
  const char* name;
  OutcomeKind kind;
  FailureKind failure;
  int httpStatus;
  const char* label;
  bool transient;
};

class Outcome : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(Outcome, HasItsLabelAndIsRetriedOnlyWhenTransient) {
  const OutcomeRow& row = GetParam();
  CheckoutOutcome o;
  o.kind = row.kind;
  o.failure = row.failure;
  o.httpStatus = row.httpStatus;
  EXPECT_EQ(o.label(), row.label);
  EXPECT_EQ(o.transient(), row.transient);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    ::testing::Values(
        OutcomeRow{"Ok", OutcomeKind::Ok, FailureKind::None, 0, "ok", false},
        OutcomeRow{"Refusal", OutcomeKind::Refusal, FailureKind::None, 0, "refusal", false},
        OutcomeRow{"Erp", OutcomeKind::Erp, FailureKind::None, 0, "erp", true},
        OutcomeRow{"UnreadableAnswer", OutcomeKind::Answer, FailureKind::None, 200, "answer",
                   false},
        OutcomeRow{"NoConnection", OutcomeKind::Gateway, FailureKind::Connect, 0, "gateway_connect",
                   true},
        OutcomeRow{"TimeOut", OutcomeKind::Gateway, FailureKind::Timeout, 0, "gateway_timeout",
                   true},
        OutcomeRow{"Dropped", OutcomeKind::Gateway, FailureKind::Other, 0, "gateway_other", true},
        OutcomeRow{"Tls", OutcomeKind::Gateway, FailureKind::Tls, 0, "gateway_tls", false},
        OutcomeRow{"TooLarge", OutcomeKind::Gateway, FailureKind::TooLarge, 0, "gateway_too-large",
                   false},
        OutcomeRow{"ServerError", OutcomeKind::Gateway, FailureKind::None, 503, "gateway_5xx",
                   true},
        OutcomeRow{"TooManyRequests", OutcomeKind::Gateway, FailureKind::None, 429, "gateway_4xx",
                   true},
        OutcomeRow{"ClientError", OutcomeKind::Gateway, FailureKind::None, 404, "gateway_4xx",
                   false}),
    [](const ::testing::TestParamInfo<OutcomeRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::payment
