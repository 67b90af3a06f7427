#include "integration/pedido_fixture.h"

namespace trelvo::integration::test {

namespace {
constexpr char kPath[] = "/datasnap/rest/TTIntegracao/Pedido";
}

rest::Json item(const std::string& qtd, const std::string& produto, const std::string& preco,
                const std::string& unidade, const std::string& numItem) {
  rest::Json i = rest::Json::object();
  i["qtd_item"] = qtd;
  i["unidade_venda"] = unidade;
  i["valor_unitario"] = preco;
  i["cod_produto"] = produto;
  i["num_item_cliente"] = numItem;
  return i;
}

rest::Json pedidoExemplo(const std::string& id) {
  rest::Json p = rest::Json::object();
  p["id_pedido_trelvo"] = id;
  p["cod_pdv"] = "1001";
  p["cod_planta"] = "1";
  p["cod_agente"] = "12";
  p["codigo_especie_cobranca"] = "1";
  p["status_pedido"] = "A";
  p["data_pedido"] = "10/12/2026";
  p["data_entrega"] = "17/12/2026";
  p["data_embarque_carga"] = "16/12/2026";
  p["cod_categoria"] = "2";
  p["valor_total"] = "122.50";
  p["observacao_carga"] = "Entregar pela manhã";
  p["observacao_nf"] = "Pedido do CRM";
  p["cod_pedido_cliente"] = "PC-77";
  p["cod_cliente_conta_ordem"] = "";
  p["seqTabPreco"] = "18";
  p["cod_endereco_entrega"] = "2";
  p["id_forma_pagamento_bramont"] = "2";
  p["origem"] = "crm";
  p["itens"] =
      rest::Json::array({item("5", "102", "10.50", "", "1"), item("2", "100", "35", "U", "2")});
  return p;
}

Resposta PedidoHttp::postPedido(const rest::Json& pedido, const std::string& pragma) {
  return postTo(kPath, pedido.dump(), pragma);
}

std::string PedidoHttp::col(const std::string& column, const std::string& id) const {
  return scalar("SELECT " + column + " FROM " + kPedido + " WHERE ID_INTEGRACAO = '" + id + "'");
}

int PedidoHttp::itens(const std::string& id) const {
  return count(kItem, "SEQUENCIAL_PEDIDO IN (SELECT SEQUENCIAL_PEDIDO FROM " +
                          std::string(kPedido) + " WHERE ID_INTEGRACAO = '" + id + "')");
}

std::string PedidoHttp::pegada() const {
  return scalar(std::string("SELECT (SELECT COUNT(*) FROM ") + kPedido +
                ") || '/' || (SELECT COUNT(*) FROM " + kItem +
                ") || '/' || (SELECT COUNT(*) FROM " + kRepre +
                ") || '/' || (SELECT COUNT(*) FROM " + kEspecieCliente + ")");
}

}  // namespace trelvo::integration::test
