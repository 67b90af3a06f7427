// erp-sandbox: creates the embedded ERP database, and invoices its orders.
//   erp-sandbox init FILE [--user NAME] [--password TEXT] [--role-password TEXT]
//                         [--gateway-url URL] [--gateway-user TEXT]
//                         [--gateway-password TEXT] [--force]
//   erp-sandbox invoice FILE SEQUENCIAL_PEDIDO [AMOUNT]

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "erp/erp_database.h"
#include "erp/invoice.h"

namespace {

constexpr const char* kUsage =
    "usage: erp-sandbox init FILE [--user NAME] [--password TEXT] [--role-password TEXT]\n"
    "                             [--gateway-url URL] [--gateway-user TEXT]\n"
    "                             [--gateway-password TEXT] [--force]\n"
    "       erp-sandbox invoice FILE SEQUENCIAL_PEDIDO [AMOUNT]\n"
    "init creates and seeds an embedded ERP database (default login VELMORA / velmora).\n"
    "invoice creates the order's receivable title, as the ERP's billing does, for\n"
    "AMOUNT in reais (90, 90,00 or 90.00; no thousands separators), by default the\n"
    "order's whole value without the card pre-authorisation surcharge; the order\n"
    "query then reports it as VALOR_TOTAL_NOTA.\n";

// Exit code 2 marks a mistake in the command line, 1 a failure of the work itself. An empty
// problem prints the usage text alone.
int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "erp-sandbox: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

// Takes main's arguments unshifted: argv[1] is the command word, so FILE is argv[2], the order key
// argv[3] and the optional amount argv[4].
int invoice(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage("invoice needs FILE, SEQUENCIAL_PEDIDO and maybe AMOUNT");
  const std::string order = argv[3];
  // Digits alone rule out signs and blanks, and at most ten of them keep std::stoll below from
  // overflowing.
  const bool number = !order.empty() && order.size() <= 10 &&
                      order.find_first_not_of("0123456789") == std::string::npos;
  if (!number) return usage("bad SEQUENCIAL_PEDIDO: " + order);
  // Left empty when no AMOUNT is given, which makes invoiceOrder take the order's whole value.
  std::optional<std::int64_t> cents;
  if (argc == 5) {
    // Parsed before the database is opened, so a mistyped amount ends with code 2 and touches
    // nothing.
    cents = trelvo::erp::parseInvoiceAmount(argv[4]);
    if (!cents) {
      std::cerr << "erp-sandbox: bad amount: " << argv[4]
                << " (reais above 0, e.g. 90, 90,00 or 90.00, no thousands separators)\n";
      return 2;
    }
  }
  try {
    const auto r = trelvo::erp::invoiceOrder(argv[2], std::stoll(order), cents);
    std::cout << "Invoiced order " << order << ": receivable title " << r.titleNumber << " (key "
              << r.titleId << ") of " << trelvo::erp::formatInvoiceAmount(r.cents) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "erp-sandbox: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Help that was asked for goes to standard output with code 0; the same text after a mistake
  // goes to standard error.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  // Must come before the init check below, which rejects every other command word.
  if (argc >= 2 && std::strcmp(argv[1], "invoice") == 0) return invoice(argc, argv);
  // The count is tested first, so argv[1] is not read when there is no argument; "init" without
  // FILE also ends here.
  if (argc < 3 || std::strcmp(argv[1], "init") != 0) return usage("");
  const std::string path = argv[2];
  // Starts from the defaults of InitOptions, and each option replaces one field; when an option is
  // repeated, the last value wins.
  trelvo::erp::InitOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // Handled ahead of the value check because it takes none and may stand last.
    if (arg == "--force") {
      options.force = true;
      continue;
    }
    // Every other option consumes the next argument whatever it looks like: "--user --force" sets
    // the user to "--force". The check comes before the name is looked at, so an unknown option
    // standing last is reported as missing its value.
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--role-password") {
      options.rolePassword = value;
    } else if (arg == "--gateway-url") {
      options.gatewayUrl = value;
    } else if (arg == "--gateway-user") {
      options.gatewayUser = value;
    } else if (arg == "--gateway-password") {
      options.gatewayPassword = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  try {
    // Reached only once the whole command line has been accepted, so a bad option creates or
    // replaces no database, even after --force.
    const auto report = trelvo::erp::initDatabase(path, options);
    // Passwords are stored hashed and never printed.
    std::cout << "Created " << report.databasePath << " (login " << options.user << ", gateway "
              << options.gatewayUrl << ")\n"
              << "Sequences in " << report.sequencePath << "\n\nTables:\n";
    for (const auto& t : report.tables) std::cout << "  " << t << "\n";
    std::cout << "\nSequences:\n";
    for (const auto& s : report.sequences) std::cout << "  " << s << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "erp-sandbox: " << e.what() << "\n";
    return 1;
  }
}
