// Every statement of the db layer, the service module and the payment code,
// walked from their lists: the integration code is driven through the paths
// that run them (session set-up and reset, sequences, the ERP lock, the
// clock, the working sets, the pre-registration intake over HTTP in both
// flows with sub-records, the read, orders with a ship-to customer, weighed
// items and a card payment link, then every checkout operation against the
// gateway stand-in), recording what each run really binds. A listed
// statement no step runs, a statement that runs but is in no module's list,
// or bound names that differ from either text fail the check, so a new
// statement cannot slip past it. Every module's list, these and the
// settlement's and server's, holds statements whose texts name the same
// parameters, and whose embedded text is written out only where deriving
// it from the Oracle text would not give it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "db/erp_lock.h"
#include "db/erp_session.h"
#include "db/sql_params.h"
#include "db/statement.h"
#include "erp/erp_database.h"
#include "gateway/gateway_sandbox.h"
#include "integration/consultas_pedido.h"
#include "integration/credito.h"
#include "integration/pedido_fixture.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"
#include "payment/cielo_checkout.h"
#include "payment/statements.h"
#include "server/health.h"
#include "server/statements.h"

namespace trelvo::integration::test {
namespace {

using rest::Json;

// What the code bound on every run of each statement.
class BindRecorder {
 public:
  BindRecorder() {
    db::setStatementObserver([this](const db::Statement& s, const std::vector<std::string>& b) {
      std::lock_guard lock(mutex_);
      runs_[&s].insert(std::set<std::string>(b.begin(), b.end()));
    });
  }
  ~BindRecorder() { db::setStatementObserver({}); }
  BindRecorder(const BindRecorder&) = delete;
  BindRecorder& operator=(const BindRecorder&) = delete;

  std::map<const db::Statement*, std::set<std::set<std::string>>> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<const db::Statement*, std::set<std::set<std::string>>> runs_;
};

class StatementWalk : public PreCadastroHttp {
 protected:
  // Runs every path of the integration code that sends a statement.
  void drive() {
    Json manual = clienteManual("REG-1");
    manual["fotos"] = Json::parse(R"({"sintegra":["https://docs.example/s1"],
                                      "balanco":"https://docs.example/b"})");
    manual["codigos_cnaes"] = Json::parse(R"([{"codigo":"5611-2/01"},{"codigo":"9999-9/98"}])");
    Json automatico = clienteAutomatico("REG-2");
    automatico["cep"] = "13015-000";  // a postal code not registered yet
    ASSERT_EQ(postClientes({manual, automatico}).status, "1");

    // The readiness probe of the balancer, on the configuration of the calls.
    EXPECT_EQ(server::Readiness().check(), "");
    TTIntegracao module;
    EXPECT_GT(module.Sequence("VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO"), 0);
    module.dateServer();
    {
      db::ErpLock lock(db::readDatabaseConfig(db::kDefaultConfigPath), db::SessionPools::shared(),
                       db::ErpLockArea::Settlement, 1, std::chrono::seconds(5));
    }
    EXPECT_TRUE(module.PreCadastro(std::string("REG-1")).is_array());
    TTIntegracao::CallScope call(module);
    module.tbPedido().bind(kSequencialPedidoParam, std::int64_t{1});
    module.tbPedido().reopen();
    module.tbPedidoItem().bind(kSequencialPedidoItemParam, std::int64_t{1});
    module.tbPedidoItem().reopen();
    // The order lookups and the credit assessment; customer 1005 has the
    // daily limit, so the day query runs too.
    ConsultasPedido consultas(module.conexao());
    AvaliacaoCredito credito(module.conexao());
    consultas.validaEspecieCobranca("2");
    consultas.SeqCondicaoPagamento("2");
    consultas.SeqProduto("101");
    consultas.localEntrega("1001", "2");
    ModuleWorkingSet& pedido = module.tbPedido();
    pedido.append();
    pedido.fieldByName("SEQUENCIAL_PEDIDO").setInt64(9000);
    pedido.fieldByName("CODIGO_EMPRESA").setInt64(1);
    pedido.fieldByName("CODIGO_CLIENTE").setInt64(1005);
    pedido.fieldByName("DATA_EMISSAO").setDateTime(common::DateTime{2024, 6, 3});
    pedido.fieldByName("SEQUENCIAL_CONDICAO_PAGAMENTO").setInt64(2);
    pedido.post();
    const std::string tipoLimite = consultas.cliente("1005").tipoLimitePedido;
    credito.possuiLimiteDeCredito(pedidoCredito(pedido), tipoLimite, common::Decimal(1), "1005",
                                  "3", "9000", common::DateTime{2024, 6, 3});
  }

  // Orders over HTTP: one with a weighed item, posted twice (the repeated
  // path), one with a ship-to customer, and two card orders whose links the
  // checkout operations then follow through the stand-in.
  void drivePedidos() {
    sandbox::gateway::GatewaySandbox gateway;
    gateway.start();
    sql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway.baseUrl() + "'");
    const std::string path = "/datasnap/rest/TTIntegracao/Pedido";
    Json pedido = pedidoExemplo("REG-P1");
    ASSERT_EQ(postTo(path, pedido.dump()).status, "1");
    EXPECT_EQ(postTo(path, pedido.dump()).status, "0");
    Json remessa = pedidoExemplo("REG-P2");
    remessa["cod_pedido_cliente"] = "";
    remessa["cod_cliente_conta_ordem"] = "1005";
    ASSERT_EQ(postTo(path, remessa.dump()).status, "1");
    std::vector<std::string> cartoes;
    for (const char* id : {"REG-C1", "REG-C2"}) {
      Json cartao = pedidoExemplo(id);
      cartao["codigo_especie_cobranca"] = "2";
      const auto r = postTo(path, cartao.dump());
      ASSERT_EQ(r.status, "1") << r.body;
      cartoes.push_back(scalar(std::string("SELECT SEQUENCIAL_PEDIDO FROM ") + kPedido +
                               " WHERE ID_INTEGRACAO = '" + id + "'"));
    }

    payment::CheckoutOptions options;
    options.login =
        payment::ConnectorLogin{dir_.databasePath(), erp::kDefaultUser, erp::kDefaultPassword};
    payment::TCieloCheckout checkout(options);
    std::string json;
    const std::string idLink = scalar(
        "SELECT ID_LINK FROM VELMORA_VEN_PEDIDO WHERE "
        "SEQUENCIAL_PEDIDO = " +
        cartoes[0]);
    ASSERT_TRUE(gateway.pay(idLink, sandbox::gateway::PaymentOutcome::AuthorizedOnly));
    for (auto op : {&payment::TCieloCheckout::ConsultarLinkPagamento,
                    &payment::TCieloCheckout::AtualizarLinkPagamento,
                    &payment::TCieloCheckout::ConsultarPagamentoIDLink,
                    &payment::TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber,
                    &payment::TCieloCheckout::CapturarTransacao,
                    &payment::TCieloCheckout::CancelarTransacao}) {
      EXPECT_EQ((checkout.*op)(cartoes[0], json), "OK") << json;
    }
    EXPECT_EQ(checkout.ExcluirLinkPagamento(cartoes[1], json), "OK") << json;
    gateway.stop();
  }
};

// The statements the walk runs.
std::vector<const db::Statement*> walkedStatements() {
  std::vector<const db::Statement*> out;
  for (const db::StatementList list :
       {db::erpStatements(), moduleStatements(), payment::paymentStatements()}) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

TEST_F(StatementWalk, EveryListedStatementRunsAndBindsWhatBothTextsName) {
  BindRecorder recorder;
  drive();
  drivePedidos();
  const auto runs = recorder.runs();
  const auto walked = walkedStatements();
  ASSERT_FALSE(walked.empty());
  for (const db::Statement* s : walked) {
    SCOPED_TRACE(s->name);
    auto it = runs.find(s);
    // A table statement counts when its working set is made; the others
    // when a query built from them runs.
    EXPECT_NE(it, runs.end()) << s->name << " is listed but no step of drive() runs it";
    if (it == runs.end()) continue;
    for (const auto& bound : it->second) {
      EXPECT_EQ(db::checkStatementBinding(*s, std::vector<std::string>(bound.begin(), bound.end())),
                "");
    }
  }
  const auto all = server::allStatements();
  for (const auto& [s, bound] : runs) {
    const bool known = std::find(all.begin(), all.end(), s) != all.end();
    EXPECT_TRUE(known) << s->name << " runs but is in no module's list";
  }
}

TEST(StatementLists, NameEveryStatementOnceUnderANameOfItsOwn) {
  std::set<const db::Statement*> statements;
  std::set<std::string> names;
  for (const db::Statement* s : server::allStatements()) {
    EXPECT_TRUE(statements.insert(s).second) << s->name << " is listed twice";
    EXPECT_TRUE(names.insert(s->name).second) << "two statements are named " << s->name;
  }
}

TEST(StatementLists, BothTextsOfEveryStatementNameTheSameParameters) {
  for (const db::Statement* s : server::allStatements()) {
    EXPECT_EQ(db::checkStatementBinding(*s, db::parameterNames(s->oracle)), "");
  }
}

// An embedded text is written out only where it really differs: one the
// derivation gives would be a second copy of the Oracle text to keep in step.
TEST(StatementLists, AnEmbeddedTextWrittenOutIsNotTheDerivedOne) {
  for (const db::Statement* s : server::allStatements()) {
    if (s->sqlite == nullptr) continue;
    EXPECT_NE(db::embeddedErpText(s->oracle), s->sqlite) << s->name << " can be derived";
  }
}

}  // namespace
}  // namespace trelvo::integration::test
