#pragma once
// The settlement settings, section "Settlement" of config.ini:
//   NotificationToken  the token the gateway's notification addresses carry
//                      (?token=...); empty: none asked. TRELVO_NOTIFICATION_TOKEN
//                      in the environment overrides it.
//   QueueFile          the server's own queue file (settlement.db); a
//                      relative path is taken from the folder of config.ini
//   Workers            jobs run at once (4)
//   RetrySeconds       first back-off of a transient failure (10), doubled per
//                      try up to an hour
//   MaxAttempts        tries of a job in all (12)
//   SweepSeconds       interval of the reconciliation sweep (300; 0: off)
//   RecheckMinutes     how often an authorised order is queried again (360)
//   Capture            invoiced (default), authorized or off
//   CaptureWarnHours   warn when an authorisation ends within this (48)
//   MaxPendingJobs     pending jobs at most; beyond it notifications get 503
//   MaxWaitingJobs     jobs waiting for an order number no order has yet

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace trelvo::settlement {

enum class CapturePolicy { Invoiced, Authorized, Off };

const char* capturePolicyName(CapturePolicy policy);

// Largest notification body taken.
inline constexpr std::size_t kMaxNotificationBytes = 16 * 1024;
// Longest link id or order number that can be the gateway's.
inline constexpr std::size_t kMaxIdentifierLength = 64;
// Most orders one sweep queues of each kind.
inline constexpr std::size_t kSweepBatch = 200;
// How long a job waits for the ERP lock of its order.
inline constexpr std::chrono::seconds kOrderLockWait{30};
// Longest back-off between two tries.
inline constexpr std::chrono::seconds kMaxBackoff{3600};

struct SettlementSettings {
  std::string notificationToken;
  std::filesystem::path queueFile = "settlement.db";
  std::size_t workers = 4;
  std::chrono::seconds retry{10};
  int maxAttempts = 12;
  std::chrono::seconds sweep{300};
  std::chrono::minutes recheck{360};
  CapturePolicy capture = CapturePolicy::Invoiced;
  std::chrono::hours captureWarn{48};
  std::size_t maxPendingJobs = 10'000;
  std::size_t maxWaitingJobs = 1'000;
};

// Reads the section; unreadable values keep their defaults and are
// reported in the diagnostic log.
SettlementSettings readSettlementSettings(const std::string& configPath);

}  // namespace trelvo::settlement
