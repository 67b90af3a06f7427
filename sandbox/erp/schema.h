#pragma once
// The embedded ERP's tables. Table S.T of the ERP is the SQLite table S_T;
// columns are declared with Oracle type names so the db layer maps their
// types as it does on Oracle.

#include <sqlite3.h>

namespace trelvo::erp {

void createSchema(sqlite3* db);

// Parts of the schema, in creation order (foreign keys point backwards).
void createCoreSchema(sqlite3* db);         // DUAL, VELMORA.*
void createFinanceSchema(sqlite3* db);      // VELMORA_FIN.* and VELMORA_MAT.MATERIAL
void createSalesSchema(sqlite3* db);        // VELMORA_VEN.* (registration, then orders)
void createOrderSchema(sqlite3* db);        // VELMORA_VEN.* of orders
void createIntegrationSchema(sqlite3* db);  // VELMORA_MAT.INTEGRACAO_*
// Triggers refusing texts longer than their VARCHAR2 column, as Oracle does.
void addLengthChecks(sqlite3* db);

}  // namespace trelvo::erp
