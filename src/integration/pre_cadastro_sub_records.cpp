#include "integration/pre_cadastro_sub_records.h"

#include "integration/monitoragem.h"
#include "integration/pre_cadastro_rules.h"
#include "integration/pre_cadastro_statements.h"
#include "integration/request_members.h"

namespace trelvo::integration {

namespace {

constexpr const char* kSqEmail = "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_EMAIL";
constexpr const char* kSqArquivo = "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_ARQ";
constexpr const char* kSqCnae = "VELMORA_VEN.SQ_CNAE";
constexpr const char* kSqCnaePreCadastro = "VELMORA_VEN.SQ_CNAE_PRE_CADASTRO";

// Document categories, in the order their links are stored.
constexpr const char* kCategoriasFotos[] = {"cartao_cnpj", "sintegra", "contrato_social",
                                            "referencia_bancaria", "balanco"};

}  // namespace

PreCadastroSets::PreCadastroSets(db::Connection& conexao)
    : tbUser(conexao, kTbUser),
      tbParametrosVendas(conexao, kTbParametrosVendas),
      tbEmail(conexao, kTbEmail, kTableEmail, {"ID_ENTIDADE_PRE_CADASTRO_EMAIL"}),
      tbArquivos(conexao, kTbArquivos, kTableArquivos, {"ID_ENTIDADE_PRE_CADASTRO_ARQ"}),
      tbCnae(conexao, kTbCnae),
      tbCnaePreCadastro(conexao, kTbCnaePreCadastro, kTableCnaePreCadastro,
                        {"ID_CNAE_PRE_CADASTRO"}) {
  tbCnaePreCadastro.setReadOnlyFields({"NEXTVAL"});
}

std::string PreCadastroSets::usuario() {
  tbUser.open();
  return tbUser.field(0).asText();
}

std::int64_t novoId(TTIntegracao& module, const char* sequence) {
  return static_cast<std::int64_t>(module.Sequence(sequence));
}

bool cadastrarCep(TTIntegracao& module, const std::string& cep, const std::string& cidade,
                  const std::string& logradouro, const std::string& bairro) {
  db::Connection& conexao = module.conexao();
  db::Query existe(conexao, kCepExiste);
  existe.bind(kCepParam, cep, db::FieldCategory::Text);
  existe.open();
  if (!existe.isEmpty()) return false;
  if (cidade.empty()) return false;
  // Another call may have stored it since this one began reading.
  if (existe.reopenForWrite() && !existe.isEmpty()) return false;

  db::Query cidadeDoCep(conexao, kCidadeDoCep);
  cidadeDoCep.bind(kCidadeParam, cidade, db::FieldCategory::Text);
  cidadeDoCep.open();
  if (cidadeDoCep.isEmpty()) return false;
  const std::int64_t idCidade = cidadeDoCep.field(0).asInt64();
  if (idCidade <= 0) return false;

  log("Cadastro CEP...");
  db::Query insert(conexao, kInsertCep);
  insert.bind(kCepParam, cep, db::FieldCategory::Text);
  insert.bind(kLogradouroParam, logradouro, db::FieldCategory::Text);
  insert.bind(kCodigoCidadeParam, idCidade, db::FieldCategory::Integer);
  insert.bind(kBairroParam, bairro, db::FieldCategory::Text);
  insert.execute();
  return true;
}

void inserirEmail(TTIntegracao& module, PreCadastroSets& sets, const std::string& pTipoEmail,
                  const std::string& pEmail, std::int64_t pIdEntidade) {
  db::WorkingSet& tb = sets.tbEmail;
  const std::string usuario = sets.usuario();
  common::DateTime hoje = module.dateServer();
  hoje.hour = hoje.minute = hoje.second = hoje.millisecond = 0;
  tb.append();
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO_EMAIL").setInt64(novoId(module, kSqEmail));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("TIPO_EMAIL").setText(pTipoEmail);
  tb.fieldByName("USUARIO_CRIACAO").setText(usuario);
  tb.fieldByName("DATA_CRIACAO").setDateTime(hoje);
  tb.fieldByName("EMAIL").setText(pEmail);
  tb.post();
}

void inserirLinks(TTIntegracao& module, PreCadastroSets& sets, const std::string& pNomeArquivo,
                  const std::string& pArquivo, std::int64_t pIdEntidade) {
  db::WorkingSet& tb = sets.tbArquivos;
  tb.append();
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO_ARQ").setInt64(novoId(module, kSqArquivo));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("NOME_ARQUIVO").setText(pNomeArquivo);
  tb.fieldByName("ARQUIVO").setText(pArquivo);
  tb.fieldByName("TIPO_ARQUIVO").setText("L");
  tb.post();
}

std::int64_t inserirCnae(TTIntegracao& module, PreCadastroSets& sets, const std::string& pCnae) {
  db::Query& tb = sets.tbCnae;
  tb.close();
  tb.bind(kPcnaeParam, pCnae, db::FieldCategory::Text);
  tb.open();
  if (!tb.isEmpty()) return tb.fieldByName("ID_CNAE").asInt64();
  // As for the postal code.
  if (tb.reopenForWrite() && !tb.isEmpty()) return tb.fieldByName("ID_CNAE").asInt64();

  const std::int64_t idCnae = novoId(module, kSqCnae);
  db::Query insert(module.conexao(), kInsertCnae);
  insert.bind(kIdCnaeParam, idCnae, db::FieldCategory::Integer);
  insert.bind(kCodigoCnaeParam, pCnae, db::FieldCategory::Text);
  insert.bind(kDescricaoParam, pCnae, db::FieldCategory::Text);
  insert.bind(kRevendaParam, std::int64_t{0}, db::FieldCategory::Integer);
  insert.execute();
  return idCnae;
}

void inserirCnaePreCadastro(TTIntegracao& module, PreCadastroSets& sets, std::int64_t pIdEntidade,
                            std::int64_t pIdCnae) {
  db::WorkingSet& tb = sets.tbCnaePreCadastro;
  tb.open();
  tb.append();
  tb.fieldByName("ID_CNAE_PRE_CADASTRO").setInt64(novoId(module, kSqCnaePreCadastro));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("ID_CNAE").setInt64(pIdCnae);
  tb.post();
}

void inserirSubRegistros(TTIntegracao& module, PreCadastroSets& sets, const rest::Json& cliente,
                         std::int64_t pIdEntidade) {
  const std::string comercial = memberText(cliente, "email_comercial");
  if (!emailAusente(comercial)) inserirEmail(module, sets, "CO", comercial, pIdEntidade);
  const std::string faturamento = memberText(cliente, "email_faturamento");
  if (!emailAusente(faturamento)) inserirEmail(module, sets, "FA", faturamento, pIdEntidade);

  const rest::Json& fotos = memberValue(cliente, "fotos");
  if (fotos.is_object()) {
    for (const char* categoria : kCategoriasFotos) {
      const auto links = fotos.find(categoria);
      if (links == fotos.end() || !links->is_array()) continue;
      for (const auto& link : *links) {
        inserirLinks(module, sets, categoria, valueText(link), pIdEntidade);
      }
    }
  }

  const auto cnaes = cliente.find("codigos_cnaes");
  if (cnaes != cliente.end() && cnaes->is_array()) {
    for (const auto& cnae : *cnaes) {
      if (!cnae.is_object()) continue;
      const std::int64_t idCnae = inserirCnae(module, sets, memberText(cnae, "codigo"));
      inserirCnaePreCadastro(module, sets, pIdEntidade, idCnae);
    }
  }
}

}  // namespace trelvo::integration
