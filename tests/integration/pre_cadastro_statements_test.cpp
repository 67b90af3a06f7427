// The pre-registration statements: both texts name the parameters the
// intake binds, and each is registered.

#include "integration/pre_cadastro_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement.h"
#include "integration/statements.h"

namespace trelvo::integration {
namespace {

// Pairs each pre-registration statement with the parameter names the intake binds to it, and
// checks the pair without running any SQL. An empty list is a claim too: that statement must name
// no parameter. The names come from the shared constants, so renaming one reaches this table, but
// a parameter added to a statement has to be added to its row by hand.
struct StatementRow {
  const char* label;
  const db::Statement* statement;
  std::vector<std::string> bound;  // what the intake binds
};

// Holds pointers to the statement objects themselves, not copies, because the registry check
// compares addresses.
const std::vector<StatementRow>& statementRows() {
  static const std::vector<StatementRow> rows{
      {"EmpresaTrelvo", &kEmpresaTrelvo, {}},
      {"SetEmpresa", &kSetEmpresa, {kEmpresaParam}},
      {"TbParametrosVendas", &kTbParametrosVendas, {kCodigoEmpresaParam}},
      {"TbUser", &kTbUser, {}},
      {"TipoCliente", &kTipoCliente, {kCodigoTipoClienteParam}},
      {"EfetivarPreCadastro", &kEfetivarPreCadastro, {kIdEntidadePreCadastroParam}},
      {"CepExiste", &kCepExiste, {kCepParam}},
      {"CidadeDoCep", &kCidadeDoCep, {kCidadeParam}},
      {"InsertCep", &kInsertCep, {kCepParam, kLogradouroParam, kCodigoCidadeParam, kBairroParam}},
      {"TbEmail", &kTbEmail, {kIdEntidadePreCadastroParam}},
      {"TableEmail", &kTableEmail, {}},
      {"TbArquivos", &kTbArquivos, {kIdEntidadePreCadastroParam}},
      {"TableArquivos", &kTableArquivos, {}},
      {"TbCnae", &kTbCnae, {kPcnaeParam}},
      {"InsertCnae",
       &kInsertCnae,
       {kIdCnaeParam, kCodigoCnaeParam, kDescricaoParam, kRevendaParam}},
      {"TbCnaePreCadastro", &kTbCnaePreCadastro, {}},
      {"TableCnaePreCadastro", &kTableCnaePreCadastro, {}},
  };
  return rows;
}

class PreCadastroStatement : public ::testing::TestWithParam<StatementRow> {};

// checkStatementBinding returns an empty text when the names agree and a description otherwise, so
// comparing with "" also prints the difference.
TEST_P(PreCadastroStatement, BothTextsNameWhatTheIntakeBindsAndItIsRegistered) {
  const StatementRow& row = GetParam();
  EXPECT_EQ(db::checkStatementBinding(*row.statement, row.bound), "");
  bool registered = false;
  // Registration is decided by identity: another statement with the same name or SQL text would
  // not count.
  for (const db::Statement* s : db::StatementRegistry::all()) registered |= s == row.statement;
  EXPECT_TRUE(registered);
}

INSTANTIATE_TEST_SUITE_P(All, PreCadastroStatement, ::testing::ValuesIn(statementRows()),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace trelvo::integration
