/*
 * Writes the rows that hang off one pre-registered client, and registers postal codes on request.
 * inserirSubRegistros drives the client's part: it reads the decoded members in a fixed order and
 * passes them to the insert helpers, which append to the working sets in c.sets and take new
 * identifiers from novoId. Catalogue entries, for postal codes and CNAE codes, are instead looked
 * up first and inserted with a separate query only when missing. A missing member throws midway,
 * after earlier rows were already posted, so the caller has to roll back.
 */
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

}  // namespace

// Each working set gets its select, its target table and its key column. The connection is the one
// the module uses, which keeps these rows in the same transaction as the rest of the call.
PreCadastroSets::PreCadastroSets(db::Connection& conexao)
    : tbUser(conexao, kTbUser),
      tbParametrosVendas(conexao, kTbParametrosVendas),
      tbEmail(conexao, kTbEmail, kTableEmail, {"ID_ENTIDADE_PRE_CADASTRO_EMAIL"}),
      tbArquivos(conexao, kTbArquivos, kTableArquivos, {"ID_ENTIDADE_PRE_CADASTRO_ARQ"}),
      tbCnae(conexao, kTbCnae),
      tbCnaePreCadastro(conexao, kTbCnaePreCadastro, kTableCnaePreCadastro,
                        {"ID_CNAE_PRE_CADASTRO"}) {
  // NEXTVAL is computed by the select and is not stored data, so it has to stay out of what post
  // writes.
  tbCnaePreCadastro.setReadOnlyFields({"NEXTVAL"});
}

std::string PreCadastroSets::usuario() {
  tbUser.open();
  return tbUser.field(0).asText();
}

bool cadastrarCep(ChamadaPreCadastro& c, const std::string& cep, const std::string& cidade,
                  const std::string& logradouro, const std::string& bairro) {
  db::Connection& conexao = c.module.conexao();
  db::Query existe(conexao, kCepExiste);
  existe.bind(kCepParam, cep, db::FieldCategory::Text);
  existe.open();
  // A code already in the catalogue is left as it is; the street and district passed in do not
  // update it.
  if (!existe.isEmpty()) return false;
  if (cidade.empty()) return false;
  // Another call may have stored it since this one began reading.
  if (existe.reopenForWrite() && !existe.isEmpty()) return false;

  db::Query cidadeDoCep(conexao, kCidadeDoCep);
  cidadeDoCep.bind(kCidadeParam, cidade, db::FieldCategory::Text);
  cidadeDoCep.open();
  if (cidadeDoCep.isEmpty()) return false;
  const std::int64_t idCidade = cidadeDoCep.field(0).asInt64();
  // Zero or a negative number counts as no city, so nothing is inserted and no commit takes place.
  if (idCidade <= 0) return false;

  log("Cadastro CEP...");
  db::Query insert(conexao, kInsertCep);
  insert.bind(kCepParam, cep, db::FieldCategory::Text);
  insert.bind(kLogradouroParam, logradouro, db::FieldCategory::Text);
  insert.bind(kCodigoCidadeParam, idCidade, db::FieldCategory::Integer);
  insert.bind(kBairroParam, bairro, db::FieldCategory::Text);
  // The statement commits, so whatever the call wrote before this point can no longer be rolled
  // back. Every early return above avoids that commit.
  insert.execute();
  return true;
}

void inserirEmail(ChamadaPreCadastro& c, const std::string& pTipoEmail, const std::string& pEmail,
                  std::int64_t pIdEntidade) {
  db::WorkingSet& tb = c.sets.tbEmail;
  const std::string usuario = c.sets.usuario();
  common::DateTime hoje = c.module.dateServer();
  // Only the date is kept: 14:35:20 on a given day is stored as 00:00:00 of that day.
  hoje.hour = hoje.minute = hoje.second = hoje.millisecond = 0;
  tb.append();
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO_EMAIL").setInt64(novoId(c.module, kSqEmail));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("TIPO_EMAIL").setText(pTipoEmail);
  tb.fieldByName("USUARIO_CRIACAO").setText(usuario);
  tb.fieldByName("DATA_CRIACAO").setDateTime(hoje);
  tb.fieldByName("EMAIL").setText(pEmail);
  tb.post();
}

void inserirLinks(ChamadaPreCadastro& c, const std::string& pNomeArquivo,
                  const std::string& pArquivo, std::int64_t pIdEntidade) {
  db::WorkingSet& tb = c.sets.tbArquivos;
  tb.append();
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO_ARQ").setInt64(novoId(c.module, kSqArquivo));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("NOME_ARQUIVO").setText(pNomeArquivo);
  tb.fieldByName("ARQUIVO").setText(pArquivo);
  // Rows added here are always of type "L", whatever the link's category, which goes into
  // NOME_ARQUIVO.
  tb.fieldByName("TIPO_ARQUIVO").setText("L");
  tb.post();
}

std::int64_t inserirCnae(ChamadaPreCadastro& c, const std::string& pCnae) {
  db::Query& tb = c.sets.tbCnae;
  // The query is shared by all codes of the call; closing it first makes the open below run with
  // the new code instead of keeping the previous one's result.
  tb.close();
  tb.bind(kPcnaeParam, pCnae, db::FieldCategory::Text);
  tb.open();
  if (!tb.isEmpty()) return tb.fieldByName("ID_CNAE").asInt64();
  // As for the postal code.
  if (tb.reopenForWrite() && !tb.isEmpty()) return tb.fieldByName("ID_CNAE").asInt64();

  const std::int64_t idCnae = novoId(c.module, kSqCnae);
  db::Query insert(c.module.conexao(), kInsertCnae);
  insert.bind(kIdCnaeParam, idCnae, db::FieldCategory::Integer);
  insert.bind(kCodigoCnaeParam, pCnae, db::FieldCategory::Text);
  // No description comes with the request, so the code stands in for it: a new "1234" is stored
  // with codigo_cnae and descricao both "1234" and revenda 0.
  insert.bind(kDescricaoParam, pCnae, db::FieldCategory::Text);
  insert.bind(kRevendaParam, std::int64_t{0}, db::FieldCategory::Integer);
  insert.execute();
  return idCnae;
}

void inserirCnaePreCadastro(ChamadaPreCadastro& c, std::int64_t pIdEntidade, std::int64_t pIdCnae) {
  db::WorkingSet& tb = c.sets.tbCnaePreCadastro;
  tb.open();
  tb.append();
  tb.fieldByName("ID_CNAE_PRE_CADASTRO").setInt64(novoId(c.module, kSqCnaePreCadastro));
  tb.fieldByName("ID_ENTIDADE_PRE_CADASTRO").setInt64(pIdEntidade);
  tb.fieldByName("ID_CNAE").setInt64(pIdCnae);
  tb.post();
}

void inserirSubRegistros(ChamadaPreCadastro& c, const ClientePreCadastro& cliente,
                         std::int64_t pIdEntidade) {
  const std::string& comercial = cliente.emailComercial.texto();
  // Reading the member throws if its key is missing, while a key that is present but that
  // emailAusente rejects merely skips the row.
  if (!emailAusente(comercial)) inserirEmail(c, "CO", comercial, pIdEntidade);
  const std::string& faturamento = cliente.emailFaturamento.texto();
  if (!emailAusente(faturamento)) inserirEmail(c, "FA", faturamento, pIdEntidade);

  cliente.fotos.texto();  // must be present, whatever it holds
  for (const LinkDocumento& link : cliente.links) {
    inserirLinks(c, link.categoria, link.arquivo, pIdEntidade);
  }

  for (const Membro& cnae : cliente.cnaes) {
    // The inner call runs first, so the catalogue entry exists before the row that refers to it.
    inserirCnaePreCadastro(c, pIdEntidade, inserirCnae(c, cnae.texto()));
  }
}

}  // namespace trelvo::integration
