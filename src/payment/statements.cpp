#include "payment/statements.h"

#include "payment/checkout_statements.h"
#include "payment/connector_statements.h"
#include "payment/token_statements.h"

namespace trelvo::payment {

db::StatementList paymentStatements() {
  static constexpr const db::Statement* kAll[] = {&kTPedido,
                                                  &kAtualizaPercPreAutorizacao,
                                                  &kValidaDataVigenciaLink,
                                                  &kBlocoRetornoLink,
                                                  &kBlocoRetornoLinkExclusao,
                                                  &kBlocoPagamentoIDLink,
                                                  &kBlocoPagamentoOrderNumber,
                                                  &kBlocoCapturaTransacao,
                                                  &kDadosAPIConexao,
                                                  &kRecursoAPI,
                                                  &kRecursoLog,
                                                  &kInsertLog,
                                                  &kUpdateLogTextos,
                                                  &kUpdateRecursoLog,
                                                  &kDadosAPIToken,
                                                  &kUpdateToken};
  return kAll;
}

}  // namespace trelvo::payment
