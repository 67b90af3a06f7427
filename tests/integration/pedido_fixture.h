#pragma once
// The order intake over real HTTP on an embedded ERP: an order of the demo
// data with every key, posting it, and reading rows back.

#include <gtest/gtest.h>

#include <string>

#include "integration/pre_cadastro_fixture.h"

namespace trelvo::integration::test {

inline constexpr char kPedido[] = "VELMORA_VEN_PEDIDO";
inline constexpr char kItem[] = "VELMORA_VEN_ITEM_PEDIDO";
inline constexpr char kRepre[] = "VELMORA_FIN_CLIENTE_REPRESENTANTE";
inline constexpr char kEspecieCliente[] = "VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE";

// An order of customer 1001 (agent 12, company 1, bank slip, category 2,
// condition "2", delivery place "1") with two items: 5 of product 102 at
// 10.50 and 2 of product 100 sold by the unit at 35.
rest::Json pedidoExemplo(const std::string& id = "TRV-PED-1");
// One item object.
rest::Json item(const std::string& qtd, const std::string& produto, const std::string& preco,
                const std::string& unidade = "", const std::string& numItem = "");

class PedidoHttp : public PreCadastroHttp {
 protected:
  Resposta postPedido(const rest::Json& pedido, const std::string& pragma = {});
  // A column of the order whose ID_INTEGRACAO is `id`.
  std::string col(const std::string& column, const std::string& id = "TRV-PED-1") const;
  std::string seqDe(const std::string& id = "TRV-PED-1") const {
    return col("SEQUENCIAL_PEDIDO", id);
  }
  int itens(const std::string& id = "TRV-PED-1") const;
  // Every row the first phase of an order can write, for "nothing left" checks.
  std::string pegada() const;
};

}  // namespace trelvo::integration::test
