#pragma once
// The state of one pre-registration call and the sub-records of a client:
// the postal-code registration, e-mails, document links and CNAE codes.
// They run inside the intake's transaction on the call's connection.

#include <cstdint>
#include <string>

#include "db/query.h"
#include "db/working_set.h"
#include "integration/pre_cadastro_request.h"
#include "integration/pre_cadastro_rules.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {

// The datasets of one call, so a session that serves several calls starts
// each one with no pending rows.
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

// What one pre-registration call holds; the steps receive it.
struct ChamadaPreCadastro {
  explicit ChamadaPreCadastro(TTIntegracao& modulo)
      : module(modulo), sets(modulo.conexao()), tbPreCadastro(modulo.tbPreCadastro()) {}

  // The module's frame: sequences, the server clock, the error list and the
  // pre-registration working set.
  TTIntegracao& module;
  PreCadastroSets sets;
  ModuleWorkingSet& tbPreCadastro;
  ParametrosVendas parametros;
  // The flow and identifier of the client processed last.
  std::string ultimoFluxo;
  std::int64_t ultimoId = 0;
};

// Registers the formatted postal code when the catalogue lacks it and a
// city matches `cidade`, then commits the transaction so far and goes on
// in a new one. An empty city registers nothing (it would match any city).
// Returns whether a code was registered.
bool cadastrarCep(ChamadaPreCadastro& c, const std::string& cep, const std::string& cidade,
                  const std::string& logradouro, const std::string& bairro);

void inserirEmail(ChamadaPreCadastro& c, const std::string& pTipoEmail, const std::string& pEmail,
                  std::int64_t pIdEntidade);
void inserirLinks(ChamadaPreCadastro& c, const std::string& pNomeArquivo,
                  const std::string& pArquivo, std::int64_t pIdEntidade);
// The catalogue identifier of the code, adding the code first when missing.
std::int64_t inserirCnae(ChamadaPreCadastro& c, const std::string& pCnae);
void inserirCnaePreCadastro(ChamadaPreCadastro& c, std::int64_t pIdEntidade, std::int64_t pIdCnae);

// The sub-records of one client, in order: the "CO" and "FA" e-mails, the
// links of "fotos", the codes of "codigos_cnaes".
void inserirSubRegistros(ChamadaPreCadastro& c, const ClientePreCadastro& cliente,
                         std::int64_t pIdEntidade);

}  // namespace trelvo::integration
