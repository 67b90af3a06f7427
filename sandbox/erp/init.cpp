/*
 * Builds a new ERP database in one pass: old files are cleared, then schema, credentials and seed
 * go in under one transaction. After the commit the highest seeded keys are read back, and the
 * sequence file is created from them, so its numbers continue where the seed stopped. Any
 * exception on the way removes both files again and is passed on.
 */
#include <filesystem>
#include <stdexcept>

#include "erp/credentials.h"
#include "erp/erp_database.h"
#include "erp/schema.h"
#include "erp/seed.h"
#include "erp/sequences.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

// Table and column are pasted into the SQL text unquoted, so they must be plain identifiers from
// the constant table below.
struct SequenceSource {
  const char* name;
  const char* table;
  const char* column;
};

// Every sequence starts after the highest key the seed used.
constexpr SequenceSource kSequences[] = {
    {"VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO", "VELMORA_VEN_ENTIDADE_PRE_CADASTRO",
     "ID_ENTIDADE_PRE_CADASTRO"},
    {"VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_EMAIL", "VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL",
     "ID_ENTIDADE_PRE_CADASTRO_EMAIL"},
    {"VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_ARQ", "VELMORA_VEN_ENTIDADE_PRE_CADASTRO_ARQUIVOS",
     "ID_ENTIDADE_PRE_CADASTRO_ARQ"},
    {"VELMORA_VEN.SQ_CNAE", "VELMORA_VEN_CNAE", "ID_CNAE"},
    {"VELMORA_VEN.SQ_CNAE_PRE_CADASTRO", "VELMORA_VEN_CNAE_PRE_CADASTRO", "ID_CNAE_PRE_CADASTRO"},
    {"VELMORA_VEN.SQ_PEDIDO", "VELMORA_VEN_PEDIDO", "SEQUENCIAL_PEDIDO"},
    {"VELMORA_VEN.SQ_ITEM_PEDIDO", "VELMORA_VEN_ITEM_PEDIDO", "SEQUENCIAL_ITEM_PEDIDO"},
    {"VELMORA_FIN.SQ_ESPECIE_COBRANCA_CLIENTE", "VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE",
     "ID_ESPECIE_COBRANCA_CLIENTE"},
    {"VELMORA_FIN.SQ_CLIENTE_REPRESENTANTE", "VELMORA_FIN_CLIENTE_REPRESENTANTE",
     "ID_CLIENTE_REPRESENTANTE"},
    {"VELMORA_MAT.SQ_INTEGRACAO_LOG", "VELMORA_MAT_INTEGRACAO_LOG", "ID_INTEGRACAO_LOG"},
    {"VELMORA_VEN.SQ_HISTORICO_TRANSACAO_CARTAO", "VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO",
     "ID_HISTORICO_TRANSACAO_CARTAO"},
    // Used by the effectuation of a pre-registration.
    {"VELMORA_VEN.SQ_ENTIDADE", "VELMORA_VEN_ENTIDADE", "ID_ENTIDADE"},
    {"VELMORA_FIN.SQ_CLIENTE", "VELMORA_FIN_CLIENTE", "CODIGO_CLIENTE"},
};

// Covers both databases with their WAL and shared-memory files. Errors are dropped so that one
// failure neither stops the other removals nor replaces the exception being handled in
// initDatabase.
void removeFiles(const std::string& path) {
  for (const std::string& p : {path, path + "-wal", path + "-shm", sequenceFilePath(path),
                               sequenceFilePath(path) + "-wal", sequenceFilePath(path) + "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

std::vector<SequenceStart> sequenceStarts(sqlite3* db) {
  std::vector<SequenceStart> out;
  for (const auto& s : kSequences) {
    // MAX over an empty table is NULL; COALESCE makes it 0, so that sequence starts at 1.
    Statement q(db, std::string("SELECT COALESCE(MAX(") + s.column + "), 0) FROM " + s.table);
    q.step();
    out.push_back({s.name, q.int64(0)});
  }
  return out;
}

// Reports only the first violation; the columns are the child table, its rowid and the parent
// table.
void checkForeignKeys(sqlite3* db) {
  Statement q(db, "PRAGMA foreign_key_check");
  if (q.step()) {
    throw SqlError("seed breaks a foreign key: table " + q.text(0) + " row " + q.text(1) + " -> " +
                   q.text(2));
  }
}

InitReport build(const std::string& path, const InitOptions& options) {
  InitReport report;
  report.databasePath = path;
  report.sequencePath = sequenceFilePath(path);
  std::vector<SequenceStart> starts;
  {
    Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* h = db.handle();
    // Built without syncs (a failed init removes the files anyway); the
    // checkpoint below syncs the finished database once.
    execute(h, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA foreign_keys=ON;");
    Transaction tx(h, "BEGIN IMMEDIATE");
    // Lets the seed insert children before their parents. SQLite switches this off at every
    // commit, so it has to be set inside the transaction.
    execute(h, "PRAGMA defer_foreign_keys=ON");
    createSchema(h);
    createCredentialTables(h);
    storeLogin(h, options.user, options.password);
    storeRole(h, kApplicationRole, options.rolePassword);
    seedReferenceData(
        h, GatewaySeed{options.gatewayUrl, options.gatewayUser, options.gatewayPassword});
    seedCustomers(h);
    // Runs before the commit so that a broken reference is reported with its table and row while
    // everything can still be rolled back.
    checkForeignKeys(h);
    tx.commit();
    // The synchronous level can only change outside a transaction, hence after the commit. The
    // checkpoint then moves the WAL into the main file and cuts it to zero length.
    execute(h, "PRAGMA synchronous=FULL; PRAGMA wal_checkpoint(TRUNCATE);");
    starts = sequenceStarts(h);
    Statement tables(h,
                     "SELECT name FROM sqlite_master WHERE type = 'table'"
                     " AND name NOT LIKE 'sqlite_%' ORDER BY name");
    while (tables.step()) {
      const std::string name = tables.text(0);
      Statement count(h, "SELECT COUNT(*) FROM \"" + name + "\"");
      count.step();
      report.tables.push_back(name + " (" + std::to_string(count.int64(0)) + ")");
    }
  }
  createSequenceFile(report.sequencePath, starts);
  for (const auto& s : starts) {
    // A highest seeded key of 41 is reported as "next 42".
    report.sequences.push_back(s.name + " next " + std::to_string(s.lastValue + 1));
  }
  return report;
}

}  // namespace

InitReport initDatabase(const std::string& path, const InitOptions& options) {
  if (path.empty()) throw std::runtime_error("no database file given");
  if (options.user.empty()) throw std::runtime_error("the database user must not be empty");
  // A sequence file alone also counts as existing, since its numbers belong to some earlier
  // database.
  const bool exists =
      std::filesystem::exists(path) || std::filesystem::exists(sequenceFilePath(path));
  if (exists && !options.force) {
    throw std::runtime_error(path + " already exists (use --force to replace it)");
  }
  // Also needed without force, because a stray WAL file is not covered by the check above. With
  // force the previous database is gone from here on, even if the build fails.
  removeFiles(path);
  try {
    return build(path, options);
  } catch (...) {
    removeFiles(path);
    throw;
  }
}

}  // namespace trelvo::erp
