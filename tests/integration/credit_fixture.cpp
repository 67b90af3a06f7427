/*
 * Creates the service module on a new ERP working directory, opens one call on it, and builds the
 * lookups and the credit assessment on that call's connection. An assessment starts by writing the
 * order header into tbPedido; the order data and limit type kept from that step are then passed on
 * with the value. Orders of the day go in as plain SQL through the working directory instead of
 * through the module.
 */
#include "integration/credit_fixture.h"

#include "integration/statements.h"

namespace trelvo::integration::test {

ErpModule::ErpModule(bool odbc) {
  dir_.initErp();
  dir_.writeDriverConfig(odbc);
  try {
    module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
  } catch (const std::exception& e) {
    // Returning early leaves scope_ null, which is what ready() reports, so nothing below may be
    // used then.
    if (odbc && odbcDriverMissing(e.what())) {
      skipReason_ = std::string("SQLite3 ODBC driver not available: ") + e.what();
      return;
    }
    ADD_FAILURE() << e.what();
    return;
  }
  scope_ = std::make_unique<TTIntegracao::CallScope>(*module_);
  consultas_ = std::make_unique<ConsultasPedido>(module_->conexao());
  credito_ = std::make_unique<AvaliacaoCredito>(module_->conexao());
}

ErpModule::~ErpModule() {
  // Connection users go before the call scope; module_ and pools_, declared earlier, outlive all
  // three.
  credito_.reset();
  consultas_.reset();
  scope_.reset();
}

void ErpModule::cabecalho(std::int64_t cliente) {
  ModuleWorkingSet& pedido = module_->tbPedido();
  pedido.close();
  // Closing first lets the header be rebuilt on every call; -1 matches none of the orders used
  // here.
  pedido.bind(kSequencialPedidoParam, std::int64_t{-1});
  pedido.open();
  pedido.append();
  pedido.fieldByName("SEQUENCIAL_PEDIDO").setInt64(kSeqPedidoCredito);
  pedido.fieldByName("CODIGO_EMPRESA").setInt64(1);
  pedido.fieldByName("CODIGO_CLIENTE").setInt64(cliente);
  pedido.fieldByName("DATA_EMISSAO").setDateTime(kDia);
  pedido.fieldByName("SEQUENCIAL_CONDICAO_PAGAMENTO").setInt64(2);
  pedido.post();
  pedidoCredito_ = integration::pedidoCredito(pedido);
  tipoLimite_ = consultas_->cliente(std::to_string(cliente)).tipoLimitePedido;
}

bool ErpModule::possuiLimite(const common::Decimal& valor, std::int64_t cliente,
                             std::int64_t categoria) {
  cabecalho(cliente);
  return credito_->possuiLimiteDeCredito(pedidoCredito_, tipoLimite_, valor,
                                         std::to_string(cliente), std::to_string(categoria),
                                         std::to_string(kSeqPedidoCredito), kDia);
}

void ErpModule::pedidoDoDia(std::int64_t id, std::int64_t cliente, const std::string& situacao,
                            const std::string& data, const std::string& quantidade,
                            const std::string& valorUnitario, int produto,
                            const std::string& unidade) {
  // The id also keys the order's single item, so it must be unique per test.
  const std::string pedido = std::to_string(id);
  dir_.execSql(
      "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, CODIGO_CLIENTE, "
      "SITUACAO, DATA_EMISSAO) VALUES (" +
      pedido + ", 1, " + std::to_string(cliente) + ", '" + situacao + "', '" + data +
      " 00:00:00');"
      "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO, "
      "SEQUENCIAL_PRODUTO, QUANTIDADE, VALOR_UNITARIO, TIPO_UNIDADE_MEDIDA, EXPEDIDO) VALUES (" +
      pedido + ", " + pedido + ", " + std::to_string(produto) + ", " + quantidade + ", " +
      valorUnitario + ", " + unidade + ", 0);");
}

}  // namespace trelvo::integration::test
