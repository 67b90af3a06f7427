/*
 * Decodes the body of a pre-registration call into plain values. PreCadastroRequest picks the
 * objects out of "clients", and each ClientePreCadastro fills its members through a key table,
 * with a callback for the two nested keys. Elements of the wrong type are passed over without an
 * error, so refusing an unusable request is left to the steps that read the value.
 */
#include "integration/pre_cadastro_request.h"

namespace trelvo::integration {

namespace {

// Document categories, in the order their links are stored.
constexpr const char* kCategoriasFotos[] = {"cartao_cnpj", "sintegra", "contrato_social",
                                            "referencia_bancaria", "balanco"};

void lerLinks(const rest::Json& fotos, std::vector<LinkDocumento>& links) {
  if (!fotos.is_object()) return;
  // The table leads, not the JSON: with "sintegra" written before "cartao_cnpj", the links of
  // "cartao_cnpj" still come first. Keys outside the table are ignored.
  for (const char* categoria : kCategoriasFotos) {
    const auto lista = fotos.find(categoria);
    if (lista == fotos.end() || !lista->is_array()) continue;
    for (const auto& link : *lista) links.push_back({categoria, valueText(link)});
  }
}

void lerCnaes(const rest::Json& lista, std::vector<Membro>& cnaes) {
  if (!lista.is_array()) return;
  for (const auto& cnae : lista) {
    // An object without "codigo" still adds an element.
    if (cnae.is_object()) cnaes.emplace_back(cnae, "codigo");
  }
}

}  // namespace

ClientePreCadastro::ClientePreCadastro(const rest::Json& c) {
  using K = ClientePreCadastro;
  // Pairs each key with the member it fills. A new plain member needs a row here as well as its
  // declaration.
  static constexpr CampoRequest<K> kCampos[] = {
      {"fluxo_cadastro", &K::fluxoCadastro},
      {"email_faturamento", &K::emailFaturamento},
      {"cep", &K::cep},
      {"cidade", &K::cidade},
      {"logradouro", &K::logradouro},
      {"bairro", &K::bairro},
      {"id_cliente_trelvo", &K::idClienteTrelvo},
      {"razao_social", &K::razaoSocial},
      {"nome_fantasia", &K::nomeFantasia},
      {"inscricao_estadual", &K::inscricaoEstadual},
      {"inscricao_municipal", &K::inscricaoMunicipal},
      {"tipo_pessoa", &K::tipoPessoa},
      {"cnpj_cpf", &K::cnpjCpf},
      {"numero_telefone", &K::numeroTelefone},
      {"numero_celular", &K::numeroCelular},
      {"nome_contato", &K::nomeContato},
      {"data_nascimento_contato", &K::dataNascimentoContato},
      {"email_comercial", &K::emailComercial},
      {"numero_logradouro", &K::numeroLogradouro},
      {"estado", &K::estado},
      {"complemento", &K::complemento},
      {"sugestao_limite_credito", &K::sugestaoLimiteCredito},
      {"observacao", &K::observacao},
      {"opt_simp_nac", &K::optSimpNac},
      {"nao_contribuinte", &K::naoContribuinte},
      {"origem", &K::origem},
      {"codigo_agente", &K::codigoAgente},
      {"atividade_comercial", &K::atividadeComercial},
  };
  lerMembros(c, *this, kCampos, [this](const std::string& key, const rest::Json& value) {
    if (key == "fotos") {
      // Recorded for any type of value, so "fotos" counts as present even when it is not an object
      // and gives no links.
      fotos.definir(valueText(value));
      lerLinks(value, links);
    } else if (key == "codigos_cnaes") {
      lerCnaes(value, cnaes);
    }
  });
}

PreCadastroRequest::PreCadastroRequest(const rest::Json& body) {
  if (!body.is_object()) return;
  const auto lista = body.find("clients");
  if (lista == body.end() || !lista->is_array()) return;
  // Set before the elements are filtered, which lets processar tell an array without clients from
  // no array at all.
  listaClientes = true;
  clientes.reserve(lista->size());
  for (const auto& cliente : *lista) {
    if (cliente.is_object()) clientes.emplace_back(cliente);
  }
}

}  // namespace trelvo::integration
