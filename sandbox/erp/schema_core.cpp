/*
 * Builds the whole schema on an open SQLite handle, starting with the core tables defined here.
 */
#include "erp/schema.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

// DUAL's row goes in before its trigger exists, because the trigger aborts every later insert.
constexpr const char* kCore = R"SQL(
CREATE TABLE DUAL (DUMMY VARCHAR2(1) NOT NULL);
INSERT INTO DUAL (DUMMY) VALUES ('X');
CREATE TRIGGER DUAL_ONE_ROW BEFORE INSERT ON DUAL
  BEGIN SELECT RAISE(ABORT, 'DUAL holds exactly one row'); END;

CREATE TABLE VELMORA_EMPRESA (
  CODIGO_EMPRESA NUMBER(10) NOT NULL PRIMARY KEY,
  RAZAO_SOCIAL VARCHAR2(100) NOT NULL,
  FANTASIA VARCHAR2(100),
  CNPJ VARCHAR2(20),
  UF VARCHAR2(2),
  ATIVA NUMBER(1) DEFAULT 1 NOT NULL
);

CREATE TABLE VELMORA_CONFIG_VELMORA (
  ID_CONFIG NUMBER(10) NOT NULL PRIMARY KEY,
  EMPRESA_PARAMETROS_TRELVO NUMBER(10) REFERENCES VELMORA_EMPRESA (CODIGO_EMPRESA),
  DESCRICAO VARCHAR2(100)
);
)SQL";

}  // namespace

void createCoreSchema(sqlite3* db) {
  execute(db, kCore);
}

// addLengthChecks must run last: it reads the table list from sqlite_master, so a table created
// afterwards would get no triggers.
void createSchema(sqlite3* db) {
  createCoreSchema(db);
  createFinanceSchema(db);
  createSalesSchema(db);
  createIntegrationSchema(db);
  addLengthChecks(db);
}

}  // namespace trelvo::erp
