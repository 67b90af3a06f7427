// Sixteen sessions writing orders at once, each through its own
// TTIntegracao: sequences drawn inside write transactions, working sets
// applied and committed, and never a locking failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

// Both the number of threads and the count each of them waits for before it starts writing.
constexpr int kSessions = 16;
constexpr int kOrdersPerSession = 5;
constexpr int kItemsPerOrder = 3;

// One order with its items, in one transaction, as an intake writes it.
void writeOrder(TTIntegracao& module, std::vector<std::int64_t>& ids) {
  TTIntegracao::CallScope call(module);
  db::Transaction tx(module.conexao());
  // Sequence returns a double, which holds whole numbers exactly up to 2^53, so the cast loses
  // nothing below that.
  const auto order = static_cast<std::int64_t>(module.Sequence("velmora_ven.sq_pedido"));
  ModuleWorkingSet& header = module.tbPedido();
  // Drawn ids are positive, so -1 selects no order and the set opens empty, ready for the new row.
  header.bind(kSequencialPedidoParam, std::int64_t{-1});
  header.reopen();
  header.append();
  header.fieldByName("SEQUENCIAL_PEDIDO").setInt64(order);
  header.fieldByName("CODIGO_EMPRESA").setInt64(1);
  header.fieldByName("SITUACAO").setText("A");
  header.post();
  ModuleWorkingSet& items = module.tbPedidoItem();
  // The order was drawn just now, so its item set opens empty as well.
  items.bind(kSequencialPedidoItemParam, order);
  items.reopen();
  for (int i = 0; i < kItemsPerOrder; ++i) {
    const auto item = static_cast<std::int64_t>(module.Sequence("velmora_ven.sq_item_pedido"));
    items.append();
    items.fieldByName("sequencial_item_pedido").setInt64(item);
    items.fieldByName("sequencial_pedido").setInt64(order);
    items.fieldByName("sequencial_produto").setInt64(1 + i);
    items.fieldByName("quantidade").setInt64(2);
    items.post();
    // Orders and items draw from separate sequences whose values may coincide. The minus sign
    // keeps order 7 and item 7 apart, as 7 and -7, in the later search for duplicates.
    ids.push_back(-item);
  }
  // Failures while applying are collected in this list, so it is created before the first
  // applyUpdates and read before tx.commit(). Throwing on an entry leaves the transaction
  // uncommitted.
  module.criarErros();
  header.applyUpdates();
  header.commitUpdates();
  items.applyUpdates();
  items.commitUpdates();
  if (!module.erros()->empty()) throw std::runtime_error(module.erros()->front());
  tx.commit();
  ids.push_back(order);
}

TEST(ModuleConcurrency, SixteenSessionsWriteOrdersWithoutLockingFailures) {
  ErpWorkDir dir;
  dir.initErp();
  dir.writeConfig();
  SessionPools pools;
  const std::string ordersBefore = dir.scalar("SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO");

  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::int64_t> allIds;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    // The threads use the test's locals by reference, which holds because they are all joined
    // before those go out of scope.
    threads.emplace_back([&] {
      std::vector<std::int64_t> ids;
      try {
        TTIntegracao module(ModuleOptions{db::kDefaultConfigPath, &pools, {}});
        // Start together, so the writers really overlap.
        ++ready;
        while (ready.load() < kSessions) std::this_thread::yield();
        for (int o = 0; o < kOrdersPerSession; ++o) writeOrder(module, ids);
      } catch (const std::exception& e) {
        // A session that fails before it reports ready must still be counted, or the others would
        // wait forever. One that fails later counts twice, which the "less than" test allows.
        ++ready;
        // This lock ends with the catch block, before the same mutex is taken again below; holding
        // it longer would block the thread on itself.
        std::lock_guard lock(mutex);
        failures.push_back(e.what());
      }
      std::lock_guard lock(mutex);
      allIds.insert(allIds.end(), ids.begin(), ids.end());
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  // Each order gives one id and each of its three items another: 16 * 5 * (1 + 3) = 320.
  const std::size_t expected = kSessions * kOrdersPerSession * (1 + kItemsPerOrder);
  ASSERT_EQ(allIds.size(), expected);
  EXPECT_EQ(std::set<std::int64_t>(allIds.begin(), allIds.end()).size(), expected)
      << "a sequence value was handed out twice";
  // The seeded ERP may already hold orders, so the count is checked as a growth of 16 * 5 = 80.
  EXPECT_EQ(std::stoll(dir.scalar("SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO")),
            std::stoll(ordersBefore) + kSessions * kOrdersPerSession);
}

}  // namespace
}  // namespace trelvo::integration
