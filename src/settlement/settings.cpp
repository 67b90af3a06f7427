#include "settlement/settings.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "common/diag_log.h"
#include "common/text.h"
#include "db/config.h"

namespace trelvo::settlement {

namespace {

using Section = std::map<std::string, std::string>;

std::string value(const Section& section, const char* key) {
  const auto it = section.find(common::toUpperAscii(key));
  return it == section.end() ? std::string() : common::AllTrim(it->second);
}

// A whole number from `min` up; anything else keeps the default, reported.
template <typename Target>
void readNumber(const Section& section, const char* key, long long min, Target& target,
                long long current) {
  const std::string text = value(section, key);
  if (text.empty()) return;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (*end == '\0' && errno == 0 && n >= min) {
    target = static_cast<Target>(n);
    return;
  }
  common::diagWarn("config", std::string("Settlement/") + key + " is not a whole number from " +
                                 std::to_string(min) + "; the default " + std::to_string(current) +
                                 " is used");
}

}  // namespace

const char* capturePolicyName(CapturePolicy policy) {
  switch (policy) {
    case CapturePolicy::Invoiced:
      return "invoiced";
    case CapturePolicy::Authorized:
      return "authorized";
    case CapturePolicy::Off:
      return "off";
  }
  return "invoiced";
}

SettlementSettings readSettlementSettings(const std::string& configPath) {
  const Section section = db::readConfigSection(configPath, "Settlement");
  SettlementSettings s;
  s.notificationToken = value(section, "NotificationToken");
  if (const char* env = std::getenv("TRELVO_NOTIFICATION_TOKEN"); env && *env) {
    s.notificationToken = env;
  }
  if (const std::string file = value(section, "QueueFile"); !file.empty()) s.queueFile = file;
  if (s.queueFile.is_relative()) {
    s.queueFile = std::filesystem::path(configPath).parent_path() / s.queueFile;
  }

  long long n = 0;
  readNumber(section, "Workers", 1, s.workers, static_cast<long long>(s.workers));
  n = s.retry.count();
  readNumber(section, "RetrySeconds", 1, n, n);
  s.retry = std::chrono::seconds(n);
  readNumber(section, "MaxAttempts", 1, s.maxAttempts, s.maxAttempts);
  n = s.sweep.count();
  readNumber(section, "SweepSeconds", 0, n, n);
  s.sweep = std::chrono::seconds(n);
  n = s.recheck.count();
  readNumber(section, "RecheckMinutes", 1, n, n);
  s.recheck = std::chrono::minutes(n);
  n = s.captureWarn.count();
  readNumber(section, "CaptureWarnHours", 0, n, n);
  s.captureWarn = std::chrono::hours(n);
  readNumber(section, "MaxPendingJobs", 1, s.maxPendingJobs,
             static_cast<long long>(s.maxPendingJobs));
  readNumber(section, "MaxWaitingJobs", 1, s.maxWaitingJobs,
             static_cast<long long>(s.maxWaitingJobs));

  const std::string capture = common::toUpperAscii(value(section, "Capture"));
  if (capture == "AUTHORIZED") {
    s.capture = CapturePolicy::Authorized;
  } else if (capture == "OFF") {
    s.capture = CapturePolicy::Off;
  } else if (!capture.empty() && capture != "INVOICED") {
    common::diagWarn("config",
                     "Settlement/Capture must be invoiced, authorized or off; "
                     "invoiced is used");
  }
  return s;
}

}  // namespace trelvo::settlement
