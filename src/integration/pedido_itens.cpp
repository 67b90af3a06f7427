// The item stage: the request's items become item rows, the running value
// is assessed against the customer's limits after each accepted item, and
// header and items are written inside the first transaction.

#include <optional>
#include <stdexcept>
#include <string>

#include "common/regional.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pedido_statements.h"
#include "integration/request_members.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqItemPedido = "velmora_ven.sq_item_pedido";
// For an item list sent empty; kSemCotas answers when items were sent but the count ended with
// none to store.
constexpr const char* kSemItens = "Não foram informados itens";
constexpr const char* kSemCotas =
    "Nenhum dos itens informados possuem cotas disponível para concluir o pedido.";

// Amounts and quantities stay exact from the request's text on.
common::Decimal numero(std::string_view texto) {
  // Reads with the regional separators that texto writes with; the two must stay a pair, or a
  // value written to a column would not read back the same.
  return common::Decimal::parse(texto, common::regional());
}

std::string texto(const common::Decimal& valor) {
  return valor.toString(common::regional());
}

common::Decimal pesoLiquido(ChamadaPedido& c, const ItemPedido& item) {
  db::Query& peso = c.sets.Q_PesoLiquidoProduto;
  peso.bind(kCodigoMaterialParam, item.codProduto.texto(), db::FieldCategory::Text);
  peso.reopen();
  // No row, or no weight recorded, weighs nothing.
  return peso.isEmpty() ? common::Decimal{} : peso.field(0).asDecimal();
}

// What the accepted item adds to the running value.
common::Decimal valorAceito(ChamadaPedido& c, const ItemPedido& item,
                            const common::Decimal& quantidade) {
  const common::Decimal preco = numero(textoMonetario(item.valorUnitario.texto()));
  const std::string& unidade = item.unidadeVenda.texto();
  // The weight query runs just for items sold by the unit; for the others valorDoItem receives
  // zero.
  const common::Decimal peso =
      vendidoPorUnidade(unidade) ? pesoLiquido(c, item) : common::Decimal{};
  return valorDoItem(preco, quantidade, unidade, peso);
}

// The header's values the assessment binds: the same for every item.
struct CabecalhoAvaliado {
  PedidoCredito credito;
  std::string cliente;
  std::string categoria;
  std::string pedido;
  common::DateTime dataEmissao;
};

// Reads the posted row from the working set, so it works for a new header not yet in the database
// as well as for a stored one.
CabecalhoAvaliado cabecalhoAvaliado(ChamadaPedido& c) {
  db::WorkingSet& cabecalho = c.tbPedido;
  cabecalho.first();
  return CabecalhoAvaliado{pedidoCredito(cabecalho),
                           cabecalho.fieldByName("codigo_cliente").asText(),
                           cabecalho.fieldByName("sequencial_categoria_pedido").asText(),
                           cabecalho.fieldByName("sequencial_pedido").asText(),
                           cabecalho.fieldByName("data_emissao").asDateTime()};
}

// Assesses the running value, not the single item: accepted items worth 300 and 500 are checked as
// 300, then as 800. Passing the limit at the second one throws, and the whole order is rolled
// back.
void avaliarCredito(ChamadaPedido& c, const CabecalhoAvaliado& h) {
  const common::Decimal& valor = c.totais.valorTotalItem;
  if (!c.credito.possuiLimiteDeCredito(h.credito, c.cliente.tipoLimitePedido, valor, h.cliente,
                                       h.categoria, h.pedido, h.dataEmissao)) {
    throw std::runtime_error("Ultrapassou o limite de crédito " + texto(valor));
  }
}

// Adds the row to the working set; nothing reaches the database until aplicarPedido.
void inserirItem(ChamadaPedido& c, const ItemPedido& item, const common::Decimal& quantidade) {
  ModuleWorkingSet& tb = c.tbPedidoItem;
  tb.append();
  tb.fieldByName("sequencial_pedido").setInt64(c.seqPedido);
  const std::int64_t seqItemPedido = novoId(c.module, kSqItemPedido);
  tb.fieldByName("sequencial_item_pedido").setInt64(seqItemPedido);
  tb.fieldByName("sequencial_produto").setInt64(c.consultas.SeqProduto(item.codProduto.texto()));
  // Keeps the quantity as the request wrote it, while quantidade takes the parsed number written
  // back as text.
  tb.fieldByName("quantidade_original").setText(item.qtdItem.texto());
  tb.fieldByName("quantidade").setText(texto(quantidade));
  log("Insert Item Pedido: " + std::to_string(seqItemPedido));
  if (const std::string& unidade = item.unidadeVenda.texto(); !unidade.empty()) {
    tb.fieldByName("TIPO_UNIDADE_MEDIDA").setText(unidade);
  }
  // The same text feeds VALOR_UNITARIO and the product below, so the columns agree: a price of 10
  // and a quantity of 3 give a total_item of 30, whatever valorAceito added to the running value.
  const std::string preco = textoMonetario(item.valorUnitario.texto());
  tb.fieldByName("VALOR_UNITARIO").setText(preco);
  // Without the net weight, also for items sold by the unit.
  tb.fieldByName("total_item").setText(texto(numero(preco) * quantidade));
  if (const std::string& numItem = item.numItemCliente.texto(); !numItem.empty()) {
    tb.fieldByName("CODIGO_ITEM_PEDIDO_CLIENTE").setInt64(common::regional().toInt64(numItem));
  }
  tb.fieldByName("MODO_EMBARQUE").setText("L");
  tb.fieldByName("PERMITE_CARREGAR_PRODUCAO_DIA").setText("1");
  tb.post();
}

// The header goes first because the item rows refer to it by sequencial_pedido. commitUpdates
// clears each set's pending changes; the transaction itself is committed by executar.
void aplicarPedido(ChamadaPedido& c) {
  c.tbPedido.applyUpdates();
  c.tbPedido.commitUpdates();
  c.tbPedidoItem.applyUpdates();
  c.tbPedidoItem.commitUpdates();
  checarErros(c);
  // When the totals call for it, the value summed from the accepted items replaces the request's
  // valor_total in the header, as a second update after the first writes passed checarErros.
  if (c.totais.substituiValor()) {
    c.tbPedido.first();
    c.tbPedido.edit();
    c.tbPedido.fieldByName("VALOR").setText(texto(c.totais.valorTotalItem));
    c.tbPedido.post();
    c.tbPedido.applyUpdates();
  }
}

}  // namespace

// Opens the item set for c.seqPedido, which is either the new number or that of a stored header
// without items, then takes the items in request order. Rows are gathered first and written
// together at the end, so a refusal midway has stored no item.
void inserirItens(ChamadaPedido& c) {
  c.tbPedidoItem.bind(kSequencialPedidoItemParam, c.seqPedido, db::FieldCategory::Integer);
  c.tbPedidoItem.reopen();
  c.totais = {};
  if (c.pedido.listaVazia) throw std::runtime_error(kSemItens);
  // Card orders are never assessed.
  const bool avaliar = !pagoComCartao(c.especie.tipo);
  // Filled at the first accepted item and reused, since the header does not change during the
  // loop; card orders never read it.
  std::optional<CabecalhoAvaliado> cabecalho;
  for (const ItemPedido& item : c.pedido.itens) {
    checarErros(c);
    const common::Decimal qtdItemReal = numero(item.qtdItem.texto());
    // An item that contar turns down adds no value, is not assessed and gets no row, but the loop
    // goes on.
    if (!c.totais.contar(qtdItemReal)) continue;
    // Added before the assessment, so that the item itself counts towards the limit.
    c.totais.somarValor(valorAceito(c, item, qtdItemReal));
    if (avaliar) {
      if (!cabecalho) cabecalho = cabecalhoAvaliado(c);
      avaliarCredito(c, *cabecalho);
    }
    inserirItem(c, item, qtdItemReal);
  }
  // Can be judged only after the loop, and must come before aplicarPedido so that no header is
  // written without items.
  if (c.totais.semCotas()) throw std::runtime_error(kSemCotas);
  aplicarPedido(c);
}

}  // namespace trelvo::integration
