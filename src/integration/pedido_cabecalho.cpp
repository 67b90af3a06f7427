// The new order's header row, its columns set in the order of the header
// table.

#include <string>

#include "common/text.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/request_members.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqPedido = "velmora_ven.sq_pedido";

// "PEDIDO_CLIENTE" when the customer's order number is given; otherwise the
// ship-to customer, linked to the agent first when it is not yet.
void colunaRemessa(ChamadaPedido& c) {
  db::WorkingSet& cabecalho = c.tbPedido;
  // The two columns exclude each other: with a customer order number given,
  // cod_cliente_conta_ordem is not even read, so a request that lacks it still passes.
  if (const std::string& pedidoCliente = c.pedido.codPedidoCliente.texto();
      !pedidoCliente.empty()) {
    cabecalho.fieldByName("PEDIDO_CLIENTE").setText(pedidoCliente);
    return;
  }
  const std::string& remessa = c.pedido.codClienteContaOrdem.texto();
  if (remessa.empty()) return;
  // chavesDoPedido locks this ship-to customer under the same condition, an empty
  // cod_pedido_cliente, so the check and the insert do not interleave with another order in this
  // process. Change one condition and the other must follow.
  if (!vinculoAtivo(c, remessa)) inserirVinculo(c, c.sets.tbClienteRemessa, remessa);
  cabecalho.fieldByName("CODIGO_CLIENTE_REMESSA").setText(remessa);
}

// The delivery place, the payment condition and the application.
void colunasDeEntrega(ChamadaPedido& c) {
  db::WorkingSet& tb = c.tbPedido;
  if (const std::string& local = c.pedido.codEnderecoEntrega.texto(); !local.empty()) {
    // The place is looked up for the customer already set in the row, so CODIGO_CLIENTE must be
    // filled before this runs. A code with no match leaves the column unset and does not stop the
    // order.
    const auto seqLocal =
        c.consultas.localEntrega(tb.fieldByName("CODIGO_CLIENTE").asText(), local);
    if (seqLocal) tb.fieldByName("SEQUENCIAL_LOCAL_ENTREGA").setInt64(*seqLocal);
  }
  const std::string& condicao = c.pedido.idFormaPagamentoBramont.texto();
  ConsultasPedido::verificaCondicao999(condicao);
  tb.fieldByName("SEQUENCIAL_CONDICAO_PAGAMENTO")
      .setInt64(c.consultas.SeqCondicaoPagamento(condicao));
  tb.fieldByName("ORIGEM_APLICATIVO").setText(common::toUpperAscii(c.pedido.origem.texto()));
}

}  // namespace

// Builds the row in the working set alone; aplicarPedido sends it to the database once the items
// are accepted. Until then cabecalhoAvaliado reads the posted row from here. Runs when
// detectarRepeticao left tbPedido without a row.
void inserirCabecalho(ChamadaPedido& c) {
  const PedidoRequest& p = c.pedido;
  ModuleWorkingSet& tb = c.tbPedido;
  auto set = [&tb](const char* column, std::string_view text) {
    tb.fieldByName(column).setText(text);
  };
  tb.append();
  // One sequence value serves as key and as order number. It stays in c.seqPedido because the item
  // rows and the payment link refer to the order by it.
  c.seqPedido = novoId(c.module, kSqPedido);
  tb.fieldByName("SEQUENCIAL_PEDIDO").setInt64(c.seqPedido);
  set("CODIGO_EMPRESA", p.codPlanta.texto());
  tb.fieldByName("NUMERO_PEDIDO").setInt64(c.seqPedido);
  set("SITUACAO", p.statusPedido.texto());
  set("ID_INTEGRACAO", p.idPedidoTrelvo.texto());
  set("CODIGO_CLIENTE", p.codPdv.texto());
  set("CODIGO_REPRESENTANTE", p.codAgente.texto());
  set("DATA_EMISSAO", p.dataPedido.texto());
  log("Insert Pedido: " + std::to_string(c.seqPedido));
  // An empty date leaves its column unset, but the member itself must be in the request.
  if (const std::string& entrega = p.dataEntrega.texto(); !entrega.empty()) {
    set("DATA_ENTREGA", entrega);
  }
  if (const std::string& embarque = p.dataEmbarqueCarga.texto(); !embarque.empty()) {
    set("DATA_EMBARQUE", embarque);
  }
  set("TIPO_FRETE", tipoFrete(c.vTipoFrete));
  set("SEQUENCIAL_CATEGORIA_PEDIDO", p.codCategoria.texto());
  set("VALOR", textoMonetario(p.valorTotal.texto()));
  set("OBSERVACAO", p.observacaoCarga.texto());
  set("OBSERVACAO_CORPO_NOTA", p.observacaoNf.texto());
  colunaRemessa(c);
  set("DATA_CHEGADA", p.dataPedido.texto());
  set("SEQUENCIAL_TABELA_PRECO", p.seqTabPreco.texto());
  // The customer the intake opened for the order: its limit type holds.
  tb.fieldByName("SEQUENCIAL_REGIAO_VENDA").setInt64(c.consultas.regiaoVenda(p.codPdv.texto()));
  set("FORMA_PEDIDO", "V");
  set("SITUACAO_SINTEGRA", "H");
  set("MERCADO", "I");
  // Stays 0 until fecharPedido sets it to 1 in the second transaction, so a failed payment link
  // leaves a stored order that is visibly open.
  tb.fieldByName("FECHADO").setInt64(0);
  tb.fieldByName("CONDICAO_DESCONTO_ACRESCER").setInt64(0);
  set("USUARIO_DIGITACAO", c.sets.tbUser.field(0).asText());
  set("ID_ESPECIE_COBRANCA", p.codigoEspecieCobranca.texto());
  colunasDeEntrega(c);
  tb.post();
  log("Post Pedido: " + std::to_string(c.seqPedido));
}

}  // namespace trelvo::integration
