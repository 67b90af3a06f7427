#pragma once
// A pre-registration request decoded once into a value: the members of each
// client object, its document links and CNAE codes. The steps read this
// value, never the JSON.

#include <vector>

#include "integration/request_members.h"
#include "rest/server_class.h"

namespace trelvo::integration {

// A document link of "fotos", under its category key.
struct LinkDocumento {
  const char* categoria;
  std::string arquivo;
};

struct ClientePreCadastro {
  explicit ClientePreCadastro(const rest::Json& cliente);

  Membro fluxoCadastro;          // "fluxo_cadastro"
  Membro emailFaturamento;       // "email_faturamento"
  Membro cep;                    // "cep"
  Membro cidade;                 // "cidade"
  Membro logradouro;             // "logradouro"
  Membro bairro;                 // "bairro"
  Membro idClienteTrelvo;        // "id_cliente_trelvo"
  Membro razaoSocial;            // "razao_social"
  Membro nomeFantasia;           // "nome_fantasia"
  Membro inscricaoEstadual;      // "inscricao_estadual"
  Membro inscricaoMunicipal;     // "inscricao_municipal"
  Membro tipoPessoa;             // "tipo_pessoa"
  Membro cnpjCpf;                // "cnpj_cpf"
  Membro numeroTelefone;         // "numero_telefone"
  Membro numeroCelular;          // "numero_celular"
  Membro nomeContato;            // "nome_contato"
  Membro dataNascimentoContato;  // "data_nascimento_contato"
  Membro emailComercial;         // "email_comercial"
  Membro numeroLogradouro;       // "numero_logradouro"
  Membro estado;                 // "estado"
  Membro complemento;            // "complemento"
  Membro sugestaoLimiteCredito;  // "sugestao_limite_credito"
  Membro observacao;             // "observacao"
  Membro optSimpNac;             // "opt_simp_nac"
  Membro naoContribuinte;        // "nao_contribuinte"
  Membro origem;                 // "origem"
  Membro codigoAgente;           // "codigo_agente"
  Membro atividadeComercial;     // "atividade_comercial"
  // "fotos" must be present; only an object of link arrays gives links,
  // in the fixed order of the categories.
  Membro fotos{"fotos"};
  std::vector<LinkDocumento> links;
  // "codigo" of each object element of the optional "codigos_cnaes".
  std::vector<Membro> cnaes;
};

struct PreCadastroRequest {
  explicit PreCadastroRequest(const rest::Json& body);

  // "clients" is an array.
  bool listaClientes = false;
  // Its object elements, in array order; any other element is skipped.
  std::vector<ClientePreCadastro> clientes;
};

}  // namespace trelvo::integration
