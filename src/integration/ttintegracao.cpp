#include "integration/ttintegracao.h"

#include <memory>
#include <stdexcept>

#include "rest/json_body.h"

namespace trelvo::integration {

namespace {

// Operations whose database work is not part of this build yet fail
// plainly instead of answering something that looks like success.
[[noreturn]] void notAvailable(const std::string& operation) {
  throw std::runtime_error("Operação " + operation + " não disponível nesta versão do servidor.");
}

// A text argument: a path segment's text, "" for null (missing), and the
// value's text for anything else.
std::string textArg(const rest::Json& arg) {
  return arg.is_null() ? std::string() : rest::jsonText(arg);
}

TTIntegracao& self(rest::ServerObject& obj) {
  return static_cast<TTIntegracao&>(obj);
}

}  // namespace

rest::Json TTIntegracao::PreCadastro(const std::string& /*Key*/) {
  notAvailable("PreCadastro");
}

rest::Json TTIntegracao::Pedido(const std::string& /*Key*/) {
  return nullptr;
}

rest::Json TTIntegracao::updatePreCadastro(const rest::Json& /*jsonObj*/) {
  notAvailable("updatePreCadastro");
}

rest::Json TTIntegracao::updatePedido(const rest::Json& /*jsonObj*/) {
  notAvailable("updatePedido");
}

void registerTTIntegracao(rest::DSServer& server) {
  using rest::Json;
  using rest::ParamKind;
  rest::ServerClass cls;
  cls.name = "TTIntegracao";
  cls.lifeCycle = rest::LifeCycle::Session;
  cls.create = [] { return std::make_unique<TTIntegracao>(); };
  cls.methods = {
      {"PreCadastro",
       {{"Key", ParamKind::Text}},
       [](rest::ServerObject& obj, const std::vector<Json>& args) {
         return self(obj).PreCadastro(textArg(args.at(0)));
       }},
      {"updatePreCadastro",
       {{"jsonObj", ParamKind::JsonObject}},
       [](rest::ServerObject& obj, const std::vector<Json>& args) {
         return self(obj).updatePreCadastro(args.at(0));
       }},
      {"Pedido",
       {{"Key", ParamKind::Text}},
       [](rest::ServerObject& obj, const std::vector<Json>& args) {
         return self(obj).Pedido(textArg(args.at(0)));
       }},
      {"updatePedido",
       {{"jsonObj", ParamKind::JsonObject}},
       [](rest::ServerObject& obj, const std::vector<Json>& args) {
         return self(obj).updatePedido(args.at(0));
       }},
  };
  server.registerClass(std::move(cls));
}

}  // namespace trelvo::integration
