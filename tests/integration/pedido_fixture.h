#pragma once
// The order intake over real HTTP on an embedded ERP: an order of the demo
// data with every key, posting it, and reading rows back.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "integration/pre_cadastro_fixture.h"
#include "support/pedido_exemplo.h"

namespace trelvo::integration::test {

inline constexpr char kPedido[] = "VELMORA_VEN_PEDIDO";
inline constexpr char kItem[] = "VELMORA_VEN_ITEM_PEDIDO";
inline constexpr char kRepre[] = "VELMORA_FIN_CLIENTE_REPRESENTANTE";
inline constexpr char kEspecieCliente[] = "VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE";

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

// Runs post(i) for i < n on n threads that start together; an exception
// (no answer within the client's time-out) comes back as the body.
template <typename Post>
std::vector<Resposta> emParalelo(int n, Post post) {
  std::vector<Resposta> respostas(static_cast<std::size_t>(n));
  std::latch largada(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      largada.arrive_and_wait();
      try {
        respostas[static_cast<std::size_t>(i)] = post(i);
      } catch (const std::exception& e) {
        respostas[static_cast<std::size_t>(i)].body = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  return respostas;
}

}  // namespace trelvo::integration::test
