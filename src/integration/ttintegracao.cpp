/*
 * Exposes the integration module to the REST server and forwards its calls. Registration describes
 * the class, its factory and its four methods; each method entry unpacks its first JSON argument,
 * casts the server object back to the module and calls the member. The two updates hand their JSON
 * to the intake functions, while PreCadastro reads the module's own working set and converts the
 * rows.
 */
#include "integration/ttintegracao.h"

#include <memory>
#include <stdexcept>

#include "common/json_body.h"
#include "convert/converter.h"
#include "integration/pedido.h"
#include "integration/pre_cadastro.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

// A text argument: a path segment's text, "" for null (missing), and the
// value's text for anything else.
std::string textArg(const rest::Json& arg) {
  return arg.is_null() ? std::string() : common::jsonText(arg);
}

// Keeps a missing key apart from an empty one: null gives no value, so PreCadastro answers null,
// whereas "" is looked up like any other key.
std::optional<std::string> optionalTextArg(const rest::Json& arg) {
  if (arg.is_null()) return std::nullopt;
  return common::jsonText(arg);
}

TTIntegracao& self(rest::ServerObject& obj) {
  // The cast is unchecked and relies on the factory below creating nothing but TTIntegracao
  // objects for this class.
  return static_cast<TTIntegracao&>(obj);
}

}  // namespace

rest::Json TTIntegracao::PreCadastro(const std::optional<std::string>& Key) {
  if (!Key) return nullptr;
  // Opened after the null check and held until return, so the read and the conversion of its rows
  // both happen inside the scope.
  CallScope scope(*this);
  ModuleWorkingSet& lookup = tbPreCadastro();
  // The CRM's identifier as given: text keeps leading zeros.
  lookup.bind(kIdClienteTrelvoParam, *Key, db::FieldCategory::Text);
  // Always a fresh read, never rows left from an earlier use.
  lookup.reopen();
  return convert::AsJSONArray(lookup);
}

rest::Json TTIntegracao::Pedido(const std::string& /*Key*/) {
  return nullptr;
}

rest::Json TTIntegracao::updatePreCadastro(const rest::Json& jsonObj) {
  return postPreCadastro(*this, jsonObj);
}

rest::Json TTIntegracao::updatePedido(const rest::Json& jsonObj) {
  return postPedido(*this, jsonObj);
}

void registerTTIntegracao(rest::DSServer& server) {
  registerTTIntegracao(server, ModuleOptions{});
}

void registerTTIntegracao(rest::DSServer& server, ModuleOptions options) {
  using rest::Json;
  using rest::ParamKind;
  rest::ServerClass cls;
  cls.name = "TTIntegracao";
  cls.lifeCycle = rest::LifeCycle::Session;
  // The options are moved once into a shared constant object; every module the factory creates
  // refers to that same copy.
  cls.create = [shared = std::make_shared<const ModuleOptions>(std::move(options))] {
    return std::make_unique<TTIntegracao>(shared);
  };
  cls.methods = {
      {"PreCadastro",
       {{"Key", ParamKind::Text}},
       [](rest::ServerObject& obj, const std::vector<Json>& args) {
         return self(obj).PreCadastro(optionalTextArg(args.at(0)));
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
  // Moves the description away, so name, factory and methods must all be set before this.
  server.registerClass(std::move(cls));
}

}  // namespace trelvo::integration
