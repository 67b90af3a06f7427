// The item stage: the request's items become item rows, the running value
// is assessed against the customer's limits after each accepted item, and
// header and items are written inside the first transaction.

#include <stdexcept>
#include <string>

#include "common/log_sink.h"
#include "common/regional.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pedido_statements.h"
#include "integration/pre_cadastro_sub_records.h"
#include "integration/request_members.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqItemPedido = "velmora_ven.sq_item_pedido";
constexpr const char* kSemItens = "Não foram informados itens";
constexpr const char* kSemCotas =
    "Nenhum dos itens informados possuem cotas disponível para concluir o pedido.";

// Amounts and quantities stay exact from the request's text on.
common::Decimal numero(std::string_view texto) {
  return common::Decimal::parse(texto, common::regional());
}

std::string texto(const common::Decimal& valor) {
  return valor.toString(common::regional());
}

}  // namespace

void PedidoIntake::inserirItens() {
  tbPedidoItem_.bind(kSequencialPedidoItemParam, seqPedido_, db::FieldCategory::Integer);
  tbPedidoItem_.reopen();
  numItem_ = 0;
  qtdTotalItemOriginal_ = {};
  qtdTotalItem_ = {};
  valorTotalItem_ = {};

  const auto itens = pedido_.find("itens");
  if (itens != pedido_.end() && itens->is_array()) {
    if (itens->empty()) throw std::runtime_error(kSemItens);
    for (const rest::Json& item : *itens) {
      checarErros();
      if (!item.is_object()) continue;
      ++numItem_;
      const common::Decimal qtdItemReal = numero(memberText(item, "qtd_item"));
      qtdTotalItemOriginal_ = qtdTotalItemOriginal_ + qtdItemReal;
      if (qtdItemReal <= common::Decimal{}) {
        --numItem_;
        continue;
      }
      qtdTotalItem_ = qtdTotalItem_ + qtdItemReal;
      valorTotalItem_ = valorTotalItem_ + valorDoItem(item, qtdItemReal);
      // Card orders are never assessed.
      if (tipoEspecie_ != "CT") avaliarCredito();
      inserirItem(item, qtdItemReal);
    }
  }
  if (numItem_ == 0) throw std::runtime_error(kSemCotas);
  aplicarPedido();
}

common::Decimal PedidoIntake::valorDoItem(const rest::Json& item,
                                          const common::Decimal& quantidade) {
  const common::Decimal preco = numero(textoMonetario(memberText(item, "valor_unitario")));
  if (memberText(item, "unidade_venda") != "U") return preco * quantidade;
  db::Query& peso = sets_.Q_PesoLiquidoProduto;
  peso.bind(kCodigoMaterialParam, memberText(item, "cod_produto"), db::FieldCategory::Text);
  peso.reopen();
  // No row, or no weight recorded, weighs nothing.
  const common::Decimal pesoLiquido =
      peso.isEmpty() ? common::Decimal{} : peso.field(0).asDecimal();
  return preco * pesoLiquido * quantidade;
}

void PedidoIntake::avaliarCredito() {
  db::WorkingSet& cabecalho = tbPedido_;
  cabecalho.first();
  const bool temLimite = module_.possuiLimiteDeCredito(
      valorTotalItem_, cabecalho.fieldByName("codigo_cliente").asText(),
      cabecalho.fieldByName("sequencial_categoria_pedido").asText(),
      cabecalho.fieldByName("sequencial_pedido").asText(),
      cabecalho.fieldByName("data_emissao").asDateTime());
  if (!temLimite) {
    throw std::runtime_error("Ultrapassou o limite de crédito " + texto(valorTotalItem_));
  }
}

void PedidoIntake::inserirItem(const rest::Json& item, const common::Decimal& quantidade) {
  ModuleWorkingSet& tb = tbPedidoItem_;
  tb.append();
  tb.fieldByName("sequencial_pedido").setInt64(seqPedido_);
  const std::int64_t seqItemPedido = novoId(module_, kSqItemPedido);
  tb.fieldByName("sequencial_item_pedido").setInt64(seqItemPedido);
  tb.fieldByName("sequencial_produto")
      .setInt64(module_.SeqProduto(memberText(item, "cod_produto")));
  tb.fieldByName("quantidade_original").setText(memberText(item, "qtd_item"));
  tb.fieldByName("quantidade").setText(texto(quantidade));
  log("Insert Item Pedido: " + std::to_string(seqItemPedido));
  if (const std::string unidade = memberText(item, "unidade_venda"); !unidade.empty()) {
    tb.fieldByName("TIPO_UNIDADE_MEDIDA").setText(unidade);
  }
  const std::string preco = textoMonetario(memberText(item, "valor_unitario"));
  tb.fieldByName("VALOR_UNITARIO").setText(preco);
  // Without the net weight, also for items sold by the unit.
  tb.fieldByName("total_item").setText(texto(numero(preco) * quantidade));
  if (const std::string numItem = memberText(item, "num_item_cliente"); !numItem.empty()) {
    tb.fieldByName("CODIGO_ITEM_PEDIDO_CLIENTE").setInt64(common::regional().toInt64(numItem));
  }
  tb.fieldByName("MODO_EMBARQUE").setText("L");
  tb.fieldByName("PERMITE_CARREGAR_PRODUCAO_DIA").setText("1");
  tb.post();
}

void PedidoIntake::aplicarPedido() {
  tbPedido_.applyUpdates();
  tbPedido_.commitUpdates();
  tbPedidoItem_.applyUpdates();
  tbPedidoItem_.commitUpdates();
  checarErros();
  // A dropped negative quantity makes the request's value wrong: the
  // accepted items' value replaces it.
  if (qtdTotalItem_ != qtdTotalItemOriginal_) {
    tbPedido_.first();
    tbPedido_.edit();
    tbPedido_.fieldByName("VALOR").setText(texto(valorTotalItem_));
    tbPedido_.post();
    tbPedido_.applyUpdates();
  }
}

}  // namespace trelvo::integration
