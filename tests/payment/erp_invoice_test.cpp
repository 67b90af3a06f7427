// `erp-sandbox invoice` and its library form on the embedded ERP: the order
// query then reports the invoiced amount as VALOR_TOTAL_NOTA, a capture
// takes that amount, and a bad request changes nothing.

#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/query.h"
#include "erp/erp_database.h"
#include "erp/invoice.h"
#include "payment/checkout_fixture.h"
#include "payment/checkout_statements.h"
#include "support/child_process.h"

namespace trelvo::payment::checkout_test {
namespace {

using sandbox::gateway::PaymentOutcome;

// Invoices orders through the command, run as a child process, and reads the result back through
// the order query.
class ErpInvoice : public CheckoutFixture {
 protected:
  // The order query's VALOR_TOTAL_NOTA (cents as digits).
  std::string invoicedAmount(const std::string& seq) const {
    // Opens a new connection for each reading, so the result comes from what the child process
    // left in the database and not from an earlier session.
    db::ConnectionSettings s;
    s.database = dir_.databasePath();
    s.userName = erp::kDefaultUser;
    s.password = kDbPassword;
    const auto connection = db::openConnection(s);
    db::Query q(*connection, kTPedido);
    q.bind("SEQUENCIAL_PEDIDO", std::int64_t{std::stoll(seq)});
    q.open();
    return q.fieldByName("VALOR_TOTAL_NOTA").asText();
  }

  struct Run {
    int status = 0;
    std::string out;
    std::string err;
  };
  // The arguments are taken by value because the subcommand name is put in front of them.
  Run command(std::vector<std::string> args) const {
    args.insert(args.begin(), "invoice");
    testing::ChildProcess program(testing::programBeside("erp-sandbox"), args, dir_.path());
    Run r;
    // Waits for the program to end before its output is collected, so both texts are complete.
    r.status = program.wait();
    r.out = program.out();
    r.err = program.err();
    return r;
  }
};

struct AmountRow {
  const char* label;
  const char* amount;  // nullptr: the command's default
  const char* invoiced;
};

// GoogleTest finds this by the type's namespace and prints the label in place of the struct's raw
// bytes.
void PrintTo(const AmountRow& row, std::ostream* out) {
  *out << row.label;
}

class InvoicedAmount : public ErpInvoice, public ::testing::WithParamInterface<AmountRow> {};

TEST_P(InvoicedAmount, OrderQueryReportsWhatWasInvoiced) {
  const AmountRow& row = GetParam();
  const std::string seq = addCardOrder(800, 80);
  // Zero is reported with two digits, so an order not yet invoiced reads "00" and not "0".
  EXPECT_EQ(invoicedAmount(seq), "00") << "before: the amount sent, none yet";
  std::vector<std::string> args{dir_.databasePath(), seq};
  // A null amount leaves the argument out altogether, which is how the command's default is
  // reached.
  if (row.amount) args.emplace_back(row.amount);
  const Run run = command(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Invoiced order " + seq), std::string::npos) << run.out;
  EXPECT_EQ(invoicedAmount(seq), row.invoiced);
  // Joins title and order through the relation table and packs three columns into one text:
  // situation A, customer 1001 and nothing paid.
  EXPECT_EQ(
      scalar("SELECT TR.SITUACAO || '/' || TR.CODIGO_CLIENTE || '/' || TR.VALOR_PAGO"
             " FROM VELMORA_FIN_TITULO_RECEBER TR, VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER R"
             " WHERE R.SEQUENCIAL_TITULO_RECEBER = TR.SEQUENCIAL_TITULO_RECEBER"
             " AND R.SEQUENCIAL_PEDIDO = " +
             seq),
      "A/1001/0")
      << "one open title of the order's customer";
  EXPECT_EQ(order(seq, "DATA_FATURAMENTO IS NOT NULL"), "1");
}

// Either decimal mark is accepted, and a single decimal digit counts as tenths: "90.5" is 9050
// cents. The last row invoices 110,00, more than the goods but equal to the goods plus the 10 % of
// the pre-authorisation.
INSTANTIATE_TEST_SUITE_P(Table, InvoicedAmount,
                         ::testing::Values(
                             // The goods, 100,00; the card pre-authorisation added 10 % to them.
                             AmountRow{"WholeOrderByDefault", nullptr, "10000"},
                             AmountRow{"CommaDecimals", "90,00", "9000"},
                             AmountRow{"OnePointDecimal", "90.5", "9050"},
                             AmountRow{"WholeReais", "110", "11000"}),
                         [](const auto& p) { return std::string(p.param.label); });

// The order of the steps matters: the payment is authorised and then consulted, and only
// afterwards is the order invoiced for less, so the capture has to use the invoice's 9000 cents
// and not the authorised amount.
TEST_F(ErpInvoice, InvoiceBelowTheAuthorisationIsCapturedForItsAmount) {
  const std::string seq = addCardOrder(810, 81);
  TCieloCheckout checkout(options());
  std::string answer;
  ASSERT_EQ(checkout.CriarLinkPagamento(seq, answer), "OK") << answer;
  // The number pay returns forms the path of the capture request counted below.
  const std::string number =
      gateway_.pay(order(seq, "ID_LINK"), PaymentOutcome::AuthorizedOnly).value_or("");
  ASSERT_EQ(checkout.ConsultarPagamentoIDLink(seq, answer), "OK") << answer;

  const erp::InvoiceResult r = erp::invoiceOrder(dir_.databasePath(), std::stoll(seq), 9000);
  EXPECT_EQ(r.cents, 9000);
  // The title number is the 81 given to addCardOrder, padded to six digits.
  EXPECT_EQ(r.titleNumber, "000081");
  EXPECT_EQ(invoicedAmount(seq), "9000");
  ASSERT_EQ(checkout.CapturarTransacao(seq, answer), "OK") << answer;
  const auto captures = gateway_.countRequests("PUT", std::string(kOrdersPath) + "/" + number);
  EXPECT_EQ(captures, 1U);
  // The capture must be the last request the gateway received, since its query is read from the
  // end of the list. The gateway is sent cents, 9000, while the history below holds reais, 90.
  EXPECT_EQ(gateway_.requests().back().query, "amount=9000");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "V2/90");
}

// Each refusal is checked by exit status and message, and the database is compared only after all
// of them have run.
TEST_F(ErpInvoice, RefusalsExplainAndChangeNothing) {
  exec("UPDATE VELMORA_VEN_PEDIDO SET SITUACAO = 'C' WHERE SEQUENCIAL_PEDIDO = 3");
  const std::string db = dir_.databasePath();
  const int titles = count("VELMORA_FIN_TITULO_RECEBER", "1 = 1");
  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 means the arguments themselves are unusable, such as a malformed amount or a missing
  // order number. Status 1 means they were read but the database does not allow the request: no
  // such file or order, already invoiced or cancelled.
  const Refusal refusals[] = {
      {{db, "999999"}, 1, "no order with SEQUENCIAL_PEDIDO 999999"},
      {{db, "2"}, 1, "order 2 is already invoiced for 240,00"},
      {{db, "3"}, 1, "order 3 is cancelled"},
      {{db, "1", "1.234,56"}, 2, "bad amount: 1.234,56"},
      {{db, "1", "0,00"}, 2, "bad amount"},
      {{db, "1", "-5"}, 2, "bad amount"},
      {{db, "abc"}, 2, "bad SEQUENCIAL_PEDIDO: abc"},
      {{db + ".missing", "1"}, 1, "no such database"},
      {{db}, 2, "invoice needs FILE, SEQUENCIAL_PEDIDO"},
  };
  for (const Refusal& r : refusals) {
    const Run run = command(r.args);
    EXPECT_EQ(run.status, r.status) << r.says;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  }
  // Order 1 is the one the bad amounts were aimed at, so it must still have no invoice date, and
  // no title may have been added.
  EXPECT_EQ(count("VELMORA_FIN_TITULO_RECEBER", "1 = 1"), titles);
  EXPECT_EQ(order("1", "DATA_FATURAMENTO IS NULL"), "1");
  EXPECT_FALSE(std::filesystem::exists(db + ".missing")) << "a typo makes no empty database";
  // The library takes cents and so bypasses the text parser; it has to refuse zero by itself.
  EXPECT_THROW(erp::invoiceOrder(db, 1, 0), erp::InvoiceError);
}

TEST(InvoiceAmount, ReaisWithOneDecimalMarkBecomeCents) {
  // The largest value, 99999999999 cents, does not fit in 32 bits, which is why the amounts are
  // std::int64_t.
  const std::pair<const char*, std::int64_t> good[] = {
      {"90", 9000}, {"90,5", 9050}, {"90.05", 9005}, {"0,01", 1}, {"999999999,99", 99999999999}};
  for (const auto& [text, cents] : good) EXPECT_EQ(erp::parseInvoiceAmount(text), cents) << text;
  // A mark needs digits before it and one or two after it, and only one mark is allowed, so
  // thousands separators are refused. Signs, blanks, exponents and zero are refused as well, and
  // so is a tenth digit before the mark.
  for (const char* bad : {"", ",5", "90,", "90,001", "1.234,56", "1,234.56", "-5", "+5", " 90",
                          "1e3", "0", "0,00", "1000000000"})
    EXPECT_EQ(erp::parseInvoiceAmount(bad), std::nullopt) << bad;
  // Output uses the comma and keeps both decimals, so 9005 cents does not become "90,5".
  EXPECT_EQ(erp::formatInvoiceAmount(9005), "90,05");
}

}  // namespace
}  // namespace trelvo::payment::checkout_test
