// The new order's header row, its columns set in the order of the header
// table.

#include <string>

#include "common/log_sink.h"
#include "common/regional.h"
#include "common/text.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pre_cadastro_sub_records.h"
#include "integration/request_members.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqPedido = "velmora_ven.sq_pedido";

// "C" for 0, "F" for 1, any other number as it is.
std::string tipoFrete(double vTipoFrete) {
  if (vTipoFrete == 0) return "C";
  if (vTipoFrete == 1) return "F";
  return common::regional().floatToText(vTipoFrete);
}

}  // namespace

void PedidoIntake::inserirCabecalho() {
  ModuleWorkingSet& tb = tbPedido_;
  auto set = [&tb](const char* column, std::string_view text) {
    tb.fieldByName(column).setText(text);
  };
  tb.append();
  seqPedido_ = novoId(module_, kSqPedido);
  tb.fieldByName("SEQUENCIAL_PEDIDO").setInt64(seqPedido_);
  set("CODIGO_EMPRESA", campo("cod_planta"));
  tb.fieldByName("NUMERO_PEDIDO").setInt64(seqPedido_);
  set("SITUACAO", campo("status_pedido"));
  set("ID_INTEGRACAO", campo("id_pedido_trelvo"));
  set("CODIGO_CLIENTE", campo("cod_pdv"));
  set("CODIGO_REPRESENTANTE", campo("cod_agente"));
  const std::string dataPedido = campo("data_pedido");
  set("DATA_EMISSAO", dataPedido);
  log("Insert Pedido: " + std::to_string(seqPedido_));
  if (const std::string entrega = campo("data_entrega"); !entrega.empty()) {
    set("DATA_ENTREGA", entrega);
  }
  if (const std::string embarque = campo("data_embarque_carga"); !embarque.empty()) {
    set("DATA_EMBARQUE", embarque);
  }
  set("TIPO_FRETE", tipoFrete(vTipoFrete_));
  set("SEQUENCIAL_CATEGORIA_PEDIDO", campo("cod_categoria"));
  set("VALOR", textoMonetario(campo("valor_total")));
  set("OBSERVACAO", campo("observacao_carga"));
  set("OBSERVACAO_CORPO_NOTA", campo("observacao_nf"));
  colunaRemessa(tb);
  set("DATA_CHEGADA", dataPedido);
  set("SEQUENCIAL_TABELA_PRECO", campo("seqTabPreco"));
  tb.fieldByName("SEQUENCIAL_REGIAO_VENDA").setInt64(module_.regiaoVenda(campo("cod_pdv")));
  set("FORMA_PEDIDO", "V");
  set("SITUACAO_SINTEGRA", "H");
  set("MERCADO", "I");
  tb.fieldByName("FECHADO").setInt64(0);
  tb.fieldByName("CONDICAO_DESCONTO_ACRESCER").setInt64(0);
  set("USUARIO_DIGITACAO", sets_.tbUser.field(0).asText());
  set("ID_ESPECIE_COBRANCA", campo("codigo_especie_cobranca"));
  if (const std::string local = campo("cod_endereco_entrega"); !local.empty()) {
    const auto seqLocal = module_.localEntrega(tb.fieldByName("CODIGO_CLIENTE").asText(), local);
    if (seqLocal) tb.fieldByName("SEQUENCIAL_LOCAL_ENTREGA").setInt64(*seqLocal);
  }
  const std::string condicao = campo("id_forma_pagamento_bramont");
  module_.verificaCondicao999(condicao);
  tb.fieldByName("SEQUENCIAL_CONDICAO_PAGAMENTO").setInt64(module_.SeqCondicaoPagamento(condicao));
  set("ORIGEM_APLICATIVO", common::toUpperAscii(campo("origem")));
  tb.post();
  log("Post Pedido: " + std::to_string(seqPedido_));
}

// "PEDIDO_CLIENTE" when the customer's order number is given; otherwise the
// ship-to customer, linked to the agent first when it is not yet.
void PedidoIntake::colunaRemessa(db::WorkingSet& cabecalho) {
  if (const std::string pedidoCliente = campo("cod_pedido_cliente"); !pedidoCliente.empty()) {
    cabecalho.fieldByName("PEDIDO_CLIENTE").setText(pedidoCliente);
    return;
  }
  const std::string remessa = campo("cod_cliente_conta_ordem");
  if (remessa.empty()) return;
  vincularRemessa(remessa);
  cabecalho.fieldByName("CODIGO_CLIENTE_REMESSA").setText(remessa);
}

}  // namespace trelvo::integration
