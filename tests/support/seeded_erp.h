#pragma once
// The seeded ERP database that the build creates once (target
// trelvo_erp_template): fixtures copy it instead of seeding their own, and
// tables of read-only checks open it in place.

#include <filesystem>
#include <string>

namespace trelvo::testing {

// The template database; its sequence file sits beside it.
const std::string& seededErpPath();

// Copies the template database and its sequence file to `databasePath`,
// replacing files of those names.
void copySeededErp(const std::filesystem::path& databasePath);

// A SQLite URI (open with SQLITE_OPEN_URI) for the template, read-only and
// immutable: no locks and no journal, so concurrent test programs share it,
// and any write fails.
std::string seededErpReadOnlyUri();

}  // namespace trelvo::testing
