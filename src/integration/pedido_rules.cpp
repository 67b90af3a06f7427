/*
 * Holds the order intake's decisions as functions over values already read: answer texts, yes/no
 * tests on codes, and an item's price. Codes are compared exactly, letter case included. Only
 * TotaisItens keeps state: contar feeds the counters that semCotas and substituiValor read, so
 * those two speak for the whole order only once each item has been counted.
 */
#include "integration/pedido_rules.h"

#include "common/regional.h"

namespace trelvo::integration {

std::string mensagemFalhaPedido(std::string_view idPedidoTrelvo, std::string_view motivo) {
  std::string mensagem = "Falha ao inserir o pedido ";
  mensagem.append(idPedidoTrelvo).append(" - ").append(motivo);
  return mensagem;
}

std::string tipoFrete(double vTipoFrete) {
  if (vTipoFrete == 0) return "C";
  if (vTipoFrete == 1) return "F";
  return common::regional().floatToText(vTipoFrete);
}

bool clienteInativo(std::string_view status) {
  return status == "INATIVO";
}

bool pagoComCartao(std::string_view tipoEspecie) {
  return tipoEspecie == "CT";
}

bool pedeLinkCartao(std::string_view tipoEspecie, std::int64_t tipoIntegracaoApi) {
  return pagoComCartao(tipoEspecie) && tipoIntegracaoApi == 1;
}

std::int64_t padraoEspecieCliente(std::string_view permitePadrao) {
  return permitePadrao.empty() ? 0 : common::regional().toInt64(permitePadrao);
}

bool condicaoRecusada(std::string_view codigoCondicaoPagamento) {
  return codigoCondicaoPagamento == "999";
}

bool vendidoPorUnidade(std::string_view unidadeVenda) {
  return unidadeVenda == "U";
}

common::Decimal valorDoItem(const common::Decimal& preco, const common::Decimal& quantidade,
                            std::string_view unidadeVenda, const common::Decimal& pesoLiquido) {
  if (!vendidoPorUnidade(unidadeVenda)) return preco * quantidade;
  // At price 2.50, net weight 10 and quantity 3, an item in "U" gives 75, and in another unit
  // 7.50.
  return preco * pesoLiquido * quantidade;
}

bool TotaisItens::contar(const common::Decimal& qtdItemReal) {
  // Added before the test, so a refused quantity still leaves its trace: 5 and -2 give 3 here and
  // 5 in qtdTotalItem, and substituiValor answers true.
  qtdTotalItemOriginal += qtdItemReal;
  if (qtdItemReal <= common::Decimal{}) return false;
  ++numItem;
  qtdTotalItem += qtdItemReal;
  return true;
}

}  // namespace trelvo::integration
