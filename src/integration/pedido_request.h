#pragma once
// An order request decoded once into a value: the header's members and the
// object elements of "itens". The steps read this value, never the JSON.

#include <vector>

#include "integration/request_members.h"
#include "rest/server_class.h"

namespace trelvo::integration {

// One object element of "itens".
struct ItemPedido {
  explicit ItemPedido(const rest::Json& item);

  Membro qtdItem;         // "qtd_item"
  Membro unidadeVenda;    // "unidade_venda"
  Membro valorUnitario;   // "valor_unitario"
  Membro codProduto;      // "cod_produto"
  Membro numItemCliente;  // "num_item_cliente"
};

struct PedidoRequest {
  explicit PedidoRequest(const rest::Json& pedido);

  Membro idPedidoTrelvo;           // "id_pedido_trelvo"
  Membro codPdv;                   // "cod_pdv"
  Membro codPlanta;                // "cod_planta"
  Membro codAgente;                // "cod_agente"
  Membro codigoEspecieCobranca;    // "codigo_especie_cobranca"
  Membro statusPedido;             // "status_pedido"
  Membro dataPedido;               // "data_pedido"
  Membro dataEntrega;              // "data_entrega"
  Membro dataEmbarqueCarga;        // "data_embarque_carga"
  Membro codCategoria;             // "cod_categoria"
  Membro valorTotal;               // "valor_total"
  Membro observacaoCarga;          // "observacao_carga"
  Membro observacaoNf;             // "observacao_nf"
  Membro codPedidoCliente;         // "cod_pedido_cliente"
  Membro codClienteContaOrdem;     // "cod_cliente_conta_ordem"
  Membro seqTabPreco;              // "seqTabPreco"
  Membro codEnderecoEntrega;       // "cod_endereco_entrega"
  Membro idFormaPagamentoBramont;  // "id_forma_pagamento_bramont"
  Membro origem;                   // "origem"

  // "itens" is an array; absent, null or anything else gives no element.
  bool listaItens = false;
  // The array has no element at all (which is refused: no items given).
  bool listaVazia = false;
  // Its object elements, in array order; any other element is skipped.
  std::vector<ItemPedido> itens;
};

}  // namespace trelvo::integration
