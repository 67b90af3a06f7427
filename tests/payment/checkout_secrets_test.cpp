// No secret of a card flow reaches any output: the transaction log and its
// document, the diagnostic log, the integration-log texts, the operations'
// results and answers, and the operator command's output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/diag_log.h"
#include "common/log_document.h"
#include "common/log_sink.h"
#include "payment/checkout_command_run.h"
#include "payment/checkout_fixture.h"

namespace trelvo::payment::checkout_test {
namespace {

using sandbox::gateway::PaymentOutcome;

class CheckoutSecrets : public CheckoutFixture {
 protected:
  CheckoutSecrets() {
    wasEnabled_ = common::logSink().enabled();
    common::logSink().setEnabled(true);
    firstLine_ = common::logSink().nextLine();
    previousLevel_ = common::diagLevel();
    common::setDiagLevel(common::DiagLevel::Debug);
    previousWriter_ = common::setDiagWriter([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      diag_ += line + "\n";
    });
  }
  ~CheckoutSecrets() override {
    common::setDiagWriter(previousWriter_);
    common::setDiagLevel(previousLevel_);
    common::logSink().setEnabled(wasEnabled_);
  }

  void record(const std::string& result, const std::string& answer) {
    outputs_ += result + "\n" + answer + "\n";
  }
  std::string diagText() {
    std::lock_guard lock(mutex_);
    return diag_;
  }

  std::mutex mutex_;
  std::string diag_;
  std::string outputs_;
  common::DiagWriter previousWriter_;
  common::DiagLevel previousLevel_ = common::DiagLevel::Info;
  bool wasEnabled_ = false;
  std::size_t firstLine_ = 0;
};

TEST_F(CheckoutSecrets, NoPasswordSecretOrTokenInAnyOutputOfACardFlow) {
  const std::string seq = addCardOrder(950, 95);
  {
    TCieloCheckout checkout(options());
    checkout.vIdentificador = kIdentificadorTrelvoCRM;
    std::string answer;
    record(checkout.CriarLinkPagamento(seq, answer), answer);
    const auto orderNumber =
        gateway_.pay(order(seq, "ID_LINK"), PaymentOutcome::AuthorizedOnly).value_or("");
    for (auto op :
         {&TCieloCheckout::ConsultarLinkPagamento, &TCieloCheckout::ConsultarPagamentoIDLink,
          &TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber,
          &TCieloCheckout::CapturarTransacao, &TCieloCheckout::CancelarTransacao}) {
      answer.clear();
      record((checkout.*op)(seq, answer), answer);
    }
    // Failures too: a refused bearer token, and a gateway error echoing the request.
    gateway_.revokeTokens();
    answer.clear();
    record(checkout.AtualizarLinkPagamento(seq, answer), answer);
    gateway_.script(scripted("", "", 500, "boom"));
    exec("UPDATE VELMORA_MAT_INTEGRACAO_API SET VALIDADE_TOKEN = NULL");
    answer.clear();
    record(checkout.ConsultarLinkPagamento(seq, answer), answer);
    answer.clear();
    record(checkout.AtualizarLinkPagamento(seq, answer), answer);
  }
  // A wrong login: the connect failure's text.
  {
    login_.password = std::string(kDbPassword) + "x";
    TCieloCheckout checkout(options());
    std::string answer;
    record(checkout.CriarLinkPagamento(seq, answer), answer);
    login_.password = kDbPassword;
  }
  const CommandFolder folder(dir_.databasePath());
  for (const char* op : {"ConsultarLinkPagamento", "ConsultarPagamentoIDLink"}) {
    const CommandRun run = folder.run({op, seq});
    outputs_ += run.out + run.err;
  }

  const std::string token = scalar("SELECT TOKEN FROM VELMORA_MAT_INTEGRACAO_API");
  ASSERT_FALSE(token.empty());

  // The transaction log, and the document written from it.
  std::string transactionLog;
  for (const auto& l : common::logSink().linesSince(firstLine_).lines) transactionLog += l + "\n";
  ASSERT_NE(transactionLog.find("Cielo Cria Link Pagamento"), std::string::npos);
  const std::filesystem::path docs = dir_.path() / "docs";
  std::filesystem::create_directories(docs);
  std::string document;
  {
    common::LogDocumentWriter writer(common::logSink(), docs.string() + "/");
    writer.request("logPedido");
    writer.flush();
  }
  for (const auto& f : std::filesystem::directory_iterator(docs)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    document += s.str();
  }
  ASSERT_FALSE(document.empty());

  const std::string integrationLog = scalar(
      "SELECT GROUP_CONCAT(COALESCE(IDENTIFICADOR, '') || COALESCE(CHAVE, '') ||"
      " COALESCE(SITUACAO, '') || COALESCE(JSON_ENVIO, '') || COALESCE(JSON_RETORNO, '') ||"
      " COALESCE(MENSAGEM_RETORNO, ''), '\n') FROM VELMORA_MAT_INTEGRACAO_LOG");
  const std::string resources = scalar(
      "SELECT GROUP_CONCAT(COALESCE(ULTIMA_MENSAGEM, ''), '\n') FROM "
      "VELMORA_MAT_INTEGRACAO_RECURSO");
  ASSERT_NE(integrationLog.find("INCLUSÃO"), std::string::npos);

  const struct {
    const char* name;
    std::string text;
  } outputs[] = {{"transaction log", transactionLog},
                 {"log document", document},
                 {"diagnostic log", diagText()},
                 {"integration log", integrationLog},
                 {"resources", resources},
                 {"results and command output", outputs_}};
  const struct {
    const char* name;
    std::string value;
  } secrets[] = {{"database password", kDbPassword},
                 {"role password", kRolePassword},
                 {"client secret", kClientSecret},
                 {"bearer token", token}};
  for (const auto& o : outputs) {
    for (const auto& s : secrets) {
      EXPECT_EQ(o.text.find(s.value), std::string::npos) << s.name << " in the " << o.name;
    }
  }
}

}  // namespace
}  // namespace trelvo::payment::checkout_test
