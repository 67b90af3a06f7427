#pragma once
// The settlement against the gateway stand-in and an embedded ERP: the
// checkout bench of the payment tests, a manual clock for the sweep and the
// back-off, and a [Settlement] section of the test's own.

#include <map>
#include <memory>
#include <string>

#include "common/clock.h"
#include "http/message.h"
#include "payment/checkout_fixture.h"
#include "settlement/service.h"

namespace trelvo::settlement::test {

class SettlementFixture : public payment::checkout_test::CheckoutFixture {
 protected:
  SettlementFixture();
  ~SettlementFixture() override;

  // config.ini's [Settlement] section (written again each time).
  void settle(const std::map<std::string, std::string>& keys);
  // A service on this test's config.ini.
  std::unique_ptr<SettlementService> startService() const;

  // A card order `seq` with its payment link; returns the seq as text.
  std::string cardOrderWithLink(int seq);
  std::string link(const std::string& seq) const { return order(seq, "ID_LINK"); }
  // Receivable titles for the order worth `valor` (currency units).
  void invoice(const std::string& seq, const std::string& valor) const;

  http::Response notify(SettlementService& service, NotificationKind kind, const std::string& body,
                        const std::string& contentType = "application/x-www-form-urlencoded",
                        const std::string& query = {}, const std::string& method = "POST") const;
  // Capture requests the stand-in received for the payment.
  std::size_t captures(const std::string& orderNumber) const;
  // History operations of the order, oldest first ("APF" ...).
  std::string operations(const std::string& seq) const;
  int integrationLogRows() const;

  // Advances the clock by the sweep interval and waits for that sweep and
  // the jobs it queued (and their back-off) to finish.
  void sweepAndSettle(SettlementService& service, std::chrono::seconds interval);

  common::ManualClock clock_{std::chrono::system_clock::now()};
  common::ScopedClock scopedClock_{clock_};
};

}  // namespace trelvo::settlement::test
