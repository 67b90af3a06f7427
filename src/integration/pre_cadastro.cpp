/*
 * Runs one pre-registration call from the decoded request to the JSON answer, inside one
 * transaction. Clients are handled in turn: company parameters, the automatic flow's checks, the
 * postal code, the main row and its sub-records. The main rows gather in a working set shared
 * through ChamadaPreCadastro, and the sets are applied together after the last client. The
 * parameters, ultimoFluxo and ultimoId are replaced by each client, so what follows the loop sees
 * the last one. A refusal is thrown from any depth, and postPreCadastro turns it into a rollback
 * and a failure answer.
 */
#include "integration/pre_cadastro.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/log_document.h"
#include "common/log_sink.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/query.h"
#include "integration/intake_outcome.h"
#include "integration/monitoragem.h"
#include "integration/pre_cadastro_rules.h"
#include "integration/pre_cadastro_statements.h"
#include "integration/pre_cadastro_sub_records.h"
#include "integration/request_members.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqPreCadastro = "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO";
constexpr int kTabelaPreco = 18;

constexpr const char* kSemAgente =
    "Código do Agente não preenchido no json e sem parametrização default! ";
constexpr const char* kSemClients = "O json não possui a lista \"clients\"!";
constexpr const char* kSemCliente = "A lista \"clients\" do json não possui nenhum cliente!";

// A refusal of the intake: its text is the answer's reason.
[[noreturn]] void recusar(const char* message) {
  throw std::runtime_error(message);
}

void lerEmpresaEParametros(ChamadaPreCadastro& c) {
  db::Connection& conexao = c.module.conexao();
  db::Query empresaTrelvo(conexao, kEmpresaTrelvo);
  empresaTrelvo.open();
  // Without a company row the call goes on with company 0, which is set and looked up like any
  // other.
  const std::int64_t empresa = empresaTrelvo.isEmpty() ? 0 : empresaTrelvo.field(0).asInt64();

  db::Query setEmpresa(conexao, kSetEmpresa);
  setEmpresa.bind(kEmpresaParam, empresa, db::FieldCategory::Integer);
  setEmpresa.execute();

  db::Query& tb = c.sets.tbParametrosVendas;
  // The set is shared by the clients of the call, so it is closed before it is bound and opened
  // again for this one.
  tb.close();
  tb.bind(kCodigoEmpresaParam, empresa, db::FieldCategory::Integer);
  tb.open();
  ParametrosVendas& p = c.parametros;
  // Cleared ahead of the empty test: a company without a row must leave encontrado false, not the
  // values read for the previous client.
  p = {};
  if (tb.isEmpty()) return;
  tb.first();
  p.encontrado = true;
  p.obrigaEmail = tb.fieldByName("OBRIGA_EMAIL_PRECADASTRO").asInt64();
  p.obrigInfAdic = tb.fieldByName("OBRIG_INF_ADIC_PRE_CADASTRO").asInt64();
  p.agentePadrao = tb.fieldByName("CODIGO_REPRESENTANTE").asInt64();
  // padroes follows the order of kPadroesComerciais, and colunasDoFluxo writes the values back by
  // the same index and column name.
  for (std::size_t i = 0; i < kPadroesComerciais.size(); ++i) {
    p.padroes[i] = tb.fieldByName(kPadroesComerciais[i]).asInt64();
  }
}

void checarFluxoAutomatico(const ChamadaPreCadastro& c, const ClientePreCadastro& cliente) {
  log("Fluxo Automatico...");
  if (const char* recusa = recusaFluxoAutomatico(c.parametros, cliente.emailFaturamento)) {
    recusar(recusa);
  }
}

void abrirWorkingSets(ChamadaPreCadastro& c) {
  c.sets.tbUser.open();
  // Opened for the first client only. Later clients append to the same open set, which keeps the
  // earlier rows until aplicar sends them.
  if (!c.tbPreCadastro.isOpen()) {
    c.tbPreCadastro.bind(kIdClienteTrelvoParam, std::string(), db::FieldCategory::Text);
    c.tbPreCadastro.open();
  }
  for (db::WorkingSet* tb : {&c.sets.tbEmail, &c.sets.tbArquivos}) {
    if (tb->isOpen()) continue;
    // Bound to a constant because the client's own id does not exist yet: inserirPreCadastro draws
    // it later.
    tb->bind(kIdEntidadePreCadastroParam, std::int64_t{0}, db::FieldCategory::Integer);
    tb->open();
  }
}

// The columns taken from the client object, in the order of the column table.
void colunasDoCliente(ChamadaPreCadastro& c, const ClientePreCadastro& k, const std::string& cep) {
  db::WorkingSet& tb = c.tbPreCadastro;
  auto set = [&tb](const char* column, std::string_view text) {
    tb.fieldByName(column).setText(text);
  };
  set("id_cliente_trelvo", k.idClienteTrelvo.texto());
  set("razao_social", k.razaoSocial.texto());
  set("fantasia", k.nomeFantasia.texto());
  set("rg_inscricao", k.inscricaoEstadual.texto());
  set("inscricao_municipal", k.inscricaoMunicipal.texto());
  set("tipo_entidade", k.tipoPessoa.texto());
  set("cpf_cnpj", common::so_numeros(k.cnpjCpf.texto()));
  set("fone", k.numeroTelefone.texto());
  set("celular", k.numeroCelular.texto());
  set("contato", k.nomeContato.texto());
  // An empty date leaves the column unset, since there is no date to convert. The key is still
  // needed, as its text is read for the test.
  if (const std::string& nascimento = k.dataNascimentoContato.texto(); !nascimento.empty()) {
    set("data_nascimento", nascimento);
  }
  set("e_mail", k.emailComercial.texto());
  set("endereco", k.logradouro.texto());
  set("endereco_numero", k.numeroLogradouro.texto());
  set("endereco_bairro", k.bairro.texto());
  set("cidade", k.cidade.texto());
  set("uf", k.estado.texto());
  set("cep", cep);
  set("endereco_complemento", k.complemento.texto());
  set("sugestao_limite_credito", textoMonetario(k.sugestaoLimiteCredito.texto()));
  set("situacao", "P");
  set("resultado", "A");
  set("observacao", k.observacao.texto());
  tb.fieldByName("simples_nacional").setInt64(simplesNacional(k.optSimpNac.texto()));
  // Both texts are read before the rule runs, so the registration must be present even when
  // "nao_contribuinte" is "Y".
  tb.fieldByName("nao_contribuinte_icms")
      .setInt64(naoContribuinteIcms(k.naoContribuinte.texto(), k.inscricaoEstadual.texto()));
  if (const std::string& origem = k.origem.texto(); !origem.empty()) {
    set("origem", common::toUpperAscii(origem));
  }
}

// The agent, the flow with its commercial defaults, and the customer type.
void colunasDoFluxo(ChamadaPreCadastro& c, const ClientePreCadastro& k, Fluxo fluxo) {
  db::WorkingSet& tb = c.tbPreCadastro;
  // The request's code wins over the company default. With neither, the whole call is refused, not
  // just this client.
  const auto agente = agenteDoCadastro(k.codigoAgente.texto(), c.parametros.agentePadrao);
  if (!agente) recusar(kSemAgente);
  tb.fieldByName("codigo_representante").setText(agente->codigo);

  // The column gets the canonical word, so "manual" is stored as "MANUAL". A text that is neither
  // flow leaves the column unset and does not refuse the client.
  if (!k.fluxoCadastro.texto().empty()) {
    log("Fluxo Manual...");
    if (fluxo != Fluxo::None) tb.fieldByName("fluxo_cadastro").setText(fluxoText(fluxo));
    // An automatic row is stored as already analysed, by the call's user at the server's time,
    // with the company's commercial defaults in place of an analyst's choices.
    if (fluxo == Fluxo::Automatico) {
      tb.fieldByName("usuario_analise").setText(c.sets.usuario());
      tb.fieldByName("data_analise").setDateTime(c.module.dateServer());
      for (std::size_t i = 0; i < kPadroesComerciais.size(); ++i) {
        tb.fieldByName(kPadroesComerciais[i]).setInt64(c.parametros.padroes[i]);
      }
    }
  }

  // Must stay after the defaults: SEQUENCIAL_TIPO_CLIENTE is one of them, and a type found by the
  // client's commercial activity replaces it. When nothing is found, an automatic row keeps the
  // default and any other row has no type.
  db::Query tipoCliente(c.module.conexao(), kTipoCliente);
  tipoCliente.bind(kCodigoTipoClienteParam, k.atividadeComercial.texto(), db::FieldCategory::Text);
  tipoCliente.open();
  if (!tipoCliente.isEmpty()) {
    tb.fieldByName("sequencial_tipo_cliente").setInt64(tipoCliente.field(0).asInt64());
  }
}

std::int64_t inserirPreCadastro(ChamadaPreCadastro& c, const ClientePreCadastro& k,
                                const std::string& cep, Fluxo fluxo) {
  log("Insert Pre-Cadastro...");
  db::WorkingSet& tb = c.tbPreCadastro;
  tb.append();
  // Drawn from the sequence here, not by the database on insert, because the sub-records need the
  // id while the row is still pending.
  const std::int64_t id = novoId(c.module, kSqPreCadastro);
  tb.fieldByName("id_entidade_pre_cadastro").setInt64(id);
  colunasDoCliente(c, k, cep);
  colunasDoFluxo(c, k, fluxo);
  tb.fieldByName("data_cadastro").setDateTime(c.module.dateServer());
  tb.fieldByName("sequencial_tabela_preco").setInt64(kTabelaPreco);
  tb.fieldByName("usuario_criacao").setText(c.sets.usuario());
  tb.post();
  return id;
}

void processarCliente(ChamadaPreCadastro& c, const ClientePreCadastro& cliente) {
  lerEmpresaEParametros(c);
  const std::string& fluxoCadastro = cliente.fluxoCadastro.texto();
  const Fluxo fluxo = fluxoOf(fluxoCadastro);
  // Checked before the postal code is registered and the row is appended, so a refused client
  // stops the call ahead of both. Manual and unrecognised flows skip the check.
  if (fluxo == Fluxo::Automatico) checarFluxoAutomatico(c, cliente);
  abrirWorkingSets(c);

  // Formatted once, so the postal code registered by cadastrarCep and the one stored in the row
  // are the same text.
  const std::string cep = FormataCEP(cliente.cep.texto());
  // Read one by one: a missing key is reported in this order.
  const std::string& cidade = cliente.cidade.texto();
  const std::string& logradouro = cliente.logradouro.texto();
  const std::string& bairro = cliente.bairro.texto();
  cadastrarCep(c, cep, cidade, logradouro, bairro);

  const std::int64_t id = inserirPreCadastro(c, cliente, cep, fluxo);
  inserirSubRegistros(c, cliente, id);
  // Overwritten by each client. The raw text is kept, and efetivar converts it again with fluxoOf.
  c.ultimoFluxo = fluxoCadastro;
  c.ultimoId = id;
}

// Every pending row is tried; only refused pre-registration rows are
// reported (into erros).
void aplicar(ChamadaPreCadastro& c) {
  // The main rows go first, because the e-mail and document rows refer to them by id.
  c.tbPreCadastro.applyUpdates();
  c.sets.tbEmail.applyUpdates();
  c.sets.tbArquivos.applyUpdates();
  // abrirWorkingSets does not open this set, so it can still be closed here.
  if (c.sets.tbCnaePreCadastro.isOpen()) c.sets.tbCnaePreCadastro.applyUpdates();
}

// Only the last client is effectuated, and only when its flow is automatic.
void efetivar(ChamadaPreCadastro& c) {
  // With a manual client followed by an automatic one, the second is effectuated. In the reverse
  // order none is, although both rows are stored.
  if (fluxoOf(c.ultimoFluxo) != Fluxo::Automatico) return;
  log("Efetiva Pre-Cadastro Automatico...");
  db::Query efetivar(c.module.conexao(), kEfetivarPreCadastro);
  efetivar.bind(kIdEntidadePreCadastroParam, c.ultimoId, db::FieldCategory::Integer);
  efetivar.execute();
  // Looked at again because the check in processar ran before this statement. A failure here also
  // undoes the rows applied earlier, as they share the transaction.
  checarErros(c.module);
}

void processar(ChamadaPreCadastro& c, const PreCadastroRequest& request) {
  // The two refusals differ: a missing or non-array "clients" gives the first, while an array
  // without any object, such as [] or [1, 2], gives the second.
  if (!request.listaClientes) recusar(kSemClients);
  if (request.clientes.empty()) recusar(kSemCliente);
  for (const ClientePreCadastro& cliente : request.clientes) processarCliente(c, cliente);
  aplicar(c);
  log("Commit Pre-Cadastro...");
  // Stands between applying and effectuating, so that rows the database refused are dealt with
  // before the last client becomes a customer.
  checarErros(c.module);
  efetivar(c);
}

}  // namespace

rest::Json postPreCadastro(TTIntegracao& module, const rest::Json& jsonObj) {
  // Every member is read here, once; a step that needs an absent one fails.
  const PreCadastroRequest request(jsonObj);
  common::JournaledCall journaled(common::IntakeOperation::PreCadastro,
                                  identificadoresPreCadastro(jsonObj));
  std::optional<std::string> falha;
  log("PostPreCadastro...");
  rest::Json jsResultado = rest::Json::object();
  {
    // The call's connection is borrowed under the failure handler: a
    // database that cannot be reached fails the call like any other step.
    std::optional<TTIntegracao::CallScope> scope;
    // Declared after scope, so it is destroyed first: the transaction has to end while the
    // connection is still borrowed.
    std::optional<db::Transaction> transacao;
    try {
      scope.emplace(module);
      // The reads ahead of the first write run beside other calls' writes.
      transacao.emplace(module.conexao());
      log("Inicio Processo...");
      // Each call starts with an empty list, also on a session reused for
      // several calls.
      module.criarErros().clear();
      ChamadaPreCadastro chamada(module);
      processar(chamada, request);
      // The success answer is built only after the commit returns. A commit that throws lands in
      // the handler below and is answered as a failure.
      transacao->commit();
      jsResultado = respostaSucesso();
    } catch (const std::exception& e) {
      // Rolled back here, before the log says so; a connection left in
      // doubt is dropped by the pool.
      transacao.reset();
      // Without a scope the connection was never borrowed, so there is none to ask about the
      // failure.
      falha = failureKind(e, scope ? &module.conexao() : nullptr);
      responderFalha(jsResultado, e, mensagemFalhaPreCadastro);
    }
  }
  // Placed after the inner block, when the transaction and the borrowed connection are already
  // released. falha is empty for a successful call.
  countOutcome("pre_cadastro", "Pre-registration calls by answer status.", jsResultado, journaled,
               falha);
  // Written in the background: a growing log never slows the answer.
  common::logDocuments().request(kLogPreCadastroPrefix);
  return jsResultado;
}

}  // namespace trelvo::integration
