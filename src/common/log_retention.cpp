/*
 * Decides which log documents in one folder to delete, working from an index of names, sizes and
 * times held in memory. written() enters the caller's own documents. enforce() refreshes the index
 * from the folder when the last scan is old enough, then deletes by age and after that by total
 * size. Both passes go through remove(), which drops the file and its index entry together. The
 * gap between scans is measured on the steady clock, ages on the wall clock.
 */
#include "common/log_retention.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/diag_log.h"

namespace trelvo::common {

namespace fs = std::filesystem;

bool isLogDocumentName(const std::string& name) {
  // "log" + at least one letter + 8 digits + "_" + 6 digits + ".doc"
  constexpr std::size_t kTail = 8 + 1 + 6 + 4;
  if (name.size() < 3 + 1 + kTail || name.compare(0, 3, "log") != 0) return false;
  // The tail has a fixed length of 19, so the letters end where it begins: logA01022024_101112.doc
  // has 23 characters and stamp is 4.
  const std::size_t stamp = name.size() - kTail;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (std::size_t i = 3; i < stamp; ++i) {
    if (!isLetter(name[i])) return false;
  }
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = name[stamp + i];
    if (i == 8 ? c != '_' : !isDigit(c)) return false;
  }
  return name.compare(name.size() - 4, 4, ".doc") == 0;
}

DocumentRetention::DocumentRetention(std::string directory) : directory_(std::move(directory)) {}

void DocumentRetention::written(const std::string& name, std::uint64_t size) {
  documents_[name] = Entry{size, clock().now()};
}

std::uint64_t DocumentRetention::totalBytes() const {
  std::uint64_t total = 0;
  for (const auto& [name, e] : documents_) total += e.size;
  return total;
}

void DocumentRetention::rescan() {
  std::map<std::string, Entry> found;
  std::error_code ec;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isLogDocumentName(name)) continue;
    std::error_code statEc;
    const auto size = it->file_size(statEc);
    if (statEc) continue;  // gone meanwhile, or not a plain file
    Entry e{size, {}};
    if (auto known = documents_.find(name); known != documents_.end()) {
      e.at = known->second.at;  // ours: when we wrote it, on the process clock
    } else {
      const auto mtime = it->last_write_time(statEc);
      if (statEc) continue;
      e.at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(mtime));
    }
    found.emplace(name, e);
  }
  if (ec) diagWarn("log", directory_ + ": cannot be read to expire log documents: " + ec.message());
  // Replacing the index instead of merging into it drops entries whose files are no longer in the
  // folder.
  documents_.swap(found);
}

void DocumentRetention::remove(std::map<std::string, Entry>::iterator it) {
  std::error_code ec;
  // The name is appended directly, so directory_ has to end with a path separator.
  fs::remove(directory_ + it->first, ec);
  if (ec) diagWarn("log", "cannot remove the old log document " + it->first + ": " + ec.message());
  // The entry goes even when the removal failed. A later rescan finds the file again, now with its
  // modification time, and it can be tried once more.
  documents_.erase(it);
}

void DocumentRetention::enforce(const std::string& keep) {
  const auto steadyNow = clock().steadyNow();
  if (!scannedAt_ || steadyNow - *scannedAt_ >= kRescanGap) {
    rescan();
    scannedAt_ = steadyNow;
  }
  const auto oldest = clock().now() - limits_.maxAge;
  for (auto it = documents_.begin(); it != documents_.end();) {
    // Taken before remove(), which erases the entry and leaves the iterator to it invalid.
    auto next = std::next(it);
    if (it->first != keep && it->second.at < oldest) remove(it);
    it = next;
  }
  std::uint64_t total = totalBytes();
  if (total <= limits_.maxBytes) return;
  // Erasing from a map leaves the other iterators valid, so these can be collected, sorted and
  // removed one by one.
  std::vector<std::map<std::string, Entry>::iterator> byAge;
  for (auto it = documents_.begin(); it != documents_.end(); ++it) {
    if (it->first != keep) byAge.push_back(it);
  }
  std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) {
    return a->second.at != b->second.at ? a->second.at < b->second.at : a->first < b->first;
  });
  // The kept document counts in the total but is no candidate, so the total can stay above the
  // limit. With a limit of 256 and three documents of 100, one removal brings 300 to 200 and the
  // loop stops.
  for (auto it : byAge) {
    if (total <= limits_.maxBytes) break;
    total -= it->second.size;
    remove(it);
  }
}

}  // namespace trelvo::common
