#pragma once
// The datasets of one pre-registration call and the sub-records of a
// client: the postal-code registration, e-mails, document links and CNAE
// codes. They run inside the intake's transaction on the call's connection.

#include <cstdint>
#include <string>

#include "db/query.h"
#include "db/working_set.h"
#include "integration/ttintegracao.h"
#include "rest/server_class.h"

namespace trelvo::integration {

// Created per call, so a session that serves several calls starts each one
// with no pending rows.
struct PreCadastroSets {
  explicit PreCadastroSets(db::Connection& conexao);

  db::Query tbUser;
  db::Query tbParametrosVendas;
  db::WorkingSet tbEmail;
  db::WorkingSet tbArquivos;
  db::Query tbCnae;
  db::WorkingSet tbCnaePreCadastro;

  // The database user name (opens tbUser when closed).
  std::string usuario();
};

// Registers the formatted postal code when the catalogue lacks it and a
// city matches `cidade`, then commits the transaction so far and goes on
// in a new one. An empty city registers nothing (it would match any city).
// Returns whether a code was registered.
bool cadastrarCep(TTIntegracao& module, const std::string& cep, const std::string& cidade,
                  const std::string& logradouro, const std::string& bairro);

void inserirEmail(TTIntegracao& module, PreCadastroSets& sets, const std::string& pTipoEmail,
                  const std::string& pEmail, std::int64_t pIdEntidade);
void inserirLinks(TTIntegracao& module, PreCadastroSets& sets, const std::string& pNomeArquivo,
                  const std::string& pArquivo, std::int64_t pIdEntidade);
// The catalogue identifier of the code, adding the code first when missing.
std::int64_t inserirCnae(TTIntegracao& module, PreCadastroSets& sets, const std::string& pCnae);
void inserirCnaePreCadastro(TTIntegracao& module, PreCadastroSets& sets, std::int64_t pIdEntidade,
                            std::int64_t pIdCnae);

// The sub-records of one client, in order: the "CO" and "FA" e-mails, the
// links of "fotos", the codes of "codigos_cnaes".
void inserirSubRegistros(TTIntegracao& module, PreCadastroSets& sets, const rest::Json& cliente,
                         std::int64_t pIdEntidade);

// Draws the next number of a sequence as an identifier.
std::int64_t novoId(TTIntegracao& module, const char* sequence);

}  // namespace trelvo::integration
