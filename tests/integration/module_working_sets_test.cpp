// The module's working sets: the Oracle texts that carry a checked value
// inline, and refused rows collected in `erros` through the reconcile
// handlers. (Every registered statement's texts and bound names are checked
// by statement_registry_test.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/query.h"
#include "db/sql_params.h"
#include "db/statement.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

// The last case also shows that names match without regard to case: asked for A, the function
// replaces both :A and :a, but leaves the quoted ':A' alone.
TEST(ModuleStatementText, OracleTextsWithInlineValuesAreTheContractTexts) {
  EXPECT_EQ(inlineValue(kSequence.oracle, kSequenceNameParam, "VELMORA_VEN.SQ_PEDIDO"),
            "SELECT VELMORA_VEN.SQ_PEDIDO.NEXTVAL SEQUENCIAL FROM DUAL");
  EXPECT_EQ(inlineValue(kSetRole.oracle, kRolePasswordParam, "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J"),
            "SET ROLE VELMORA_USER IDENTIFIED BY QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J");
  // Only the named parameter is replaced; literals and others stay.
  EXPECT_EQ(inlineValue("SELECT ':A', :A, :B FROM DUAL WHERE X = :a", "A", "v"),
            "SELECT ':A', v, :B FROM DUAL WHERE X = v");
}

class ModuleWorkingSets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.initErp();
    dir_.writeConfig();
    module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
  }

  ErpWorkDir dir_;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
};

TEST_F(ModuleWorkingSets, SqliteSelectsRunAgainstTheErpSchema) {
  TTIntegracao::CallScope call(*module_);
  for (ModuleWorkingSet* set :
       {&module_->tbPreCadastro(), &module_->tbPedido(), &module_->tbPedidoItem()}) {
    // No row has the key -1, so each select really runs and delivers its columns but returns
    // nothing.
    for (const std::string& name : set->paramNames()) set->bind(name, std::int64_t{-1});
    EXPECT_NO_THROW(set->open()) << set->sql();
    EXPECT_TRUE(set->isEmpty());
  }
  // The counts pin the column lists of the three selects, so adding or removing a column means
  // changing them here too.
  EXPECT_EQ(module_->tbPreCadastro().fieldCount(), 46u);
  EXPECT_EQ(module_->tbPedido().fieldCount(), 35u);
  EXPECT_EQ(module_->tbPedidoItem().fieldCount(), 13u);
}

TEST_F(ModuleWorkingSets, TwoRefusedItemsInOneApplyLeaveTwoLinesInOrder) {
  EXPECT_EQ(module_->erros(), nullptr);
  TTIntegracao::CallScope call(*module_);
  // Sequence returns a double, so the number is cast before it serves as a key and as part of the
  // SQL text.
  const auto order = static_cast<std::int64_t>(module_->Sequence("VELMORA_VEN.SQ_PEDIDO"));
  // The header goes in directly, outside the working sets, so that items naming this order satisfy
  // the foreign key.
  dir_.execSql("INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA) VALUES (" +
               std::to_string(order) + ", 1)");

  ModuleWorkingSet& items = module_->tbPedidoItem();
  items.bind(kSequencialPedidoItemParam, order);
  items.open();
  // Here the list exists before the apply. The header test further down omits this call and still
  // finds its refusals listed.
  module_->criarErros();
  auto addItem = [&](std::int64_t id, std::int64_t pedido, std::int64_t produto) {
    items.append();
    items.fieldByName("sequencial_item_pedido").setInt64(id);
    items.fieldByName("sequencial_pedido").setInt64(pedido);
    // A product of 0 leaves the field unset, so the row goes out with NULL and breaks the NOT NULL
    // rule.
    if (produto > 0) items.fieldByName("sequencial_produto").setInt64(produto);
    items.post();
  };
  addItem(9001, order, 0);         // no product: NOT NULL
  addItem(9002, order, 1);         // fine
  addItem(9003, order + 1000, 1);  // no such order: foreign key
  // The result is the number of refused rows: of three items, 9001 and 9003 fail. The first
  // refusal does not stop 9002 from being stored.
  EXPECT_EQ(items.applyUpdates(), 2u);

  ASSERT_NE(module_->erros(), nullptr);
  ASSERT_EQ(module_->erros()->size(), 2u);
  // Lines follow the order of the rows, so 9001 comes first and 9003 second.
  EXPECT_NE((*module_->erros())[0].find("NOT NULL"), std::string::npos) << (*module_->erros())[0];
  EXPECT_NE((*module_->erros())[1].find("FOREIGN KEY"), std::string::npos)
      << (*module_->erros())[1];
  // Only 9002 counts: 9001 was refused, and 9003 names a different order.
  EXPECT_EQ(dir_.scalar("SELECT COUNT(*) FROM VELMORA_VEN_ITEM_PEDIDO WHERE SEQUENCIAL_PEDIDO = " +
                        std::to_string(order)),
            "1");
}

// Two different working sets write to the same list, in the order in which they are applied.
TEST_F(ModuleWorkingSets, HeaderAndPreRegistrationRefusalsAlsoReachErros) {
  TTIntegracao::CallScope call(*module_);
  ModuleWorkingSet& pedido = module_->tbPedido();
  // Opening with a key that matches nothing gives an empty set to append to.
  pedido.bind(kSequencialPedidoParam, std::int64_t{-1});
  pedido.open();
  pedido.append();
  pedido.fieldByName("SEQUENCIAL_PEDIDO").setInt64(77);  // CODIGO_EMPRESA missing
  pedido.post();
  EXPECT_EQ(pedido.applyUpdates(), 1u);

  ModuleWorkingSet& pre = module_->tbPreCadastro();
  // This key is text, and its category is passed explicitly, unlike the integer keys above.
  pre.bind(kIdClienteTrelvoParam, std::string("X"), db::FieldCategory::Text);
  pre.open();
  pre.append();
  pre.fieldByName("razao_social").setText("Sem identificador");  // key missing
  pre.post();
  EXPECT_EQ(pre.applyUpdates(), 1u);

  ASSERT_NE(module_->erros(), nullptr);
  ASSERT_EQ(module_->erros()->size(), 2u);
  // Each line must name the column that was left out, which also tells the two refusals apart.
  EXPECT_NE((*module_->erros())[0].find("CODIGO_EMPRESA"), std::string::npos);
  EXPECT_NE((*module_->erros())[1].find("ID_ENTIDADE_PRE_CADASTRO"), std::string::npos);
}

TEST_F(ModuleWorkingSets, ErrosIsCreatedOnceAndKeptAcrossCalls) {
  std::vector<std::string>& list = module_->criarErros();
  list.push_back("primeira");
  // The same address means that the second call returns the existing list and does not replace it.
  // The size check then shows that it was not emptied either.
  EXPECT_EQ(&module_->criarErros(), &list);
  EXPECT_EQ(module_->erros()->size(), 1u);
}

}  // namespace
}  // namespace trelvo::integration
