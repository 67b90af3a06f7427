// Time to create a TTIntegracao, as the first call of every REST session
// does: read config.ini, store the session data, borrow a set-up connection
// and give it back. "Pooled" reuses an idle connection; "NewConnection"
// closes the idle ones first, so each creation connects and runs the role
// and NLS set-up.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "erp/erp_database.h"
#include "erp/routines.h"
#include "integration/database_session.h"
#include "integration/ttintegracao.h"
#include "rest/session.h"

namespace {

namespace fs = std::filesystem;
using trelvo::integration::ModuleOptions;
using trelvo::integration::SessionPools;
using trelvo::integration::TTIntegracao;

// A working directory with an embedded ERP and its config.ini.
class BenchErp {
 public:
  BenchErp() {
    trelvo::erp::installRoutines();
    dir_ = fs::temp_directory_path() / ("trelvo-module-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string db = (dir_ / "erp.db").string();
    trelvo::erp::initDatabase(db);
    std::ofstream(dir_ / "config.ini")
        << "[Server]\nDatabase=" << db << "\nUser_Name=" << trelvo::erp::kDefaultUser
        << "\nPassword=" << trelvo::erp::kDefaultPassword << "\n";
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~BenchErp() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
  fs::path previous_;
};

// Creates instances in a session, as the REST layer does; with
// newConnection the idle connections are closed before each creation.
void createInstances(benchmark::State& state, bool newConnection) {
  BenchErp erp;
  SessionPools pools;
  const ModuleOptions options{trelvo::db::kDefaultConfigPath, &pools};
  trelvo::rest::Session session("bench");
  trelvo::rest::SessionScope scope(&session);
  { TTIntegracao warm(options); }
  for (auto _ : state) {
    if (newConnection) {
      state.PauseTiming();
      pools.closeIdle();
      state.ResumeTiming();
    }
    TTIntegracao module(options);
    benchmark::DoNotOptimize(module);
  }
}

void BM_CreateInstance_Pooled(benchmark::State& state) {
  createInstances(state, false);
}
BENCHMARK(BM_CreateInstance_Pooled)->Unit(benchmark::kMicrosecond);

void BM_CreateInstance_NewConnection(benchmark::State& state) {
  createInstances(state, true);
}
BENCHMARK(BM_CreateInstance_NewConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
