#pragma once
// The connector's statements: the API row, the resource lookups and the
// integration-log writes. Oracle texts as the ERP contract gives them; the
// embedded ERP names its tables S_T and has LIMIT for rownum.

#include "db/statement.h"

namespace trelvo::payment {

// The API row with its URL stripped of one trailing "/".
#define TRELVO_DADOS_API_COLUMNS                                                                 \
  "SELECT api.id_integracao_api, api.nome, CASE WHEN substr(api.url, length(api.url), 1) = '/' " \
  "THEN substr(api.url, 1, length(api.url) - 1) ELSE api.url END url, trim(api.usuario) "        \
  "usuario, trim(api.senha) senha, trim(api.token) token FROM "
inline constexpr db::Statement kDadosAPIConexao{
    "DadosAPIConexao", TRELVO_DADOS_API_COLUMNS
    "velmora_mat.integracao_api api WHERE api.id_integracao_api = :id_integracao_api"};
#undef TRELVO_DADOS_API_COLUMNS

// A resource of an API that has a URL, by name ignoring letter case; both
// the enabled check and the resource path read it.
inline constexpr db::Statement kRecursoAPI{
    "RecursoAPI",
    "SELECT r.stored_procedure FROM velmora_mat.integracao_api api, "
    "velmora_mat.integracao_recurso r WHERE api.id_integracao_api = :IDIntegracaoAPI AND api.url "
    "IS NOT NULL AND r.id_integracao_api = api.id_integracao_api AND UPPER(r.nome_recurso) = "
    "UPPER(:NomeRecurso) ORDER BY r.id_integracao_recurso"};

#define TRELVO_RECURSO_LOG_COLUMNS                                                                \
  "select id_integracao_recurso, id_integracao_api, nome_recurso, stored_procedure, frequencia, " \
  "id_job, ponteiro_integracao, ultima_mensagem, resolve_automatico from "
inline constexpr db::Statement kRecursoLog{
    "RecursoLog",
    TRELVO_RECURSO_LOG_COLUMNS
    "velmora_mat.integracao_recurso r where upper(r.nome_recurso) = upper( :nome_recurso ) and "
    "r.id_integracao_api = :id_integracao_api and rownum <= 1",
    TRELVO_RECURSO_LOG_COLUMNS
    "velmora_mat_integracao_recurso r where upper(r.nome_recurso) = upper( :nome_recurso ) and "
    "r.id_integracao_api = :id_integracao_api limit 1"};
#undef TRELVO_RECURSO_LOG_COLUMNS

// The three text columns are left out here; kUpdateLogTextos fills them afterwards.
#define TRELVO_INSERT_LOG_COLUMNS                                                               \
  " (id_integracao_log, id_integracao_recurso, timestamp_log, identificador, chave, situacao, " \
  "resolve_integracao) VALUES (:id_integracao_log, :id_integracao_recurso, :timestamp_log, "    \
  ":identificador, :chave, :situacao, :resolve_integracao)"
inline constexpr db::Statement kInsertLog{
    "InsertLog", "INSERT INTO velmora_mat.integracao_log" TRELVO_INSERT_LOG_COLUMNS};
#undef TRELVO_INSERT_LOG_COLUMNS

// The texts go in by key after the row, bound, so any length fits.
inline constexpr db::Statement kUpdateLogTextos{"UpdateLogTextos",
                                                "update velmora_mat.integracao_log\n"
                                                "set json_envio = :json_envio,\n"
                                                "json_retorno = :json_retorno,\n"
                                                "mensagem_retorno = :mensagem_retorno\n"
                                                "where id_integracao_log = :id_integracao_log"};

inline constexpr db::Statement kUpdateRecursoLog{
    "UpdateRecursoLog",
    "UPDATE velmora_mat.integracao_recurso SET ponteiro_integracao = :ponteiro_integracao, "
    "ultima_mensagem = :ultima_mensagem WHERE id_integracao_recurso = :id_integracao_recurso"};

// Goes to Sequence(), not through a statement, so it has this one schema-qualified form.
inline constexpr const char* kSequenciaLog = "velmora_mat.sq_integracao_log";

}  // namespace trelvo::payment
