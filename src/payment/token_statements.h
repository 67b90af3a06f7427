#pragma once
// The checkout token's statements: the API row with the stored token and
// its expiry, and the renewal's update.

#include "db/statement.h"

namespace trelvo::payment {

#define TRELVO_DADOS_API_TOKEN_COLUMNS                                                         \
  "SELECT api.id_integracao_api, api.nome, trim(api.usuario) usuario, trim(api.senha) senha, " \
  "trim(api.token) token, api.validade_token FROM "
inline constexpr db::Statement kDadosAPIToken{
    "DadosAPIToken", TRELVO_DADOS_API_TOKEN_COLUMNS
    "velmora_mat.integracao_api api WHERE api.id_integracao_api = :id_integracao_api"};
#undef TRELVO_DADOS_API_TOKEN_COLUMNS

inline constexpr db::Statement kUpdateToken{"UpdateToken",
                                            "UPDATE VELMORA_MAT.INTEGRACAO_API\n"
                                            "SET TOKEN = :TOKEN\n"
                                            ",VALIDADE_TOKEN = :VALIDADE_TOKEN\n"
                                            "WHERE ID_INTEGRACAO_API = :ID_INTEGRACAO_API"};

// The resource lookups compare names in upper case, so a row named "TOKEN" matches this too.
inline constexpr const char* kRecursoToken = "Token";

}  // namespace trelvo::payment
