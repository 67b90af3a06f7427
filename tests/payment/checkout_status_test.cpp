// Payment status, capture and cancellation against the gateway stand-in:
// a link is created and paid through the stand-in, then each operation's
// request, order columns and card-history row are checked.

#include <gtest/gtest.h>

#include "payment/checkout_fixture.h"

namespace trelvo::payment::checkout_test {
namespace {

using sandbox::gateway::PaymentOutcome;
using sandbox::gateway::PaymentStatus;

class CheckoutStatus : public CheckoutFixture {
 protected:
  // A card order with a link, paid through the stand-in; returns its seq.
  std::string paidOrder(int seq, PaymentOutcome outcome) {
    std::string s = addCardOrder(seq, seq);
    TCieloCheckout checkout(options());
    std::string answer;
    EXPECT_EQ(checkout.CriarLinkPagamento(s, answer), "OK") << answer;
    orderNumber_ = gateway_.pay(order(s, "ID_LINK"), outcome).value_or("");
    EXPECT_FALSE(orderNumber_.empty());
    return s;
  }
  std::string run(std::string (TCieloCheckout::*operation)(const std::string&, std::string&),
                  const std::string& seq) {
    TCieloCheckout checkout(options());
    return (checkout.*operation)(seq, answer_);
  }
  int historyRows(const std::string& seq) const {
    return count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq);
  }
  std::string lastPath() const { return gateway_.requests().back().path; }
  std::string lastQuery() const { return gateway_.requests().back().query; }
  std::string orderNumber_;
  std::string answer_;
};

TEST_F(CheckoutStatus, PaidLinkIsRecordedByTheQueryByLinkId) {
  const std::string seq = paidOrder(700, PaymentOutcome::Approved);
  ASSERT_EQ(run(&TCieloCheckout::ConsultarPagamentoIDLink, seq), "OK") << answer_;
  EXPECT_EQ(lastPath(), std::string(kLinksPath) + "/" + order(seq, "ID_LINK") + "/payments");
  EXPECT_EQ(order(seq, "SITUACAO"), "A");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  EXPECT_EQ(order(seq, "ORDER_NUMBER_LINK"), orderNumber_);
  EXPECT_NE(order(seq, "DATA_ALTERACAO"), "");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS"), "P2");
  EXPECT_EQ(history(seq, "VALOR"), "110");
  EXPECT_EQ(history(seq, "LINK_PREAUTORIZACAO IS NULL"), "1");
  EXPECT_EQ(scalar("SELECT CAST(ROUND((julianday(VIGENCIA_AUTORIZACAO) - julianday(DATA)) * 24)"
                   " AS INTEGER) FROM VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO"
                   " WHERE SEQUENCIAL_PEDIDO = 700 AND OPERACAO = 'P'"),
            "360");
}

// Status spellings the stand-in answers with, and what the query writes.
struct SpellingRow {
  const char* label;
  PaymentStatus status;
  const char* name;
  const char* written;  // "" when nothing is written
};

class StatusSpelling : public CheckoutStatus, public ::testing::WithParamInterface<SpellingRow> {};

TEST_P(StatusSpelling, QueryByLinkIdWritesWhatTheNameMeans) {
  const SpellingRow& row = GetParam();
  const std::string seq = paidOrder(710, PaymentOutcome::AuthorizedOnly);
  ASSERT_TRUE(gateway_.setPaymentStatus(orderNumber_, row.status));
  gateway_.setStatusName(row.status, row.name);
  const int before = historyRows(seq);
  ASSERT_EQ(run(&TCieloCheckout::ConsultarPagamentoIDLink, seq), "OK") << answer_;
  if (std::string(row.written).empty()) {
    EXPECT_EQ(historyRows(seq), before);
    EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");
    EXPECT_EQ(order(seq, "ORDER_NUMBER_LINK"), "");
  } else {
    EXPECT_EQ(historyRows(seq), before + 1);
    EXPECT_EQ(order(seq, "SITUACAO || CARTAO_SITUACAO") + history(seq, "OPERACAO || STATUS"),
              row.written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusSpelling,
    ::testing::Values(SpellingRow{"PaidAnyCase", PaymentStatus::Paid, "pAID", "AAP2"},
                      SpellingRow{"Authorized", PaymentStatus::Authorized, "Authorized", "AAP7"},
                      SpellingRow{"Denied", PaymentStatus::Denied, "Denied", "CRC3"},
                      SpellingRow{"Voided", PaymentStatus::Voided, "Voided", "CCC5"},
                      SpellingRow{"Canceled", PaymentStatus::Voided, "Canceled", "CCC5"},
                      SpellingRow{"Chargeback", PaymentStatus::Chargeback, "Chargeback", "CCC8"},
                      SpellingRow{"Pending", PaymentStatus::Pending, "Pending", ""},
                      SpellingRow{"NotFinished", PaymentStatus::NotFinalized, "Not Finished", ""},
                      SpellingRow{"NaoFinalizadoLowerCase", PaymentStatus::Paid, "não finalizado",
                                  ""},
                      SpellingRow{"Payed", PaymentStatus::Paid, "Payed", ""}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(CheckoutStatus, ExpiredLinkCancelsTheOrderThroughTheExpiredObject) {
  const std::string seq = addCardOrder(720, 720);
  TCieloCheckout checkout(options());
  std::string answer;
  ASSERT_EQ(checkout.CriarLinkPagamento(seq, answer), "OK") << answer;
  ASSERT_TRUE(gateway_.expireLink(order(seq, "ID_LINK")));
  exec(
      "UPDATE VELMORA_VEN_PEDIDO SET ORDER_NUMBER_LINK = 'kept' WHERE SEQUENCIAL_PEDIDO = 720;"
      "UPDATE VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO SET VIGENCIA_AUTORIZACAO ="
      " '2020-01-01 00:00:00' WHERE SEQUENCIAL_PEDIDO = 720");

  ASSERT_EQ(run(&TCieloCheckout::ConsultarPagamentoIDLink, seq), "OK") << answer_;
  EXPECT_EQ(order(seq, "SITUACAO || CARTAO_SITUACAO || ORDER_NUMBER_LINK"), "CCkept");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "C4/0");
  EXPECT_EQ(scalar("SELECT SITUACAO FROM VELMORA_MAT_INTEGRACAO_LOG ORDER BY ID_INTEGRACAO_LOG"
                   " DESC LIMIT 1"),
            "Integração Pendente (Cliente)");
}

TEST_F(CheckoutStatus, ExpiredAnswerWhileTheLinkIsStillValidWritesNothing) {
  const std::string seq = addCardOrder(721, 721);
  TCieloCheckout checkout(options());
  std::string answer;
  ASSERT_EQ(checkout.CriarLinkPagamento(seq, answer), "OK") << answer;
  ASSERT_TRUE(gateway_.expireLink(order(seq, "ID_LINK")));
  const int before = historyRows(seq);
  EXPECT_EQ(run(&TCieloCheckout::ConsultarPagamentoIDLink, seq),
            R"({"errorCode":"404","status":"Erro","message":"Erro ao executar "})");
  EXPECT_EQ(historyRows(seq), before);
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");
}

TEST_F(CheckoutStatus, QueryByOrderNumberRecordsBrandAndAuthorisation) {
  const std::string seq = paidOrder(730, PaymentOutcome::AuthorizedOnly);
  exec("UPDATE VELMORA_VEN_PEDIDO SET ORDER_NUMBER_LINK = '" + orderNumber_ +
       "' WHERE SEQUENCIAL_PEDIDO = 730");
  ASSERT_EQ(run(&TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber, seq), "OK") << answer_;
  EXPECT_EQ(lastPath(), std::string(kOrdersPath) + "/" + orderNumber_);
  EXPECT_EQ(order(seq, "SITUACAO || CARTAO_SITUACAO"), "EA");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "F7/110");
  EXPECT_NE(history(seq, "BANDEIRA"), "");
  EXPECT_NE(history(seq, "CODIGO_AUTORIZACAO"), "");
}

class CaptureOperation : public CheckoutStatus {
 protected:
  // An authorised payment of 110,00 seen by the query, and an invoice.
  std::string authorised(int seq, const char* invoice) {
    std::string s = paidOrder(seq, PaymentOutcome::AuthorizedOnly);
    EXPECT_EQ(run(&TCieloCheckout::ConsultarPagamentoIDLink, s), "OK") << answer_;
    if (invoice) {
      exec(std::string("INSERT INTO VELMORA_FIN_TITULO_RECEBER (SEQUENCIAL_TITULO_RECEBER,"
                       " CODIGO_CLIENTE, VALOR) VALUES (") +
           s + ", 1001, " + invoice +
           "); INSERT INTO VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER"
           " VALUES (" +
           s + ", " + s + ", " + s + ")");
    }
    return s;
  }
};

TEST_F(CaptureOperation, PartialInvoiceCapturesTheInvoicedAmount) {
  const std::string seq = authorised(740, "99");
  ASSERT_EQ(run(&TCieloCheckout::CapturarTransacao, seq), "OK") << answer_;
  EXPECT_EQ(gateway_.requests().back().method, "PUT");
  EXPECT_EQ(lastPath(), std::string(kOrdersPath) + "/" + orderNumber_ + "/capture");
  EXPECT_EQ(lastQuery(), "amount=9900");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "V2/99");
}

TEST_F(CaptureOperation, WholeAmountCapturesWithoutAnAmount) {
  const std::string seq = authorised(741, nullptr);
  ASSERT_EQ(run(&TCieloCheckout::CapturarTransacao, seq), "OK") << answer_;
  EXPECT_EQ(lastPath(), std::string(kOrdersPath) + "/" + orderNumber_ + "/capture");
  EXPECT_EQ(lastQuery(), "");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "V2/110");
}

TEST_F(CaptureOperation, RefusedStatusFailsAndWritesNothing) {
  const std::string seq = authorised(742, nullptr);
  gateway_.script(scripted("PUT", kOrdersPath, 200, R"({"status":3})"));
  const int before = historyRows(seq);
  EXPECT_EQ(run(&TCieloCheckout::CapturarTransacao, seq),
            "Erro ao capturar a transação: Transação não autorizada");
  EXPECT_EQ(historyRows(seq), before);
}

TEST_F(CaptureOperation, CancellationVoidsAndCancelsTheCard) {
  const std::string seq = authorised(743, "50");
  ASSERT_EQ(run(&TCieloCheckout::CapturarTransacao, seq), "OK") << answer_;
  ASSERT_EQ(run(&TCieloCheckout::CancelarTransacao, seq), "OK") << answer_;
  EXPECT_EQ(lastPath(), std::string(kOrdersPath) + "/" + orderNumber_ + "/void");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "C");
  EXPECT_EQ(history(seq, "OPERACAO || '/' || VALOR"), "C/50");
}

}  // namespace
}  // namespace trelvo::payment::checkout_test
