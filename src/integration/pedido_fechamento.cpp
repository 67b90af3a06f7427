// The second phase: the card payment link, then the order is closed.

#include <stdexcept>
#include <string>

#include "common/log_sink.h"
#include "integration/intake_outcome.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "payment/cielo_checkout.h"

namespace trelvo::integration {

bool PedidoIntake::pedeLinkCartao() {
  db::Query& especie = sets_.tbEspecieCobranca;
  return !especie.isEmpty() && especie.fieldByName("TIPO").asText() == "CT" &&
         especie.fieldByName("TIPO_INTEGRACAO_API").asInt64() == 1;
}

void PedidoIntake::cobrancaCartao() {
  db::Query& especie = sets_.tbEspecieCobranca;
  if (especie.isEmpty() || especie.fieldByName("TIPO").asText() != "CT") return;
  log("Tipo Cobrança Cartão");
  if (!pedeLinkCartao()) return;
  log("Inicia Integração Cielo");
  // One checkout per card order: two orders at once never share one, and
  // none outlives its call.
  payment::TCieloCheckout checkout(module_.checkoutOptions());
  checkout.vIdentificador = "TrelvoCRM";
  std::string VResponse;
  const std::string VRetornoAPI =
      checkout.CriarLinkPagamento(std::to_string(seqPedido_), VResponse);
  if (VRetornoAPI != "OK") throw CardLinkFailure(VRetornoAPI, checkout.lastOutcome());
}

void PedidoIntake::fecharPedido() {
  log("Update Pedido Situação Fechado");
  tbPedido_.first();
  tbPedido_.edit();
  tbPedido_.fieldByName("FECHADO").setInt64(1);
  tbPedido_.post();
  tbPedido_.applyUpdates();
  checarErros();
}

}  // namespace trelvo::integration
