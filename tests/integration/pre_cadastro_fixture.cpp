/*
 * Builds sample client bodies, starts the server on a free port and turns each HTTP reply into a
 * small result the tests can compare. The post overloads all end in postTo: a list of clients is
 * wrapped under "clients", dumped to text and sent with an HTTP client of its own. The constructor
 * finishes the ERP and its configuration before the server starts, and notes the log position that
 * novasLinhas later reads from. Database checks bypass the server and go straight through dir_.
 */
#include "integration/pre_cadastro_fixture.h"

#include "common/json_body.h"
#include "common/log_document.h"
#include "http/test_client.h"

namespace trelvo::integration::test {

namespace {
constexpr char kPreCadastroPath[] = "/datasnap/rest/TTIntegracao/PreCadastro";
}

// Some values are deliberately not in their stored form: the tests expect "01.310-100" back as
// 01310-100 and "crm" as CRM. No codigos_cnaes key is set, so a test that needs codes adds it.
rest::Json clienteManual(const std::string& idTrelvo) {
  rest::Json c = rest::Json::object();
  c["fluxo_cadastro"] = "MANUAL";
  c["email_faturamento"] = "financeiro@bompreco.example";
  c["cep"] = "01.310-100";
  c["cidade"] = "São Paulo";
  c["logradouro"] = "Avenida Paulista";
  c["bairro"] = "Bela Vista";
  c["id_cliente_trelvo"] = idTrelvo;
  c["razao_social"] = "Mercado Bom Preço Ltda";
  c["nome_fantasia"] = "Bom Preço";
  c["inscricao_estadual"] = "110042490114";
  c["inscricao_municipal"] = "3344556";
  c["tipo_pessoa"] = "J";
  c["cnpj_cpf"] = "11.222.333/0001-81";
  c["numero_telefone"] = "1133334444";
  c["numero_celular"] = "11999998888";
  c["nome_contato"] = "Ana Souza";
  c["data_nascimento_contato"] = "15/04/1980";
  c["email_comercial"] = "compras@bompreco.example";
  c["numero_logradouro"] = "1000";
  c["estado"] = "SP";
  c["complemento"] = "Loja 2";
  c["sugestao_limite_credito"] = "250.50";
  c["observacao"] = "Cliente novo";
  c["opt_simp_nac"] = "Y";
  c["nao_contribuinte"] = "N";
  c["origem"] = "crm";
  c["codigo_agente"] = "15";
  c["atividade_comercial"] = "RES";
  c["fotos"] = rest::Json::object();
  return c;
}

rest::Json clienteAutomatico(const std::string& idTrelvo) {
  rest::Json c = clienteManual(idTrelvo);
  c["fluxo_cadastro"] = "AUTOMATICO";
  return c;
}

PreCadastroHttp::PreCadastroHttp() {
  dir_.initErp();
  dir_.writeConfig();
  common::logSink().setEnabled(true);
  // Taken before the first request, so lines that earlier tests left in the shared sink stay out
  // of novasLinhas.
  linhasAntes_ = common::logSink().nextLine();
  // Port 0 lets the system pick a free port, so the real number has to be read back after the
  // start.
  control_.StartServer("0");
  port_ = control_.port();
}

PreCadastroHttp::~PreCadastroHttp() {
  control_.Stop();
  common::logDocuments().flush();
}

Resposta PreCadastroHttp::post(const std::string& body, const std::string& pragma) {
  return postTo(kPreCadastroPath, body, pragma);
}

Resposta PreCadastroHttp::postTo(const std::string& path, const std::string& body,
                                 const std::string& pragma) {
  trelvo::testing::HttpClient client(port_);
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (!pragma.empty()) headers.emplace_back("Pragma", pragma);
  const auto reply = client.request("POST", path, body, headers);
  Resposta r;
  const std::string sessao = reply.header("pragma");
  // Only the part before the first comma is kept; without a comma find gives npos and the whole
  // value stays.
  r.pragma = sessao.substr(0, sessao.find(','));
  r.httpStatus = reply.status;
  r.body = reply.body;
  rest::Json doc;
  // Any other shape of answer leaves status and mensagem empty, so a comparison with "1" fails and
  // the test can print the raw body.
  if (common::parseJsonKeepingLiterals(reply.body, doc) && doc.contains("result") &&
      doc["result"].is_array() && !doc["result"].empty() && doc["result"][0].is_object()) {
    const auto& answer = doc["result"][0];
    if (answer.contains("status") && answer["status"].is_string()) r.status = answer["status"];
    if (answer.contains("mensagem") && answer["mensagem"].is_string()) {
      r.mensagem = answer["mensagem"];
    }
  }
  return r;
}

Resposta PreCadastroHttp::post(const rest::Json& body, const std::string& pragma) {
  return post(body.dump(), pragma);
}

Resposta PreCadastroHttp::postClientes(const std::vector<rest::Json>& clients,
                                       const std::string& pragma) {
  rest::Json body = rest::Json::object();
  body["clients"] = rest::Json::array();
  for (const auto& c : clients) body["clients"].push_back(c);
  return post(body, pragma);
}

int PreCadastroHttp::count(const std::string& table, const std::string& where) const {
  return std::stoi(dir_.scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where));
}

std::vector<std::string> PreCadastroHttp::novasLinhas() const {
  std::vector<std::string> out;
  for (const auto& line : common::logSink().linesSince(linhasAntes_).lines) {
    // "dd/mm/yyyy hh:mm:ss:zzz: " is 25 characters.
    out.push_back(line.size() > 25 ? line.substr(25) : line);
  }
  return out;
}

}  // namespace trelvo::integration::test
