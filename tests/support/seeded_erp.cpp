/*
 * Finds the template database through a path fixed at compile time, copies it together with its
 * sequence file, and builds a URI for opening it in place.
 */
#include "support/seeded_erp.h"

#include <stdexcept>

#include "erp/sequences.h"

namespace trelvo::testing {

namespace fs = std::filesystem;

const std::string& seededErpPath() {
  static const std::string path = TRELVO_ERP_TEMPLATE;
  return path;
}

void copySeededErp(const fs::path& databasePath) {
  const std::string& source = seededErpPath();
  if (!fs::exists(source)) {
    throw std::runtime_error("no seeded ERP at " + source + " (build trelvo_erp_template)");
  }
  const std::string target = databasePath.string();
  // SQLite could replay a log left by an earlier database into the fresh copy, so both go first;
  // removing an absent file is no error.
  for (const std::string& stale : {target + "-wal", target + "-shm"}) fs::remove(stale);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::copy_file(erp::sequenceFilePath(source), erp::sequenceFilePath(target),
                fs::copy_options::overwrite_existing);
}

std::string seededErpReadOnlyUri() {
  // Characters with a meaning in a URI are escaped; the rest of the path is
  // taken as written.
  std::string uri = "file:";
  for (char c : seededErpPath()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // For '?' (0x3F) the high half is 3 and the low half 15, which gives "%3F".
      const auto byte = static_cast<unsigned char>(c);
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace trelvo::testing
