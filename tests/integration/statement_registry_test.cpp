// Every registered statement, walked from the registry: the integration
// code is driven through the paths that run them (session set-up and
// reset, sequences, the clock, the working sets, the pre-registration
// intake over HTTP in both flows with sub-records, the read), recording
// what each run really binds. A registered statement no step runs, a
// statement that runs unregistered, or bound names that differ from either
// text fail the check, so a new statement cannot slip past it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "db/statement.h"
#include "integration/pre_cadastro_fixture.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"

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

class StatementRegistryWalk : public PreCadastroHttp {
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

    TTIntegracao module;
    EXPECT_GT(module.Sequence("VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO"), 0);
    module.dateServer();
    EXPECT_TRUE(module.PreCadastro(std::string("REG-1")).is_array());
    TTIntegracao::CallScope call(module);
    module.tbPedido().bind(kSequencialPedidoParam, std::int64_t{1});
    module.tbPedido().reopen();
    module.tbPedidoItem().bind(kSequencialPedidoItemParam, std::int64_t{1});
    module.tbPedidoItem().reopen();
    // The order lookups and the credit assessment; customer 1005 has the
    // daily limit, so the day query runs too.
    module.validaEspecieCobranca("2");
    module.SeqCondicaoPagamento("2");
    module.SeqProduto("101");
    module.localEntrega("1001", "2");
    ModuleWorkingSet& pedido = module.tbPedido();
    pedido.append();
    pedido.fieldByName("SEQUENCIAL_PEDIDO").setInt64(9000);
    pedido.fieldByName("CODIGO_EMPRESA").setInt64(1);
    pedido.fieldByName("CODIGO_CLIENTE").setInt64(1005);
    pedido.fieldByName("DATA_EMISSAO").setDateTime(common::DateTime{2024, 6, 3});
    pedido.fieldByName("SEQUENCIAL_CONDICAO_PAGAMENTO").setInt64(2);
    pedido.post();
    module.regiaoVenda("1005");
    module.possuiLimiteDeCredito(common::Decimal(1), "1005", "3", "9000",
                                 common::DateTime{2024, 6, 3});
  }
};

TEST_F(StatementRegistryWalk, EveryRegisteredStatementRunsAndBindsWhatBothTextsName) {
  BindRecorder recorder;
  drive();
  const auto runs = recorder.runs();
  const auto registered = db::StatementRegistry::all();
  ASSERT_FALSE(registered.empty());
  for (const db::Statement* s : registered) {
    SCOPED_TRACE(s->name);
    auto it = runs.find(s);
    // A table statement counts when its working set is made; the others
    // when a query built from them runs.
    EXPECT_NE(it, runs.end()) << s->name << " is registered but no step of drive() runs it";
    if (it == runs.end()) continue;
    for (const auto& bound : it->second) {
      EXPECT_EQ(db::checkStatementBinding(*s, std::vector<std::string>(bound.begin(), bound.end())),
                "");
    }
  }
  for (const auto& [s, bound] : runs) {
    const bool known = std::find(registered.begin(), registered.end(), s) != registered.end();
    EXPECT_TRUE(known) << s->name << " runs but is not registered";
  }
}

}  // namespace
}  // namespace trelvo::integration::test
