/*
 * Posts an order as JSON text to the order endpoint and reads the stored rows back with SQL built
 * from the header's table names.
 */
#include "integration/pedido_fixture.h"

namespace trelvo::integration::test {

namespace {
constexpr char kPedidoPath[] = "/datasnap/rest/TTIntegracao/Pedido";
}

Resposta PedidoHttp::postPedido(const rest::Json& pedido, const std::string& pragma) {
  return postTo(kPedidoPath, pedido.dump(), pragma);
}

// `column` is pasted into the SQL as is, so callers may pass an expression such as ifnull(...).
std::string PedidoHttp::col(const std::string& column, const std::string& id) const {
  return scalar("SELECT " + column + " FROM " + kPedido + " WHERE ID_INTEGRACAO = '" + id + "'");
}

int PedidoHttp::itens(const std::string& id) const {
  return count(kItem, "SEQUENCIAL_PEDIDO IN (SELECT SEQUENCIAL_PEDIDO FROM " +
                          std::string(kPedido) + " WHERE ID_INTEGRACAO = '" + id + "')");
}

// Counts rows only, so an update in place leaves the text unchanged.
std::string PedidoHttp::pegada() const {
  return scalar(std::string("SELECT (SELECT COUNT(*) FROM ") + kPedido +
                ") || '/' || (SELECT COUNT(*) FROM " + kItem +
                ") || '/' || (SELECT COUNT(*) FROM " + kRepre +
                ") || '/' || (SELECT COUNT(*) FROM " + kEspecieCliente + ")");
}

}  // namespace trelvo::integration::test
