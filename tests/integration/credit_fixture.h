#pragma once
// The service module on a fresh embedded ERP, through the native SQLite
// driver or the SQLite ODBC driver, inside one call: what the credit
// assessment and the lookups need, and test orders of a day.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/decimal.h"
#include "integration/consultas_pedido.h"
#include "integration/credito.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration::test {

// The order being assessed and its day.
inline constexpr std::int64_t kSeqPedidoCredito = 9000;
inline const common::DateTime kDia{2024, 6, 3, 0, 0, 0, 0};

inline common::Decimal dec(const std::string& text) {
  return common::Decimal::parse(text, '.');
}

class ErpModule {
 public:
  // Not ready when the module could not be created: a missing ODBC driver
  // gives the reason to skip, any other failure fails the running test.
  explicit ErpModule(bool odbc);
  ~ErpModule();

  bool ready() const { return scope_ != nullptr; }
  const std::string& skipReason() const { return skipReason_; }
  TTIntegracao& module() { return *module_; }
  ErpWorkDir& dir() { return dir_; }
  // The order lookups and the credit assessment of the call.
  ConsultasPedido& consultas() { return *consultas_; }
  AvaliacaoCredito& credito() { return *credito_; }

  // The order's header row in tbPedido (company 1, payment condition 2, the
  // day kDia) and its customer looked up, as the intake has them before the
  // items: what the assessment is given.
  void cabecalho(std::int64_t cliente);
  const PedidoCredito& pedidoCredito() const { return pedidoCredito_; }
  const std::string& tipoLimite() const { return tipoLimite_; }
  bool possuiLimite(const common::Decimal& valor, std::int64_t cliente, std::int64_t categoria);

  // Another order of `cliente` with one line worth quantity x unit value
  // (product 3, sold by the unit, not weighed), or of the given product
  // and unit type.
  void pedidoDoDia(std::int64_t id, std::int64_t cliente, const std::string& situacao,
                   const std::string& data, const std::string& quantidade,
                   const std::string& valorUnitario, int produto = 3,
                   const std::string& unidade = "NULL");

 private:
  ErpWorkDir dir_;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
  std::unique_ptr<TTIntegracao::CallScope> scope_;
  std::unique_ptr<ConsultasPedido> consultas_;
  std::unique_ptr<AvaliacaoCredito> credito_;
  PedidoCredito pedidoCredito_;
  std::string tipoLimite_;
  std::string skipReason_;
};

}  // namespace trelvo::integration::test
