/*
 * Gathers the addresses of the statement constants from the module's headers into one list.
 * Nothing is executed here.
 */
#include "integration/statements.h"

#include "integration/bloqueio_pedido.h"
#include "integration/credito_statements.h"
#include "integration/pedido_statements.h"
#include "integration/pre_cadastro_statements.h"

namespace trelvo::integration {

// A statement newly added to one of those headers joins the list only when its address is added to
// this array, including the ".table" companion of a working set.
db::StatementList moduleStatements() {
  static constexpr const db::Statement* kAll[] = {
      // The frame and its working sets.
      &kDateServer, &kTbPreCadastro, &kTablePreCadastro, &kTbPedido, &kTablePedido, &kTbPedidoItem,
      &kTablePedidoItem,
      // Credit assessment and the order lookups.
      &kQCreditoCliente, &kQCategoria, &kQPedidosDia, &kTbCliente, &kTbLocalEntrega,
      &kTbValidaEspecieCobranca, &kSeqCondicaoPagamento, &kSeqProduto,
      // The order intake.
      &kRedeCliente, &kVerificaClienteInativo, &kTbPedidoIntegracao, &kTbEspecieCobranca,
      &kTbEspecieCobrancaCliente, &kTableEspecieCobrancaCliente, &kConsultaCliente,
      &kTbClienteRepre, &kTableClienteRepre, &kPesoLiquidoProduto, &kSolicitaBloqueio,
      &kLiberaBloqueio,
      // The pre-registration intake.
      &kEmpresaTrelvo, &kSetEmpresa, &kTbParametrosVendas, &kTbUser, &kTipoCliente,
      &kEfetivarPreCadastro, &kCepExiste, &kCidadeDoCep, &kInsertCep, &kTbEmail, &kTableEmail,
      &kTbArquivos, &kTableArquivos, &kTbCnae, &kInsertCnae, &kTbCnaePreCadastro,
      &kTableCnaePreCadastro};
  // The array is static and the constants have static storage, so the pointers remain valid after
  // the return.
  return kAll;
}

}  // namespace trelvo::integration
