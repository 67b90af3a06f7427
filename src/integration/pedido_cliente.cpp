// The order intake up to the header: the customer, the sales parameters,
// a repeated order, the billing type and the customer's side records.

#include <stdexcept>
#include <string>

#include "common/regional.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pedido_statements.h"
#include "integration/pre_cadastro_statements.h"
#include "integration/request_members.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqEspecieCobrancaCliente = "velmora_fin.SQ_ESPECIE_COBRANCA_CLIENTE";
constexpr const char* kSqClienteRepresentante = "velmora_fin.sq_cliente_representante";

// The order's customer (for its billing type row and its limit type) and
// the order's billing type.
void abrirClienteEEspecie(ChamadaPedido& c, const std::string& codigoCliente) {
  // Must run before especieCobrancaCliente, which takes the customer's code from c.cliente, and
  // before the credit assessment, which takes its limit type.
  c.cliente = c.consultas.cliente(codigoCliente);
  db::Query& especie = c.sets.tbEspecieCobranca;
  // The billing type comes from the request on a repeated order too, while the customer then comes
  // from the stored header.
  especie.bind(kIdEspecieCobrancaParam, c.pedido.codigoEspecieCobranca.texto(),
               db::FieldCategory::Text);
  especie.reopen();
}

// Reached when the posted order already has items: stamps the header with the server's date,
// commits that, and refuses the post. The commit has to come before the throw, because
// postPedido's failure handler rolls back whatever transaction is still open.
[[noreturn]] void repeticaoComItens(ChamadaPedido& c) {
  log("Update caso Item Pedido not isEmpty");
  c.tbPedido.edit();
  c.tbPedido.fieldByName("DATA_ALTERACAO").setDateTime(c.module.dateServer());
  c.tbPedido.post();
  c.tbPedido.applyUpdates();
  c.tbPedido.commitUpdates();
  // The change is kept; the refusal that follows rolls back nothing.
  c.commitTransacao();
  // Still positioned on the row detectarRepeticao found, so nothing may reopen or move this query
  // before the message is built.
  db::Query& integracao = c.sets.tbPedidoIntegracao;
  throw std::runtime_error(
      "Atenção! Pedido já inserido no Dravona em " +
      integracao.fieldByName("data_criacao").asText() +
      " sequencial pedido Dravona: " + integracao.fieldByName("sequencial_pedido").asText());
}

}  // namespace

// Ties each dataset to its statement on the call's connection; the steps bind and open them later.
// Those that insert rows also name their table and key column. The order's customer and the
// ship-to customer share one statement but have separate sets, so adding the second link does not
// disturb the first.
PedidoSets::PedidoSets(db::Connection& conexao)
    : Q_VerificaClienteInativo(conexao, kVerificaClienteInativo),
      tbParametrosVendas(conexao, kTbParametrosVendas),
      tbPedidoIntegracao(conexao, kTbPedidoIntegracao),
      tbEspecieCobranca(conexao, kTbEspecieCobranca),
      tbEspecieCobrancaCliente(conexao, kTbEspecieCobrancaCliente, kTableEspecieCobrancaCliente,
                               {"ID_ESPECIE_COBRANCA_CLIENTE"}),
      Q_ConsultaCliente(conexao, kConsultaCliente),
      tbClienteRepre(conexao, kTbClienteRepre, kTableClienteRepre, {"ID_CLIENTE_REPRESENTANTE"}),
      tbClienteRemessa(conexao, kTbClienteRepre, kTableClienteRepre, {"ID_CLIENTE_REPRESENTANTE"}),
      tbUser(conexao, kTbUser),
      Q_PesoLiquidoProduto(conexao, kPesoLiquidoProduto) {}

// Keeps references to the module and the request, so both must outlive the call object. The
// datasets, lookups and credit assessment take the module's connection at once, which is why
// executar runs inside the CallScope.
ChamadaPedido::ChamadaPedido(TTIntegracao& modulo, const PedidoRequest& request,
                             std::function<void()> commit)
    : module(modulo),
      pedido(request),
      commitTransacao(std::move(commit)),
      sets(modulo.conexao()),
      consultas(modulo.conexao()),
      credito(modulo.conexao()),
      tbPedido(modulo.tbPedido()),
      tbPedidoItem(modulo.tbPedidoItem()) {
  // The module's working sets of an earlier call hold nothing of this one.
  tbPedido.close();
  tbPedidoItem.close();
}

// Forwards to the overload for the module, whose error list executar empties at the start of the
// call.
void checarErros(ChamadaPedido& c) {
  checarErros(c.module);
}

// Only opens the query; checarClienteInativo judges the row after the sales parameters are read.
// When both steps would fail, the freight parameter is therefore the reason reported.
void verificarCliente(ChamadaPedido& c) {
  const std::string& codPdv = c.pedido.codPdv.texto();
  log("Verificando Cliente Inativo(cod_pdv): " + codPdv);
  db::Query& q = c.sets.Q_VerificaClienteInativo;
  q.bind(kCodigoClienteParam, codPdv, db::FieldCategory::Text);
  q.reopen();
}

void lerParametrosVendas(ChamadaPedido& c) {
  const std::string& codPlanta = c.pedido.codPlanta.texto();
  log("Verificando Parametros Venda(cod_planta): " + codPlanta);
  db::Query& tb = c.sets.tbParametrosVendas;
  tb.bind(kCodigoEmpresaParam, codPlanta, db::FieldCategory::Text);
  tb.reopen();
  // No row reads as an empty text, which does not convert either.
  const std::string frete = tb.isEmpty() ? std::string() : tb.fieldByName("FRETE_PADRAO").asText();
  // A company without sales parameters thus fails the order here, before anything is written. The
  // number is kept as vTipoFrete and becomes TIPO_FRETE in the header.
  c.vTipoFrete = common::regional().toFloat(frete);
  log("Tipo Frete: " + common::regional().floatToText(c.vTipoFrete));
}

// A customer for whom the query finds no row passes this step; it refuses just those whose status
// reads as inactive.
void checarClienteInativo(ChamadaPedido& c) {
  db::Query& q = c.sets.Q_VerificaClienteInativo;
  if (!q.isEmpty() && clienteInativo(q.fieldByName("status").asText())) {
    throw std::runtime_error("Não é possível criar o pedido, o cliente " + c.pedido.codPdv.texto() +
                             " encontra-se inativo.");
  }
}

// Sorts the post into three cases. An unknown identifier leaves tbPedido empty, so primeiraFase
// inserts a header. A stored header without items is taken up again and gets the request's items.
// A stored order with items is refused.
void detectarRepeticao(ChamadaPedido& c) {
  const std::string& id = c.pedido.idPedidoTrelvo.texto();
  // Oracle stores an empty text as NULL, which the look-up below never
  // matches: every retry of such an order would be stored once more.
  if (id.empty()) throw std::runtime_error("O campo \"id_pedido_trelvo\" não foi informado!");
  db::Query& integracao = c.sets.tbPedidoIntegracao;
  integracao.bind(kIdIntegracaoParam, id, db::FieldCategory::Text);
  integracao.reopen();
  integracao.first();
  if (integracao.isEmpty()) {
    log("Insert Pedido");
    // The -1 opens the set with its columns but without a row, and that emptiness is what makes
    // primeiraFase call inserirCabecalho.
    c.tbPedido.bind(kSequencialPedidoParam, std::int64_t{-1}, db::FieldCategory::Integer);
    c.tbPedido.reopen();
    abrirClienteEEspecie(c, c.pedido.codPdv.texto());
    return;
  }
  const std::int64_t stored = integracao.fieldByName("sequencial_pedido").asInt64();
  log("Update Pedido : " + std::to_string(stored));
  c.tbPedido.bind(kSequencialPedidoParam, stored, db::FieldCategory::Integer);
  c.tbPedido.reopen();
  c.tbPedidoItem.bind(kSequencialPedidoItemParam, stored, db::FieldCategory::Integer);
  c.tbPedidoItem.reopen();
  // Does not return when items exist, so the lines below deal with a stored header that has none.
  if (!c.tbPedidoItem.isEmpty()) repeticaoComItens(c);
  // Replaces the number inserirCabecalho would have drawn: items and payment link then attach to
  // the stored order.
  c.seqPedido = stored;
  // The stored header decides whose billing type row and limit type apply, even if the request now
  // names another customer; chavesDoPedido locks the stored customer for this reason.
  abrirClienteEEspecie(c, c.tbPedido.fieldByName("codigo_cliente").asText());
}

void validarEspecieCobranca(ChamadaPedido& c) {
  c.consultas.validaEspecieCobranca(c.pedido.codigoEspecieCobranca.texto());
  db::Query& especie = c.sets.tbEspecieCobranca;
  // Without a row both values stay empty strings, and the later steps decide on those.
  if (especie.isEmpty()) return;
  c.especie.tipo = especie.fieldByName("TIPO").asText();
  c.especie.permitePadrao = especie.fieldByName("PERMITE_PADRAO").asText();
}

void especieCobrancaCliente(ChamadaPedido& c) {
  const std::string& especie = c.pedido.codigoEspecieCobranca.texto();
  log("Verificando Especie de Cobrança: " + especie);
  db::WorkingSet& tb = c.sets.tbEspecieCobrancaCliente;
  tb.bind(kIdEspecieCobrancaParam, especie, db::FieldCategory::Text);
  tb.bind(kCodigoClienteParam, c.cliente.codigo, db::FieldCategory::Text);
  tb.reopen();
  // The customer already has this billing type; the existing row is left as it is, including its
  // padrao.
  if (!tb.isEmpty()) return;
  log("Insert Especie de Cobrança Cliente");
  tb.append();
  tb.fieldByName("id_especie_cobranca_cliente")
      .setInt64(novoId(c.module, kSqEspecieCobrancaCliente));
  tb.fieldByName("id_especie_cobranca").setText(especie);
  tb.fieldByName("codigo_cliente").setValue(c.cliente.codigo);
  // Derived from PERMITE_PADRAO, so validarEspecieCobranca must have run first.
  tb.fieldByName("padrao").setInt64(padraoEspecieCliente(c.especie.permitePadrao));
  tb.post();
  // A row that another order of this customer stored meanwhile (another
  // process) is refused by the database's key; the customer then has it.
  tb.applyUpdates();
  checarErros(c);
}

// The agent is the request's; the customer is a parameter because the order's customer and the
// ship-to customer are both checked. Each call reopens the shared query and discards the previous
// result.
bool vinculoAtivo(ChamadaPedido& c, const std::string& codigoCliente) {
  db::Query& consulta = c.sets.Q_ConsultaCliente;
  consulta.bind(kCodigoRepresentanteParam, c.pedido.codAgente.texto(), db::FieldCategory::Text);
  consulta.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  consulta.reopen();
  return !consulta.isEmpty();
}

// Does not look for an existing link itself: callers ask vinculoAtivo first. The set is bound to
// the same agent and customer and opened, since a row can be appended only to an open set.
void inserirVinculo(ChamadaPedido& c, db::WorkingSet& tb, const std::string& codigoCliente) {
  const std::string& agente = c.pedido.codAgente.texto();
  tb.bind(kCodigoRepresentanteParam, agente, db::FieldCategory::Text);
  tb.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  tb.reopen();
  tb.append();
  tb.fieldByName("id_cliente_representante").setInt64(novoId(c.module, kSqClienteRepresentante));
  tb.fieldByName("codigo_cliente").setText(codigoCliente);
  tb.fieldByName("codigo_representante").setText(agente);
  tb.post();
  // An active link that another order of this customer stored meanwhile
  // (another process) is refused by the database's unique index.
  tb.applyUpdates();
  // Clears the pending change of the set; the database transaction stays open, so a later failure
  // in the first phase still undoes the link.
  tb.commitUpdates();
}

// Uses the request's customer, also on a repeated order. The link is written ahead of the header
// but in the same transaction.
void clienteRepresentante(ChamadaPedido& c) {
  log("Consulta Cliente/Agente");
  const std::string& codPdv = c.pedido.codPdv.texto();
  if (vinculoAtivo(c, codPdv)) return;
  log("Insert Cliente Representante");
  inserirVinculo(c, c.sets.tbClienteRepre, codPdv);
  checarErros(c);
}

// inserirCabecalho takes the first field of this row as USUARIO_DIGITACAO, so the query must be
// open by then.
void abrirUsuario(ChamadaPedido& c) {
  c.sets.tbUser.open();
}

}  // namespace trelvo::integration
