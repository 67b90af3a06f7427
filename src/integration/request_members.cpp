/*
 * Turns request JSON into text and builds the intakes' answers. A Membro remembers at decoding
 * whether its key was there, and the failure for a missing one is raised only when texto() is
 * called. That message travels as an exception to responderFalha, which puts it into the answer
 * unless one is already complete.
 */
#include "integration/request_members.h"

#include <stdexcept>

#include "common/json_body.h"
#include "integration/monitoragem.h"

namespace trelvo::integration {

std::string valueText(const rest::Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return common::jsonText(value);
}

namespace {

[[noreturn]] void campoAusente(std::string_view key) {
  throw std::runtime_error("O campo \"" + std::string(key) + "\" não foi encontrado no json!");
}

}  // namespace

// The reference points into `object`, so it must not outlive it.
const rest::Json& memberValue(const rest::Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end()) campoAusente(key);
  return *it;
}

std::string memberText(const rest::Json& object, std::string_view key) {
  return valueText(memberValue(object, key));
}

// A value that is no object leaves the member absent. A key holding an object or array is present
// with an empty text, so texto() does not throw for it.
Membro::Membro(const rest::Json& object, const char* key) : key_(key) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it != object.end()) texto_ = valueText(*it);
}

const std::string& Membro::texto() const {
  if (!texto_) campoAusente(key_);
  return *texto_;
}

const std::string& Membro::textoOuVazio() const {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string vazio;
  return texto_ ? *texto_ : vazio;
}

rest::Json respostaSucesso() {
  rest::Json resposta = rest::Json::object();
  resposta["status"] = "1";
  resposta["mensagem"] = "Sucesso!";
  return resposta;
}

rest::Json respostaFalha(const std::string& mensagem) {
  rest::Json resposta = rest::Json::object();
  resposta["status"] = "0";
  resposta["mensagem"] = mensagem;
  return resposta;
}

bool respostaIncompleta(const rest::Json& resposta) {
  // Counts members without checking their names: an empty answer is incomplete, one with two
  // members is kept.
  return resposta.size() < 2;
}

void responderFalha(rest::Json& resposta, const std::exception& e,
                    const std::function<std::string(const std::string&)>& mensagem) {
  log("Rollback");
  log("JsResult: " + std::to_string(resposta.size()));
  if (respostaIncompleta(resposta)) {
    const std::string motivo = e.what();
    resposta = respostaFalha(mensagem(motivo));
    log("Erro: " + motivo);
  }
}

std::string textoMonetario(std::string_view text) {
  std::string out(text);
  // "1234.56" becomes "1234,56"; a text without a point, such as "12", is unchanged.
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out;
}

std::string identificadoresPreCadastro(const rest::Json& jsonObj) {
  std::string out;
  const auto clients = jsonObj.find("clients");
  if (clients == jsonObj.end() || !clients->is_array()) return out;
  for (const rest::Json& client : *clients) {
    if (!client.is_object()) continue;
    const auto id = client.find("id_cliente_trelvo");
    if (id == client.end() || id->is_null()) continue;
    if (!out.empty()) out += ", ";
    out += valueText(*id);
    // Checked after appending, so the result may exceed the limit by part of the last identifier;
    // it only stops needless work on long requests.
    if (out.size() > common::CallJournal::kMaxIdentifier) break;
  }
  return out;
}

}  // namespace trelvo::integration
