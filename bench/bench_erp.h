#pragma once
// What the HTTP benchmarks share: a fresh embedded ERP in a temp folder
// (working directory and TMPDIR moved there, config.ini naming it) and the
// pre-registration document they post.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "erp/erp_database.h"
#include "erp/routines.h"
#include "rest/server_class.h"

namespace trelvo::bench {

// One client for company 1; odd n in the automatic flow.
inline rest::Json preCadastroBody(int n) {
  using rest::Json;
  Json c = Json::object();
  c["fluxo_cadastro"] = (n % 2) ? "AUTOMATICO" : "MANUAL";
  c["email_faturamento"] = "financeiro@bench.example";
  c["cep"] = "01310100";
  c["cidade"] = "São Paulo";
  c["logradouro"] = "Avenida Paulista";
  c["bairro"] = "Bela Vista";
  c["id_cliente_trelvo"] = "BENCH-" + std::to_string(n);
  c["razao_social"] = "Mercado Bench Ltda";
  c["nome_fantasia"] = "Bench";
  c["inscricao_estadual"] = "ISENTO";
  c["inscricao_municipal"] = "";
  c["tipo_pessoa"] = "J";
  c["cnpj_cpf"] = "11.222.333/0001-81";
  c["numero_telefone"] = "1133334444";
  c["numero_celular"] = "11999998888";
  c["nome_contato"] = "Ana";
  c["data_nascimento_contato"] = "15/04/1980";
  c["email_comercial"] = "compras@bench.example";
  c["numero_logradouro"] = "1000";
  c["estado"] = "SP";
  c["complemento"] = "";
  c["sugestao_limite_credito"] = "1500.00";
  c["observacao"] = "";
  c["opt_simp_nac"] = "Y";
  c["nao_contribuinte"] = "N";
  c["origem"] = "crm";
  c["codigo_agente"] = "";
  c["atividade_comercial"] = "RES";
  c["fotos"] = Json::parse(R"({"sintegra":["https://docs.example/s"]})");
  c["codigos_cnaes"] = Json::parse(R"([{"codigo":"5611-2/01"}])");
  Json b = Json::object();
  b["clients"] = Json::array({c});
  return b;
}

// A temp folder holding erp.db and config.ini; the process works in it
// while the object lives, and it is removed afterwards. With odbc the
// server reaches erp.db through the SQLite ODBC driver.
class BenchErp {
 public:
  explicit BenchErp(const std::string& name, bool odbc = false) {
    namespace fs = std::filesystem;
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("trelvo-bench-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);  // log documents go beside the database
    fs::current_path(dir_);
    erp::installRoutines();
    erp::initDatabase((dir_ / "erp.db").string());
    std::ofstream ini(dir_ / "config.ini");
    const std::string file = (dir_ / "erp.db").string();
    if (odbc) {
      ini << "[Server]\nDriver=odbc\nDialect=sqlite\nDatabase=Driver=SQLite3;Database=" << file
          << ";";
    } else {
      ini << "[Server]\nDatabase=" << file;
    }
    ini << "\nUser_Name=" << erp::kDefaultUser << "\nPassword=" << erp::kDefaultPassword << "\n";
  }
  ~BenchErp() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir_, ec);
  }
  BenchErp(const BenchErp&) = delete;
  BenchErp& operator=(const BenchErp&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace trelvo::bench
