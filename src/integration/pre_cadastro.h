#pragma once
// The pre-registration intake behind POST /datasnap/rest/TTIntegracao/
// PreCadastro: every client object of the body becomes a pre-registration
// row with its e-mails, document links and CNAE codes, in one transaction
// on the module's connection; the last client is effectuated as a customer
// when its flow is automatic.
//
// The answer is {"status":"1","mensagem":"Sucesso!"} or status "0" with
// "Falha ao inserir o pre-cadastro: " and the reason. Only a connection or
// a transaction that cannot be had escapes as an error. After every call
// the log document "logPreCadastro<ddmmyyyy_hhmmss>.doc" is asked for.

#include "integration/ttintegracao.h"
#include "rest/server_class.h"

namespace trelvo::integration {

inline constexpr const char* kLogPreCadastroPrefix = "logPreCadastro";

rest::Json postPreCadastro(TTIntegracao& module, const rest::Json& jsonObj);

}  // namespace trelvo::integration
