#pragma once
// Invoicing an order in the embedded ERP, as the ERP's own billing does:
// one open receivable title for the order, linked to it, and the order's
// invoicing date. The order query then reports the title's amount as the
// invoiced amount (VALOR_TOTAL_NOTA).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trelvo::erp {

// A refusal: unknown order, bad amount, an order already invoiced or
// cancelled, a database that cannot be written. Nothing was changed.
class InvoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Currency units with a comma or a point before at most two decimals, no
// thousands separators: "90", "90,5", "90.50", "1234,56" -> cents. Nothing
// for anything else, for zero, and above 999999999,99.
std::optional<std::int64_t> parseInvoiceAmount(std::string_view text);

// "1234,56".
std::string formatInvoiceAmount(std::int64_t cents);

struct InvoiceResult {
  std::int64_t titleId = 0;  // SEQUENCIAL_TITULO_RECEBER
  std::string titleNumber;   // NUMERO_TITULO
  std::int64_t cents = 0;    // the title's amount
};

// Invoices order `sequencialPedido` of the database at `databasePath` for
// `cents`, by default the order's whole value (its goods, without the card
// pre-authorisation surcharge). Throws InvoiceError.
InvoiceResult invoiceOrder(const std::string& databasePath, std::int64_t sequencialPedido,
                           std::optional<std::int64_t> cents = std::nullopt);

}  // namespace trelvo::erp
