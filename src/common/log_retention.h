#pragma once
// Keeps the log documents of a folder within an age and a total size, so a
// busy day cannot fill the disk: the oldest go first, the document just
// written never. Only names this server gives its documents are touched
// (prefix "log" + letters + "ddmmyyyy_hhmmss" + ".doc").

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace trelvo::common {

struct LogRetention {
  std::chrono::hours maxAge{24 * 7};
  std::uint64_t maxBytes = std::uint64_t{256} << 20;

  friend bool operator==(const LogRetention&, const LogRetention&) = default;
};

// True for a name the log documents are given.
bool isLogDocumentName(const std::string& name);

// Not thread-safe: the documents' writer thread is its only user.
class DocumentRetention {
 public:
  // The folder is read again at most this often, to see documents that
  // others wrote or removed; in between, the writer's own writes are counted.
  static constexpr std::chrono::seconds kRescanGap{60};

  explicit DocumentRetention(std::string directory);

  void setLimits(const LogRetention& limits) { limits_ = limits; }
  const LogRetention& limits() const { return limits_; }

  // A document was just written (a same-named one is replaced).
  void written(const std::string& name, std::uint64_t size);
  // Removes documents older than the age, then the oldest while the total
  // is above the size; never `keep`.
  void enforce(const std::string& keep);

  std::uint64_t totalBytes() const;

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point at;
  };
  void rescan();
  void remove(std::map<std::string, Entry>::iterator it);

  const std::string directory_;
  LogRetention limits_;
  std::map<std::string, Entry> documents_;
  std::optional<std::chrono::steady_clock::time_point> scannedAt_;
};

}  // namespace trelvo::common
