#pragma once
// How the intakes read a request's members, and give their answers.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/call_journal.h"
#include "rest/server_class.h"

namespace trelvo::integration {

// The text of a request value: a string's content, a number's literal,
// "true"/"false", "null" for null, and an empty text for an object or array.
std::string valueText(const rest::Json& value);

// Member `key` of a client object; a missing key fails the request with a
// message naming it.
const rest::Json& memberValue(const rest::Json& object, std::string_view key);
// The text of that member.
std::string memberText(const rest::Json& object, std::string_view key);

// A member of a request decoded once: its text, or absent. Only a step that
// reads an absent member fails, and with the message memberValue gives, so a
// request fails at the same step, naming the same key, as when each step
// read the JSON itself.
class Membro {
 public:
  Membro() = default;
  // Absent until given its text.
  explicit Membro(const char* key) : key_(key) {}
  Membro(const rest::Json& object, const char* key);
  void definir(std::string texto) { texto_ = std::move(texto); }

  // Throws "O campo ... não foi encontrado no json!" when absent.
  const std::string& texto() const;
  // The text, or an empty one when absent (for keys taken before the steps
  // run, such as the locks').
  const std::string& textoOuVazio() const;
  bool presente() const { return texto_.has_value(); }

 private:
  const char* key_ = "";
  std::optional<std::string> texto_;
};

// The members of a request value, by key.
template <class T>
using CampoRequest = std::pair<const char*, Membro T::*>;

// Decodes the members `campos` names from `object` into `destino`, in one
// pass over the object's members (finding each key in turn would scan the
// ordered object once per key); `outro(key, value)` sees every other member.
// The key index is built once, from the first `campos` given for a type and
// call site: each request type has one table of its fields.
template <class T, std::size_t N, class Outro>
void lerMembros(const rest::Json& object, T& destino, const CampoRequest<T> (&campos)[N],
                Outro&& outro) {
  static const std::unordered_map<std::string_view, Membro T::*> indice = [&campos] {
    std::unordered_map<std::string_view, Membro T::*> m;
    for (const auto& [key, membro] : campos) m.emplace(key, membro);
    return m;
  }();
  for (const auto& [key, membro] : campos) destino.*membro = Membro(key);
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (const auto f = indice.find(it.key()); f != indice.end()) {
      (destino.*(f->second)).definir(valueText(it.value()));
    } else {
      outro(it.key(), it.value());
    }
  }
}

template <class T, std::size_t N>
void lerMembros(const rest::Json& object, T& destino, const CampoRequest<T> (&campos)[N]) {
  lerMembros(object, destino, campos, [](const std::string&, const rest::Json&) {});
}

// The two members of an intake's answer, in this order, both JSON strings:
// "status" "1" with "Sucesso!", or "0" with the reason.
rest::Json respostaSucesso();
rest::Json respostaFalha(const std::string& mensagem);
// A failure handler fills in the answer only when it lacks one of them.
bool respostaIncompleta(const rest::Json& resposta);

// The intakes' failure handler, after the rollback: logs "Rollback" and the
// answer's size, then, when the answer is incomplete, makes it the failure
// answer with `mensagem(reason)` and logs "Erro: " + reason.
void responderFalha(rest::Json& resposta, const std::exception& e,
                    const std::function<std::string(const std::string&)>& mensagem);

// A monetary text from the CRM: its first "." becomes the decimal comma.
std::string textoMonetario(std::string_view text);

// The CRM identifiers of a pre-registration's clients, comma-separated.
std::string identificadoresPreCadastro(const rest::Json& jsonObj);

}  // namespace trelvo::integration
