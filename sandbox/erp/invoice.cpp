/*
 * Turns an order into one open receivable title within a single write transaction. invoiceOrder
 * checks the amount and the file, opens the database, takes the write lock and calls invoice,
 * which makes its refusals before the first insert, then writes the title, links it to the order
 * and stamps the invoicing date unless one is already there. Amounts travel as whole cents and
 * become a fractional number only when bound to VALOR. The duplicate check and the choice of keys
 * hold only while that lock is held, so the helpers belong inside the transaction.
 */
#include "erp/invoice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "erp/oracle_format.h"
#include "erp/order_value.h"
#include "erp/sql_util.h"

namespace trelvo::erp {
namespace {

// Waits for the server's write transactions on the same database.
constexpr int kBusyTimeoutMs = 10'000;
constexpr int kDaysToPay = 30;
constexpr std::size_t kMaxUnitDigits = 9;  // the order query formats up to 999.999.999,99
constexpr std::size_t kTitleNumberDigits = 6;
constexpr const char* kTitleSpecies = "TIT";

// Empty text is not a number here, which is what makes parseInvoiceAmount refuse ",50" and "5,".
bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Midnight of today plus `days`, as the ERP stores a date.
std::string dayFromToday(int days) {
  namespace chr = std::chrono;
  const DateTime now = localNowSeconds();
  // Adding on a count of days rather than on the day field carries over month and year ends: 31
  // January plus 30 days is 2 March, or 1 March in a leap year.
  const chr::year_month_day day{chr::sys_days{chr::year{now.year} / now.month / now.day} +
                                chr::days{days}};
  DateTime d;
  d.year = static_cast<int>(day.year());
  d.month = static_cast<int>(static_cast<unsigned>(day.month()));
  d.day = static_cast<int>(static_cast<unsigned>(day.day()));
  return formatStoredDate(d);
}

struct OrderRow {
  std::int64_t number = 0;
  std::optional<std::int64_t> company;
  std::optional<std::int64_t> customer;
  std::string situation;
};

OrderRow readOrder(sqlite3* db, std::int64_t id) {
  Statement q(db,
              "SELECT NUMERO_PEDIDO, CODIGO_EMPRESA, CODIGO_CLIENTE, COALESCE(SITUACAO, '')"
              " FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO = ?");
  q.bind(1, id);
  if (!q.step()) throw InvoiceError("no order with SEQUENCIAL_PEDIDO " + std::to_string(id));
  OrderRow o;
  // An order without a NUMERO_PEDIDO goes by its key, so its title still gets a number.
  o.number = q.isNull(0) ? id : q.int64(0);
  if (!q.isNull(1)) o.company = q.int64(1);
  if (!q.isNull(2)) o.customer = q.int64(2);
  o.situation = q.text(3);
  return o;
}

// Cents already invoiced for the order, or nothing when it has no titles.
std::optional<std::int64_t> invoicedCents(sqlite3* db, std::int64_t id) {
  Statement q(db,
              "SELECT COUNT(*), COALESCE(SUM(TR.VALOR), 0)"
              " FROM VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER RTR, VELMORA_FIN_TITULO_RECEBER TR"
              " WHERE TR.SEQUENCIAL_TITULO_RECEBER = RTR.SEQUENCIAL_TITULO_RECEBER"
              " AND RTR.SEQUENCIAL_PEDIDO = ?");
  q.bind(1, id);
  q.step();
  // The count, not the sum, decides: an order whose titles add up to zero is still invoiced.
  if (q.int64(0) == 0) return std::nullopt;
  // Rounding is needed because the sum is a binary fraction: 0.29 * 100 comes out just below 29,
  // and a plain cast would give 28.
  return std::llround(q.real(1) * 100.0);
}

std::int64_t wholeValueCents(sqlite3* db, std::int64_t id) {
  Statement q(db, kOrderValueSql);
  q.bind(1, id);
  const auto value = readOrderValue(q);
  // A missing value or missing goods counts as 0 and falls under the same refusal as a negative
  // value.
  const std::int64_t cents = value && value->goods ? std::llround(*value->goods * 100.0) : 0;
  if (cents <= 0)
    throw InvoiceError("order " + std::to_string(id) + " has no value to invoice; give AMOUNT");
  return cents;
}

// An empty table gives 1. Two writers could read the same maximum, so this relies on the caller's
// write lock. Table and column names cannot be bound as parameters and go into the SQL as they
// are: pass literals only.
std::int64_t nextKey(sqlite3* db, const char* table, const char* key) {
  Statement q(db, std::string("SELECT COALESCE(MAX(") + key + "), 0) + 1 FROM " + table);
  q.step();
  return q.int64(0);
}

// Pads but never cuts: 42 becomes "000042", 1234567 stays as it is.
std::string titleNumber(std::int64_t orderNumber) {
  std::string n = std::to_string(orderNumber);
  if (n.size() < kTitleNumberDigits) n.insert(0, kTitleNumberDigits - n.size(), '0');
  return n;
}

InvoiceResult invoice(sqlite3* db, std::int64_t id, std::optional<std::int64_t> cents) {
  const std::string name = "order " + std::to_string(id);
  const OrderRow order = readOrder(db, id);
  if (order.situation == "C") throw InvoiceError(name + " is cancelled");
  if (const auto done = invoicedCents(db, id))
    throw InvoiceError(name + " is already invoiced for " + formatInvoiceAmount(*done));
  if (!order.customer) throw InvoiceError(name + " has no customer");
  InvoiceResult result;
  // An amount given by the caller is taken without comparing it with the order's value; only the
  // default needs an order with goods.
  result.cents = cents ? *cents : wholeValueCents(db, id);
  result.titleId = nextKey(db, "VELMORA_FIN_TITULO_RECEBER", "SEQUENCIAL_TITULO_RECEBER");
  result.titleNumber = titleNumber(order.number);
  Statement title(db,
                  "INSERT INTO VELMORA_FIN_TITULO_RECEBER (SEQUENCIAL_TITULO_RECEBER,"
                  " CODIGO_EMPRESA, CODIGO_CLIENTE, CODIGO_ESPECIE, NUMERO_TITULO, PARCELA,"
                  " DATA_EMISSAO, DATA_VENCIMENTO, VALOR, VALOR_PAGO, SITUACAO)"
                  " VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, 0, 'A')");
  title.bind(1, result.titleId);
  // An order without a company is still invoiced, with CODIGO_EMPRESA left NULL; a missing
  // customer was refused above.
  if (order.company)
    title.bind(2, *order.company);
  else
    title.bindNull(2);
  title.bind(3, *order.customer)
      .bind(4, kTitleSpecies)
      .bind(5, result.titleNumber)
      .bind(6, dayFromToday(0))
      .bind(7, dayFromToday(kDaysToPay))
      .bind(8, static_cast<double>(result.cents) / 100.0)
      .run();
  Statement link(db,
                 "INSERT INTO VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER (SEQUENCIAL_RELACIONAMENTO,"
                 " SEQUENCIAL_TITULO_RECEBER, SEQUENCIAL_PEDIDO) VALUES (?, ?, ?)");
  link.bind(1,
            nextKey(db, "VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER", "SEQUENCIAL_RELACIONAMENTO"))
      .bind(2, result.titleId)
      .bind(3, id)
      .run();
  // An invoiced order no longer counts among the customer's pending orders.
  Statement(db,
            "UPDATE VELMORA_VEN_PEDIDO SET DATA_FATURAMENTO = COALESCE(DATA_FATURAMENTO, ?)"
            " WHERE SEQUENCIAL_PEDIDO = ?")
      .bind(1, formatStoredDate(localNowSeconds()))
      .bind(2, id)
      .run();
  return result;
}

}  // namespace

std::optional<std::int64_t> parseInvoiceAmount(std::string_view text) {
  // Only the first mark splits the text, so "1.234,56" leaves "234,56" as decimals and is refused,
  // and "1.234" fails for having three of them.
  const auto mark = text.find_first_of(",.");
  const std::string_view units = text.substr(0, mark);
  const std::string_view decimals =
      mark == std::string_view::npos ? std::string_view{} : text.substr(mark + 1);
  if (!digits(units) || units.size() > kMaxUnitDigits) return std::nullopt;
  if (mark != std::string_view::npos && (!digits(decimals) || decimals.size() > 2))
    return std::nullopt;
  // "90,5" runs 90, then 9000, then 9050: a single decimal stands for tens of cents. The digit
  // limit above keeps the sum far from overflow.
  std::int64_t cents = 0;
  for (const char c : units) cents = cents * 10 + (c - '0');
  cents *= 100;
  if (decimals.size() == 1) cents += (decimals[0] - '0') * 10;
  if (decimals.size() == 2) cents += (decimals[0] - '0') * 10 + (decimals[1] - '0');
  if (cents == 0) return std::nullopt;
  return cents;
}

// Expects zero or more. 123405 splits into 1234 and 5, and the extra zero makes it "1234,05"
// instead of "1234,5".
std::string formatInvoiceAmount(std::int64_t cents) {
  const std::int64_t rest = cents % 100;
  return std::to_string(cents / 100) + (rest < 10 ? ",0" : ",") + std::to_string(rest);
}

InvoiceResult invoiceOrder(const std::string& databasePath, std::int64_t sequencialPedido,
                           std::optional<std::int64_t> cents) {
  // The same bounds as parseInvoiceAmount, repeated for callers that pass cents directly.
  if (cents && (*cents <= 0 || *cents > 99'999'999'999))
    throw InvoiceError("bad amount: " + std::to_string(*cents) + " cents");
  // Opening without SQLITE_OPEN_CREATE never makes an empty file of a typo.
  if (!std::filesystem::is_regular_file(databasePath))
    throw InvoiceError(databasePath + ": no such database");
  try {
    Database db(databasePath, SQLITE_OPEN_READWRITE);
    sqlite3* h = db.handle();
    sqlite3_busy_timeout(h, kBusyTimeoutMs);
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it has to
    // come before BEGIN.
    execute(h, "PRAGMA foreign_keys=ON");
    // IMMEDIATE takes the write lock before the first read. With a deferred start, two runs could
    // both find the order without titles before either wrote.
    Transaction tx(h, "BEGIN IMMEDIATE");
    InvoiceResult result = invoice(h, sequencialPedido, cents);
    tx.commit();
    return result;
  } catch (const SqlError& e) {
    // Only database errors are reworded here; a refusal from invoice is already an InvoiceError
    // and passes through unchanged.
    throw InvoiceError("cannot invoice order " + std::to_string(sequencialPedido) + ": " +
                       e.what());
  }
}

}  // namespace trelvo::erp
