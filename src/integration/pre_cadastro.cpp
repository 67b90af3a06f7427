#include "integration/pre_cadastro.h"

#include <array>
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

constexpr const char* kFalha = "Falha ao inserir o pre-cadastro: ";
constexpr const char* kSemParametros =
    "Informação do código empresa para validação dos parametros do pré-cadastro não foi "
    "encontrado! ";
constexpr const char* kEmailNaoConfigurado =
    "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado!";
constexpr const char* kEmailAusente =
    "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado! ";
constexpr const char* kInfComercial =
    "Informações Comercial no pré-cadastro está configurado pra ser obrigatório e não foi "
    "encontrado!";
constexpr const char* kSemAgente =
    "Código do Agente não preenchido no json e sem parametrização default! ";
constexpr const char* kSemClients = "O json não possui a lista \"clients\"!";
constexpr const char* kSemCliente = "A lista \"clients\" do json não possui nenhum cliente!";

// The commercial defaults an automatic pre-registration takes, by column.
constexpr std::array<const char*, 10> kPadroesComerciais = {
    "SEQUENCIAL_TIPO_CLIENTE", "ID_CLIENTE_TAMANHO",      "ID_TIPO_ATENDIMENTO",
    "ID_CLIENTE_METRAGEM",     "ID_CLIENTE_FUNCIONARIOS", "BANDEJADO",
    "ID_PUBLICO_VENDAS",       "ID_CANAL_VENDAS",         "ID_CLIENTE_NIVEIS",
    "SEQUENCIAL_REGIAO_VENDA"};

// A refusal of the intake: its text is the answer's reason.
[[noreturn]] void recusar(const char* message) {
  throw std::runtime_error(message);
}

struct ParametrosVendas {
  bool encontrado = false;
  std::int64_t obrigaEmail = 0;
  std::int64_t obrigInfAdic = 0;
  std::int64_t agentePadrao = 0;
  std::array<std::int64_t, kPadroesComerciais.size()> padroes{};
};

// Steps of one request, on the module's call connection.
class PreCadastroIntake {
 public:
  explicit PreCadastroIntake(TTIntegracao& module)
      : module_(module), sets_(module.conexao()), tbPreCadastro_(module.tbPreCadastro()) {}

  void run(const rest::Json& body) {
    const auto clients = body.find("clients");
    if (clients == body.end() || !clients->is_array()) recusar(kSemClients);
    std::size_t processados = 0;
    for (const auto& cliente : *clients) {
      if (!cliente.is_object()) continue;
      processarCliente(cliente);
      ++processados;
    }
    if (processados == 0) recusar(kSemCliente);

    aplicar();
    log("Commit Pre-Cadastro...");
    checarErros();
    if (fluxoOf(ultimoFluxo_) == Fluxo::Automatico) {
      log("Efetiva Pre-Cadastro Automatico...");
      db::Query efetivar(module_.conexao(), kEfetivarPreCadastro);
      efetivar.bind(kIdEntidadePreCadastroParam, ultimoId_, db::FieldCategory::Integer);
      efetivar.execute();
      checarErros();
    }
  }

 private:
  void processarCliente(const rest::Json& cliente) {
    lerEmpresaEParametros();
    const std::string fluxoCadastro = memberText(cliente, "fluxo_cadastro");
    const Fluxo fluxo = fluxoOf(fluxoCadastro);
    if (fluxo == Fluxo::Automatico) checarFluxoAutomatico(cliente);
    abrirWorkingSets();

    const std::string cep = FormataCEP(memberText(cliente, "cep"));
    // Read one by one: a missing key is reported in this order.
    const std::string cidade = memberText(cliente, "cidade");
    const std::string logradouro = memberText(cliente, "logradouro");
    const std::string bairro = memberText(cliente, "bairro");
    cadastrarCep(module_, cep, cidade, logradouro, bairro);

    const std::int64_t id = inserirPreCadastro(cliente, cep, fluxoCadastro, fluxo);
    inserirSubRegistros(module_, sets_, cliente, id);
    ultimoFluxo_ = fluxoCadastro;
    ultimoId_ = id;
  }

  void lerEmpresaEParametros() {
    db::Connection& conexao = module_.conexao();
    db::Query empresaTrelvo(conexao, kEmpresaTrelvo);
    empresaTrelvo.open();
    const std::int64_t empresa = empresaTrelvo.isEmpty() ? 0 : empresaTrelvo.field(0).asInt64();

    db::Query setEmpresa(conexao, kSetEmpresa);
    setEmpresa.bind(kEmpresaParam, empresa, db::FieldCategory::Integer);
    setEmpresa.execute();

    db::Query& tb = sets_.tbParametrosVendas;
    tb.close();
    tb.bind(kCodigoEmpresaParam, empresa, db::FieldCategory::Integer);
    tb.open();
    parametros_ = {};
    if (tb.isEmpty()) return;
    tb.first();
    parametros_.encontrado = true;
    parametros_.obrigaEmail = tb.fieldByName("OBRIGA_EMAIL_PRECADASTRO").asInt64();
    parametros_.obrigInfAdic = tb.fieldByName("OBRIG_INF_ADIC_PRE_CADASTRO").asInt64();
    parametros_.agentePadrao = tb.fieldByName("CODIGO_REPRESENTANTE").asInt64();
    for (std::size_t i = 0; i < kPadroesComerciais.size(); ++i) {
      parametros_.padroes[i] = tb.fieldByName(kPadroesComerciais[i]).asInt64();
    }
  }

  void checarFluxoAutomatico(const rest::Json& cliente) {
    log("Fluxo Automatico...");
    if (!parametros_.encontrado) recusar(kSemParametros);
    if (parametros_.obrigaEmail != 1) recusar(kEmailNaoConfigurado);
    if (emailAusente(memberText(cliente, "email_faturamento"))) recusar(kEmailAusente);
    if (parametros_.obrigInfAdic != 1) recusar(kInfComercial);
  }

  void abrirWorkingSets() {
    sets_.tbUser.open();
    if (!tbPreCadastro_.isOpen()) {
      tbPreCadastro_.bind(kIdClienteTrelvoParam, std::string(), db::FieldCategory::Text);
      tbPreCadastro_.open();
    }
    for (db::WorkingSet* tb : {&sets_.tbEmail, &sets_.tbArquivos}) {
      if (tb->isOpen()) continue;
      tb->bind(kIdEntidadePreCadastroParam, std::int64_t{0}, db::FieldCategory::Integer);
      tb->open();
    }
  }

  std::int64_t inserirPreCadastro(const rest::Json& c, const std::string& cep,
                                  const std::string& fluxoCadastro, Fluxo fluxo) {
    log("Insert Pre-Cadastro...");
    db::WorkingSet& tb = tbPreCadastro_;
    auto set = [&tb](const char* column, std::string_view text) {
      tb.fieldByName(column).setText(text);
    };
    tb.append();
    const std::int64_t id = novoId(module_, kSqPreCadastro);
    tb.fieldByName("id_entidade_pre_cadastro").setInt64(id);
    set("id_cliente_trelvo", memberText(c, "id_cliente_trelvo"));
    set("razao_social", memberText(c, "razao_social"));
    set("fantasia", memberText(c, "nome_fantasia"));
    const std::string inscricaoEstadual = memberText(c, "inscricao_estadual");
    set("rg_inscricao", inscricaoEstadual);
    set("inscricao_municipal", memberText(c, "inscricao_municipal"));
    set("tipo_entidade", memberText(c, "tipo_pessoa"));
    set("cpf_cnpj", common::so_numeros(memberText(c, "cnpj_cpf")));
    set("fone", memberText(c, "numero_telefone"));
    set("celular", memberText(c, "numero_celular"));
    set("contato", memberText(c, "nome_contato"));
    const std::string nascimento = memberText(c, "data_nascimento_contato");
    if (!nascimento.empty()) set("data_nascimento", nascimento);
    set("e_mail", memberText(c, "email_comercial"));
    set("endereco", memberText(c, "logradouro"));
    set("endereco_numero", memberText(c, "numero_logradouro"));
    set("endereco_bairro", memberText(c, "bairro"));
    set("cidade", memberText(c, "cidade"));
    set("uf", memberText(c, "estado"));
    set("cep", cep);
    set("endereco_complemento", memberText(c, "complemento"));
    set("sugestao_limite_credito", textoMonetario(memberText(c, "sugestao_limite_credito")));
    set("situacao", "P");
    set("resultado", "A");
    set("observacao", memberText(c, "observacao"));
    tb.fieldByName("simples_nacional").setInt64(memberText(c, "opt_simp_nac") == "Y" ? 1 : 0);
    tb.fieldByName("nao_contribuinte_icms")
        .setInt64(naoContribuinteIcms(memberText(c, "nao_contribuinte"), inscricaoEstadual));
    const std::string origem = memberText(c, "origem");
    if (!origem.empty()) set("origem", common::toUpperAscii(origem));

    const auto agente = agenteDoCadastro(memberText(c, "codigo_agente"), parametros_.agentePadrao);
    if (!agente) recusar(kSemAgente);
    set("codigo_representante", agente->codigo);

    if (!fluxoCadastro.empty()) {
      log("Fluxo Manual...");
      if (fluxo != Fluxo::None) set("fluxo_cadastro", fluxoText(fluxo));
      if (fluxo == Fluxo::Automatico) {
        set("usuario_analise", sets_.usuario());
        tb.fieldByName("data_analise").setDateTime(module_.dateServer());
        for (std::size_t i = 0; i < kPadroesComerciais.size(); ++i) {
          tb.fieldByName(kPadroesComerciais[i]).setInt64(parametros_.padroes[i]);
        }
      }
    }

    db::Query tipoCliente(module_.conexao(), kTipoCliente);
    tipoCliente.bind(kCodigoTipoClienteParam, memberText(c, "atividade_comercial"),
                     db::FieldCategory::Text);
    tipoCliente.open();
    if (!tipoCliente.isEmpty()) {
      tb.fieldByName("sequencial_tipo_cliente").setInt64(tipoCliente.field(0).asInt64());
    }

    tb.fieldByName("data_cadastro").setDateTime(module_.dateServer());
    tb.fieldByName("sequencial_tabela_preco").setInt64(kTabelaPreco);
    set("usuario_criacao", sets_.usuario());
    tb.post();
    return id;
  }

  // Every pending row is tried; only refused pre-registration rows are
  // reported (into erros).
  void aplicar() {
    tbPreCadastro_.applyUpdates();
    sets_.tbEmail.applyUpdates();
    sets_.tbArquivos.applyUpdates();
    if (sets_.tbCnaePreCadastro.isOpen()) sets_.tbCnaePreCadastro.applyUpdates();
  }

  void checarErros() {
    const std::vector<std::string>* erros = module_.erros();
    if (!erros || erros->empty()) return;
    std::string texto;
    for (const auto& e : *erros) texto += e + "\n";
    throw std::runtime_error(texto);
  }

  TTIntegracao& module_;
  PreCadastroSets sets_;
  ModuleWorkingSet& tbPreCadastro_;
  ParametrosVendas parametros_;
  std::string ultimoFluxo_;
  std::int64_t ultimoId_ = 0;
};

}  // namespace

rest::Json postPreCadastro(TTIntegracao& module, const rest::Json& jsonObj) {
  common::JournaledCall journaled(common::IntakeOperation::PreCadastro,
                                  identificadoresPreCadastro(jsonObj));
  std::optional<std::string> falha;
  log("PostPreCadastro...");
  rest::Json jsResultado = rest::Json::object();
  {
    // The call's connection is borrowed under the failure handler: a
    // database that cannot be reached fails the call like any other step.
    std::optional<TTIntegracao::CallScope> scope;
    std::optional<db::Transaction> transacao;
    try {
      scope.emplace(module);
      // The reads ahead of the first write run beside other calls' writes.
      transacao.emplace(module.conexao());
      log("Inicio Processo...");
      // Each call starts with an empty list, also on a session reused for
      // several calls.
      module.criarErros().clear();
      PreCadastroIntake intake(module);
      intake.run(jsonObj);
      transacao->commit();
      jsResultado["status"] = "1";
      jsResultado["mensagem"] = "Sucesso!";
    } catch (const std::exception& e) {
      // Rolled back here, before the log says so; a connection left in
      // doubt is dropped by the pool.
      transacao.reset();
      falha = failureKind(e, scope ? &module.conexao() : nullptr);
      log("Rollback");
      log("JsResult: " + std::to_string(jsResultado.size()));
      if (jsResultado.size() < 2) {
        jsResultado["status"] = "0";
        jsResultado["mensagem"] = std::string(kFalha) + e.what();
        log(std::string("Erro: ") + e.what());
      }
    }
  }
  countOutcome("pre_cadastro", "Pre-registration calls by answer status.", jsResultado, journaled,
               falha);
  // Written in the background: a growing log never slows the answer.
  common::logDocuments().request(kLogPreCadastroPrefix);
  return jsResultado;
}

}  // namespace trelvo::integration
