#pragma once
// Orders of the embedded ERP's demo data, for tests and benchmarks.

#include <string>

#include "rest/server_class.h"

namespace trelvo::integration::test {

// One item object.
inline rest::Json item(const std::string& qtd, const std::string& produto, const std::string& preco,
                       const std::string& unidade = "", const std::string& numItem = "") {
  rest::Json i = rest::Json::object();
  i["qtd_item"] = qtd;
  i["unidade_venda"] = unidade;
  i["valor_unitario"] = preco;
  i["cod_produto"] = produto;
  i["num_item_cliente"] = numItem;
  return i;
}

// An order of customer 1001 (agent 12, company 1, bank slip, category 2,
// condition "2", delivery place "2") with two items: 5 of product 102 at
// 10.50 and 2 of product 100 sold by the unit at 35.
inline rest::Json pedidoExemplo(const std::string& id = "TRV-PED-1") {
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

}  // namespace trelvo::integration::test
