// The order intake up to the header: the customer, the sales parameters,
// a repeated order, the billing type and the customer's side records.

#include <stdexcept>
#include <string>

#include "common/log_sink.h"
#include "common/regional.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pedido_statements.h"
#include "integration/pre_cadastro_statements.h"
#include "integration/pre_cadastro_sub_records.h"
#include "integration/request_members.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqEspecieCobrancaCliente = "velmora_fin.SQ_ESPECIE_COBRANCA_CLIENTE";
constexpr const char* kSqClienteRepresentante = "velmora_fin.sq_cliente_representante";

}  // namespace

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

PedidoIntake::PedidoIntake(TTIntegracao& module, const rest::Json& pedido,
                           std::function<void()> commitTransacao)
    : module_(module),
      pedido_(pedido),
      commitTransacao_(std::move(commitTransacao)),
      sets_(module.conexao()),
      tbPedido_(module.tbPedido()),
      tbPedidoItem_(module.tbPedidoItem()) {
  // The module's working sets of an earlier call hold nothing of this one.
  tbPedido_.close();
  tbPedidoItem_.close();
}

void PedidoIntake::primeiraFase() {
  verificarCliente();
  lerParametrosVendas();
  checarClienteInativo();
  detectarRepeticao();
  validarEspecieCobranca();
  especieCobrancaCliente();
  clienteRepresentante();
  abrirUsuario();
  if (tbPedido_.isEmpty()) inserirCabecalho();
  checarErros();
  inserirItens();
}

void PedidoIntake::segundaFase() {
  cobrancaCartao();
  fecharPedido();
}

std::string PedidoIntake::campo(std::string_view key) const {
  return memberText(pedido_, key);
}

void PedidoIntake::checarErros() const {
  const std::vector<std::string>* erros = module_.erros();
  if (!erros || erros->empty()) return;
  std::string texto;
  for (const auto& e : *erros) texto += e + "\n";
  throw std::runtime_error(texto);
}

void PedidoIntake::verificarCliente() {
  const std::string codPdv = campo("cod_pdv");
  log("Verificando Cliente Inativo(cod_pdv): " + codPdv);
  db::Query& q = sets_.Q_VerificaClienteInativo;
  q.bind(kCodigoClienteParam, codPdv, db::FieldCategory::Text);
  q.reopen();
}

void PedidoIntake::lerParametrosVendas() {
  const std::string codPlanta = campo("cod_planta");
  log("Verificando Parametros Venda(cod_planta): " + codPlanta);
  db::Query& tb = sets_.tbParametrosVendas;
  tb.bind(kCodigoEmpresaParam, codPlanta, db::FieldCategory::Text);
  tb.reopen();
  // No row reads as an empty text, which does not convert either.
  const std::string frete = tb.isEmpty() ? std::string() : tb.fieldByName("FRETE_PADRAO").asText();
  vTipoFrete_ = common::regional().toFloat(frete);
  log("Tipo Frete: " + common::regional().floatToText(vTipoFrete_));
}

void PedidoIntake::checarClienteInativo() {
  db::Query& q = sets_.Q_VerificaClienteInativo;
  if (!q.isEmpty() && q.fieldByName("status").asText() == "INATIVO") {
    throw std::runtime_error("Não é possível criar o pedido, o cliente " + campo("cod_pdv") +
                             " encontra-se inativo.");
  }
}

void PedidoIntake::abrirClienteEEspecie(const std::string& codigoCliente) {
  db::Query& cliente = module_.tbCliente();
  cliente.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  cliente.reopen();
  db::Query& especie = sets_.tbEspecieCobranca;
  especie.bind(kIdEspecieCobrancaParam, campo("codigo_especie_cobranca"), db::FieldCategory::Text);
  especie.reopen();
}

void PedidoIntake::detectarRepeticao() {
  const std::string id = campo("id_pedido_trelvo");
  // Oracle stores an empty text as NULL, which the look-up below never
  // matches: every retry of such an order would be stored once more.
  if (id.empty()) throw std::runtime_error("O campo \"id_pedido_trelvo\" não foi informado!");
  db::Query& integracao = sets_.tbPedidoIntegracao;
  integracao.bind(kIdIntegracaoParam, id, db::FieldCategory::Text);
  integracao.reopen();
  integracao.first();
  if (integracao.isEmpty()) {
    log("Insert Pedido");
    pedidoNovo_ = true;
    tbPedido_.bind(kSequencialPedidoParam, std::int64_t{-1}, db::FieldCategory::Integer);
    tbPedido_.reopen();
    abrirClienteEEspecie(campo("cod_pdv"));
    return;
  }
  const std::int64_t stored = integracao.fieldByName("sequencial_pedido").asInt64();
  log("Update Pedido : " + std::to_string(stored));
  tbPedido_.bind(kSequencialPedidoParam, stored, db::FieldCategory::Integer);
  tbPedido_.reopen();
  tbPedidoItem_.bind(kSequencialPedidoItemParam, stored, db::FieldCategory::Integer);
  tbPedidoItem_.reopen();
  if (!tbPedidoItem_.isEmpty()) repeticaoComItens();
  seqPedido_ = stored;
  abrirClienteEEspecie(tbPedido_.fieldByName("codigo_cliente").asText());
}

void PedidoIntake::repeticaoComItens() {
  log("Update caso Item Pedido not isEmpty");
  tbPedido_.edit();
  tbPedido_.fieldByName("DATA_ALTERACAO").setDateTime(module_.dateServer());
  tbPedido_.post();
  tbPedido_.applyUpdates();
  tbPedido_.commitUpdates();
  // The change is kept; the refusal that follows rolls back nothing.
  commitTransacao_();
  db::Query& integracao = sets_.tbPedidoIntegracao;
  throw std::runtime_error(
      "Atenção! Pedido já inserido no Dravona em " +
      integracao.fieldByName("data_criacao").asText() +
      " sequencial pedido Dravona: " + integracao.fieldByName("sequencial_pedido").asText());
}

void PedidoIntake::validarEspecieCobranca() {
  module_.validaEspecieCobranca(campo("codigo_especie_cobranca"));
  db::Query& especie = sets_.tbEspecieCobranca;
  tipoEspecie_ = especie.isEmpty() ? std::string() : especie.fieldByName("TIPO").asText();
}

void PedidoIntake::especieCobrancaCliente() {
  const std::string especie = campo("codigo_especie_cobranca");
  log("Verificando Especie de Cobrança: " + especie);
  const db::Value cliente = module_.tbCliente().param(kCodigoClienteParam);
  db::WorkingSet& tb = sets_.tbEspecieCobrancaCliente;
  tb.bind(kIdEspecieCobrancaParam, especie, db::FieldCategory::Text);
  tb.bind(kCodigoClienteParam, cliente, db::FieldCategory::Text);
  tb.reopen();
  if (!tb.isEmpty()) return;
  log("Insert Especie de Cobrança Cliente");
  db::Query& tipo = sets_.tbEspecieCobranca;
  const std::string padrao =
      tipo.isEmpty() ? std::string() : tipo.fieldByName("PERMITE_PADRAO").asText();
  tb.append();
  tb.fieldByName("id_especie_cobranca_cliente")
      .setInt64(novoId(module_, kSqEspecieCobrancaCliente));
  tb.fieldByName("id_especie_cobranca").setText(especie);
  tb.fieldByName("codigo_cliente").setValue(cliente);
  tb.fieldByName("padrao").setInt64(padrao.empty() ? 0 : common::regional().toInt64(padrao));
  tb.post();
  // A row that another order of this customer stored meanwhile (another
  // process) is refused by the database's key; the customer then has it.
  tb.applyUpdates();
  checarErros();
}

bool PedidoIntake::vinculoAtivo(const std::string& codigoCliente) {
  db::Query& consulta = sets_.Q_ConsultaCliente;
  consulta.bind(kCodigoRepresentanteParam, campo("cod_agente"), db::FieldCategory::Text);
  consulta.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  consulta.reopen();
  return !consulta.isEmpty();
}

void PedidoIntake::inserirVinculo(db::WorkingSet& tb, const std::string& codigoCliente) {
  const std::string agente = campo("cod_agente");
  tb.bind(kCodigoRepresentanteParam, agente, db::FieldCategory::Text);
  tb.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  tb.reopen();
  tb.append();
  tb.fieldByName("id_cliente_representante").setInt64(novoId(module_, kSqClienteRepresentante));
  tb.fieldByName("codigo_cliente").setText(codigoCliente);
  tb.fieldByName("codigo_representante").setText(agente);
  tb.post();
  // An active link that another order of this customer stored meanwhile
  // (another process) is refused by the database's unique index.
  tb.applyUpdates();
  tb.commitUpdates();
}

void PedidoIntake::clienteRepresentante() {
  log("Consulta Cliente/Agente");
  const std::string codPdv = campo("cod_pdv");
  if (vinculoAtivo(codPdv)) return;
  log("Insert Cliente Representante");
  inserirVinculo(sets_.tbClienteRepre, codPdv);
  checarErros();
}

void PedidoIntake::vincularRemessa(const std::string& codigoRemessa) {
  if (!vinculoAtivo(codigoRemessa)) inserirVinculo(sets_.tbClienteRemessa, codigoRemessa);
}

void PedidoIntake::abrirUsuario() {
  sets_.tbUser.open();
}

}  // namespace trelvo::integration
