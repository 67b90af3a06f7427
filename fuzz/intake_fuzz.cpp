// Feeds arbitrary request bodies to an intake of a service instance on an
// embedded ERP in a temporary folder, as the REST layer does: bodies that
// are JSON objects reach updatePreCadastro (fuzz_pre_cadastro) or
// updatePedido (fuzz_pedido, built with TRELVO_FUZZ_PEDIDO). Every answer
// must be the two-member result with status "0" or "1"; nothing may escape,
// but for an order without "id_pedido_trelvo", whose refusal has no
// identifier to name and ends as an error of the REST layer. Card orders
// meet a gateway that refuses the connection.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_body.h"
#include "erp/erp_database.h"
#include "erp/routines.h"
#include "integration/database_session.h"
#include "integration/ttintegracao.h"

namespace {

namespace fs = std::filesystem;
using trelvo::rest::Json;

// The ERP, its config.ini and the service instance, for the whole run; the
// folder goes when the fuzzer exits.
class Target {
 public:
  Target() {
    std::string pattern = (fs::temp_directory_path() / "trelvo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    trelvo::erp::installRoutines();
    const std::string database = (dir_ / "erp.db").string();
    trelvo::erp::initDatabase(database);
    std::ofstream(dir_ / "config.ini")
        << "[Server]\nDatabase=" << database << "\nUser_Name=" << trelvo::erp::kDefaultUser
        << "\nPassword=" << trelvo::erp::kDefaultPassword << "\n";
    module_ = std::make_unique<trelvo::integration::TTIntegracao>(
        trelvo::integration::ModuleOptions{(dir_ / "config.ini").string(), &pools_});
  }
  ~Target() {
    module_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  trelvo::integration::TTIntegracao& module() { return *module_; }

 private:
  fs::path dir_;
  trelvo::integration::SessionPools pools_;
  std::unique_ptr<trelvo::integration::TTIntegracao> module_;
};

Target& target() {
  static Target instance;
  return instance;
}

bool isResult(const Json& answer) {
  if (!answer.is_object() || answer.size() != 2) return false;
  const auto status = answer.find("status");
  const auto mensagem = answer.find("mensagem");
  return status != answer.end() && mensagem != answer.end() && status->is_string() &&
         mensagem->is_string() && (*status == "0" || *status == "1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json body;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!trelvo::common::parseJsonKeepingLiterals(text, body) || !body.is_object()) return 0;
  Json answer;
  try {
#if defined(TRELVO_FUZZ_PEDIDO)
    answer = target().module().updatePedido(body);
#else
    answer = target().module().updatePreCadastro(body);
#endif
  } catch (const std::exception& e) {
#if defined(TRELVO_FUZZ_PEDIDO)
    if (!body.contains("id_pedido_trelvo") &&
        std::string_view(e.what()) == "O campo \"id_pedido_trelvo\" não foi encontrado no json!") {
      return 0;
    }
#endif
    std::fprintf(stderr, "escaped: %s\n", e.what());
    __builtin_trap();
  }
  if (!isResult(answer)) {
    std::fprintf(stderr, "not a result: %s\n", trelvo::common::dumpJson(answer).c_str());
    __builtin_trap();
  }
  return 0;
}
