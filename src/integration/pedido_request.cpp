/*
 * Turns the posted JSON into the values the intake steps work on. Each constructor pairs member
 * names with the fields that receive them and hands that table to lerMembros; the order then
 * builds one ItemPedido per object in its item list. A missing list is not refused here, as
 * judging the content is left to the steps.
 */
#include "integration/pedido_request.h"

namespace trelvo::integration {

ItemPedido::ItemPedido(const rest::Json& item) {
  using K = ItemPedido;
  static constexpr CampoRequest<K> kCampos[] = {
      {"qtd_item", &K::qtdItem},
      {"unidade_venda", &K::unidadeVenda},
      {"valor_unitario", &K::valorUnitario},
      {"cod_produto", &K::codProduto},
      {"num_item_cliente", &K::numItemCliente},
  };
  lerMembros(item, *this, kCampos);
}

PedidoRequest::PedidoRequest(const rest::Json& pedido) {
  using K = PedidoRequest;
  static constexpr CampoRequest<K> kCampos[] = {
      {"id_pedido_trelvo", &K::idPedidoTrelvo},
      {"cod_pdv", &K::codPdv},
      {"cod_planta", &K::codPlanta},
      {"cod_agente", &K::codAgente},
      {"codigo_especie_cobranca", &K::codigoEspecieCobranca},
      {"status_pedido", &K::statusPedido},
      {"data_pedido", &K::dataPedido},
      {"data_entrega", &K::dataEntrega},
      {"data_embarque_carga", &K::dataEmbarqueCarga},
      {"cod_categoria", &K::codCategoria},
      {"valor_total", &K::valorTotal},
      {"observacao_carga", &K::observacaoCarga},
      {"observacao_nf", &K::observacaoNf},
      {"cod_pedido_cliente", &K::codPedidoCliente},
      {"cod_cliente_conta_ordem", &K::codClienteContaOrdem},
      {"seqTabPreco", &K::seqTabPreco},
      {"cod_endereco_entrega", &K::codEnderecoEntrega},
      {"id_forma_pagamento_bramont", &K::idFormaPagamentoBramont},
      {"origem", &K::origem},
  };
  lerMembros(pedido, *this, kCampos);
  if (!pedido.is_object()) return;
  const auto lista = pedido.find("itens");
  if (lista == pedido.end() || !lista->is_array()) return;
  listaItens = true;
  // Taken from the list as sent, before elements that are not objects are dropped: [] sets it to
  // true, while [5] leaves it false although itens ends up empty.
  listaVazia = lista->empty();
  itens.reserve(lista->size());
  for (const rest::Json& item : *lista) {
    if (item.is_object()) itens.emplace_back(item);
  }
}

}  // namespace trelvo::integration
