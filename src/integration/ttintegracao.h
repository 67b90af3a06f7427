#pragma once
// TTIntegracao: the service module behind /datasnap/rest/TTIntegracao. One
// instance per REST session; its four public operations are exposed over
// REST (GET PreCadastro/{Key}, POST PreCadastro, GET Pedido/{Key}, POST
// Pedido).

#include <string>

#include "rest/server_class.h"

namespace trelvo::integration {

class TTIntegracao : public rest::ServerObject {
 public:
  TTIntegracao() = default;

  // Reads a pre-registration: its rows as a JSON array, null when none.
  rest::Json PreCadastro(const std::string& Key);
  // Reads an order: the key is accepted and not used; the answer is null.
  rest::Json Pedido(const std::string& Key);
  // The pre-registration intake; its result object is returned unchanged.
  rest::Json updatePreCadastro(const rest::Json& jsonObj);
  // The order intake; its result object is returned unchanged.
  rest::Json updatePedido(const rest::Json& jsonObj);
};

// Registers TTIntegracao under its name with the Session life cycle.
void registerTTIntegracao(rest::DSServer& server);

}  // namespace trelvo::integration
