// The integration log: one row per call, its texts written by key after
// it, then the resource's last-call columns. Each statement commits on its
// own (the connector's connection is in auto-commit).

#include <exception>
#include <stdexcept>

#include "common/clock.h"
#include "common/diag_log.h"
#include "common/metrics.h"
#include "common/regional.h"
#include "common/text.h"
#include "db/erp_session.h"
#include "db/query.h"
#include "payment/connector_statements.h"
#include "payment/dravona_checkout_conn.h"

namespace trelvo::payment {

namespace {

common::DateTime agoraAoSegundo() {
  common::DateTime agora = common::toLocal(common::clock().now());
  // Stored times are whole seconds: 14:07:09.450 becomes 14:07:09.000.
  agora.millisecond = 0;
  return agora;
}

}  // namespace

// Any failure, including one to get the connection, is reported with the same message, so that
// text alone does not prove the sequence is missing. A double holds integers exactly up to 2^53,
// which bounds the ids that callers can cast back.
double TDravonaCheckoutConn::Sequence(const std::string& ANome) {
  const std::string nome = common::AllTrim(ANome);
  try {
    return db::nextSequenceValue(FDConnection(), nome);
  } catch (const std::exception&) {
    throw std::runtime_error("Sequence " + nome + " não existe!");
  }
}

// Finds the resource, draws the log id, then writes the row, its texts and the resource's
// last-call columns. As there is no common transaction, a failure partway keeps what was already
// written: if the text update fails, the log row stays without its texts and the resource row is
// not touched.
void TDravonaCheckoutConn::GravaLogIntegracao(const std::string& AIdAPI,
                                              const std::string& Arecurso, TMetodo AMetodo,
                                              int AStatusCode, const std::string& AChave,
                                              const std::string& AJson_envio,
                                              const std::string& AJson_retorno,
                                              const std::string& AIdentificador) {
  try {
    const std::string palavra = palavraLog(AMetodo);
    // With identifier "123" and POST the column reads "123 INCLUSÃO"; with the default empty
    // identifier, as RequestJson calls it, just "INCLUSÃO".
    const std::string identificador =
        AIdentificador.empty() ? palavra : AIdentificador + " " + palavra;
    const SituacaoIntegracao situacao = situacaoPorStatus(AStatusCode);
    // Counted before any database work, so calls whose resource has no row, or whose log write
    // fails, are included. The label takes one of the five fixed texts of situacaoPorStatus, which
    // keeps the number of series small.
    common::metrics()
        .counter("trelvo_gateway_calls_total", "Card gateway calls by integration situation.",
                 common::metricLabel("situacao", situacao.situacao))
        .add();
    db::Connection& connection = FDConnection();

    db::Query recurso(connection, kRecursoLog);
    recurso.bind("nome_recurso", Arecurso, db::FieldCategory::Text);
    recurso.bind("id_integracao_api", AIdAPI, db::FieldCategory::Text);
    recurso.open();
    // A call under a name with no resource row is not logged.
    if (recurso.isEmpty()) return;
    const std::int64_t idRecurso = recurso.fieldByName("id_integracao_recurso").asInt64();

    // Drawn only after the resource was found, so calls that are not logged use up no sequence
    // number. The id is kept because the text update needs it as its key.
    const auto idLog = static_cast<std::int64_t>(Sequence(kSequenciaLog));
    db::Query linha(connection, kInsertLog);
    linha.bind("id_integracao_log", idLog, db::FieldCategory::Integer);
    linha.bind("id_integracao_recurso", idRecurso, db::FieldCategory::Integer);
    linha.bind("timestamp_log", agoraAoSegundo(), db::FieldCategory::DateTime);
    linha.bind("identificador", identificador, db::FieldCategory::Text);
    linha.bind("chave", AChave, db::FieldCategory::Text);
    linha.bind("situacao", std::string(situacao.situacao), db::FieldCategory::Text);
    linha.bind("resolve_integracao", std::int64_t{situacao.resolveIntegracao},
               db::FieldCategory::SmallInt);
    linha.execute();

    db::Query textos(connection, kUpdateLogTextos);
    textos.bind("json_envio", AJson_envio, db::FieldCategory::Memo);
    // The same returned text fills both json_retorno and mensagem_retorno; for a failed call,
    // RequestJson passes the error object here.
    textos.bind("json_retorno", AJson_retorno, db::FieldCategory::Memo);
    textos.bind("mensagem_retorno", AJson_retorno, db::FieldCategory::Memo);
    textos.bind("id_integracao_log", idLog, db::FieldCategory::Integer);
    textos.execute();

    db::Query ultima(connection, kUpdateRecursoLog);
    // The clock is read again, so this time can be slightly later than the timestamp_log of the
    // row it belongs to.
    ultima.bind("ponteiro_integracao", agoraAoSegundo(), db::FieldCategory::DateTime);
    ultima.bind("ultima_mensagem", std::string(situacao.ultimaMensagem), db::FieldCategory::Text);
    ultima.bind("id_integracao_recurso", idRecurso, db::FieldCategory::Integer);
    ultima.execute();
  } catch (const std::exception& e) {
    // The call's own outcome stands; operators see that its log is missing.
    common::diagWarn("payment",
                     "integration log not written for resource " + Arecurso + ": " + e.what());
  }
}

}  // namespace trelvo::payment
