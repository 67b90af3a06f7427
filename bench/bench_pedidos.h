#pragma once
// Orders of 10 items as the order benches post them: to many copies of a
// demo customer, by direct calls or over HTTP from sessions.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/test_client.h"
#include "rest/server_class.h"
#include "support/pedido_exemplo.h"

namespace trelvo::bench {

inline constexpr char kPath[] = "/datasnap/rest/TTIntegracao/Pedido";

using rest::Json;

inline Json item(int n) {
  static const char* produtos[] = {"100", "101", "102", "103"};
  Json i = Json::object();
  i["qtd_item"] = std::to_string(1 + n % 7);
  i["unidade_venda"] = (n % 4 == 0) ? "U" : "";
  i["valor_unitario"] = "1.00";
  i["cod_produto"] = produtos[n % 4];
  i["num_item_cliente"] = std::to_string(n + 1);
  return i;
}

// The CRM sends orders of many customers: each order goes to one of these
// copies of customer 1001, in turn, so no customer piles up pending orders
// that the credit check would sum after every item. A run stores about
// 20,000 orders: with 100 customers each piled up some 200, and the CPU time
// of an order doubled within the run.
constexpr int kClientes = 1000;
constexpr int kPrimeiroCliente = 50000;

inline void criarClientes(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int n = 0; n < kClientes; ++n) {
    const std::string copia =
        "CREATE TEMP TABLE C AS SELECT * FROM VELMORA_FIN_CLIENTE WHERE CODIGO_CLIENTE = 1001;"
        "UPDATE C SET CODIGO_CLIENTE = " +
        std::to_string(kPrimeiroCliente + n) +
        ", CGC = NULL, CGC_MATRIZ = NULL;"
        "INSERT INTO VELMORA_FIN_CLIENTE SELECT * FROM C; DROP TABLE C;";
    char* error = nullptr;
    if (sqlite3_exec(db, copia.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "bench customers: %s\n", error ? error : "?");
      std::exit(1);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

inline std::atomic<int> gCliente{0};

// An order of one of the bench customers (category 2: no available-credit
// block; its own per-order limit of 5000 is assessed after every item).
inline Json pedido(const std::string& id, int itens) {
  Json p = trelvo::integration::test::pedidoExemplo(id);
  p["cod_pdv"] = std::to_string(kPrimeiroCliente + gCliente++ % kClientes);
  p["data_embarque_carga"] = "";
  p["valor_total"] = "100.00";
  p["cod_endereco_entrega"] = "1";
  p["origem"] = "bench";
  p["itens"] = Json::array();
  for (int n = 0; n < itens; ++n) p["itens"].push_back(item(n));
  return p;
}

inline void exigir(const Json& answer, const char* what) {
  if (answer.value("status", "") != "1") {
    std::fprintf(stderr, "%s failed: %s\n", what, answer.dump().c_str());
    std::exit(1);
  }
}

inline std::atomic<long> gNext{0};
inline std::string novoId(const char* prefix) {
  return prefix + std::to_string(gNext++);
}

// Orders posted over HTTP for `seconds` from `sessions` connections, each
// in a session of its own (learned from its first answer); orders/s. Any
// answer but a success ends the program.
inline double httpRate(unsigned short port, int sessions, int itens, double seconds,
                       const char* prefix, const Json& modelo = {}) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&] {
      trelvo::testing::HttpClient client(port);
      std::string pragma;
      while (std::chrono::steady_clock::now() < end && !failed) {
        Json p = modelo.is_null() ? pedido(novoId(prefix), itens) : modelo;
        p["id_pedido_trelvo"] = novoId(prefix);
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "application/json"}};
        if (!pragma.empty()) headers.emplace_back("Pragma", pragma);
        const auto reply = client.request("POST", kPath, p.dump(), headers);
        if (reply.status != 200 || reply.body.find(R"("status":"1")") == std::string::npos) {
          failed = true;
          std::fprintf(stderr, "http call failed: %d %s\n", reply.status, reply.body.c_str());
          return;
        }
        if (pragma.empty()) {
          const std::string h = reply.header("pragma");
          pragma = h.substr(0, h.find(','));
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) std::exit(1);
  return done / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace trelvo::bench
