// The second phase: the card payment link, then the order is closed.

#include <stdexcept>
#include <string>

#include "integration/intake_outcome.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "payment/cielo_checkout.h"

namespace trelvo::integration {

void cobrancaCartao(ChamadaPedido& c) {
  if (!pagoComCartao(c.especie.tipo)) return;
  log("Tipo Cobrança Cartão");
  const std::int64_t tipoIntegracaoApi =
      c.sets.tbEspecieCobranca.fieldByName("TIPO_INTEGRACAO_API").asInt64();
  if (!pedeLinkCartao(c.especie.tipo, tipoIntegracaoApi)) return;
  log("Inicia Integração Cielo");
  // One checkout per card order: two orders at once never share one, and
  // none outlives its call.
  payment::TCieloCheckout checkout(c.module.checkoutOptions());
  checkout.vIdentificador = "TrelvoCRM";
  std::string VResponse;
  const std::string VRetornoAPI =
      checkout.CriarLinkPagamento(std::to_string(c.seqPedido), VResponse);
  if (VRetornoAPI != "OK") throw CardLinkFailure(VRetornoAPI, checkout.lastOutcome());
}

void fecharPedido(ChamadaPedido& c) {
  log("Update Pedido Situação Fechado");
  c.tbPedido.first();
  c.tbPedido.edit();
  c.tbPedido.fieldByName("FECHADO").setInt64(1);
  c.tbPedido.post();
  c.tbPedido.applyUpdates();
  checarErros(c);
}

}  // namespace trelvo::integration
