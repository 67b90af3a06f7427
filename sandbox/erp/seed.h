#pragma once
// Coherent demo data for the embedded ERP.

#include <sqlite3.h>

#include <string>

namespace trelvo::erp {

struct GatewaySeed {
  std::string url;       // base URL of the checkout stand-in
  std::string user;      // client id, sent as basic authentication for tokens
  std::string password;  // client secret
};

// Reference data: companies and their sales parameters, cities and postal
// codes, customer types and situations, sales regions, agents, billing
// types (one card type routed to the gateway), payment conditions with
// instalments, materials and products, order categories, the gateway's API
// row and resources.
void seedReferenceData(sqlite3* db, const GatewaySeed& gateway);

// Customers (active, blocked, unblocked, never integrated, a headquarters
// and its branch) with entities, blocking history, agent links, delivery
// places, billing types, receivable titles and a few earlier orders.
void seedCustomers(sqlite3* db);

}  // namespace trelvo::erp
