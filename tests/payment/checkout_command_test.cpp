// trelvo-checkout run as a program from a clean folder that holds only
// config.ini, against the stand-in: a link is created, paid through the
// stand-in, queried by link id and by order number, and captured.

#include "payment/checkout_command_run.h"

#include <gtest/gtest.h>

#include "payment/checkout_command.h"
#include "payment/checkout_fixture.h"

namespace trelvo::payment::test {
namespace {

class CheckoutCommand : public CheckoutFixture {};

TEST_F(CheckoutCommand, FollowsALinkFromCreationToCapture) {
  // The folder's config.ini names the fixture's own database, so the order and history queries
  // below read what the child process wrote.
  const CommandFolder folder(dir_.databasePath());
  const std::string seq = addCardOrder(900, 90);

  CommandRun run = folder.run({"CriarLinkPagamento", seq});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(run.line(0), "OK");
  const Json link = Json::parse(run.line(1));
  EXPECT_EQ(order(seq, "ID_LINK"), link["id"].get<std::string>());
  EXPECT_EQ(order(seq, "SITUACAO || CARTAO_SITUACAO"), "EP");
  // The order's 100 plus the 10 percent card surcharge makes 110, stored with operation A and
  // status 1.
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "A1/110");

  const std::string orderNumber =
      gateway_.pay(link["id"], sandbox::gateway::PaymentOutcome::AuthorizedOnly).value_or("");
  // A payment that yields no number arrives here as an empty text and stops the test, since the
  // later expectations search for that number.
  ASSERT_FALSE(orderNumber.empty());

  run = folder.run({"ConsultarPagamentoIDLink", seq});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.line(0), "OK");
  EXPECT_NE(run.line(1).find(orderNumber), std::string::npos) << run.out;
  // The three columns are read as one text: both situations have moved from "EP" to "AA", followed
  // by the order number the payment gave.
  EXPECT_EQ(order(seq, "SITUACAO || CARTAO_SITUACAO || ORDER_NUMBER_LINK"), "AA" + orderNumber);
  EXPECT_EQ(history(seq, "OPERACAO || STATUS"), "P7");

  run = folder.run({"ConsultarPagamentoCheckoutOrderNumber", seq});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.line(0), "OK");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS"), "F7");

  run = folder.run({"CapturarTransacao", seq});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.line(0), "OK");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  EXPECT_EQ(history(seq, "OPERACAO || STATUS || '/' || VALOR"), "V2/110");
  // One history row per successful run: A1 from the creation, P7 and F7 from the two queries, V2
  // from the capture.
  EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq), 4);
}

TEST_F(CheckoutCommand, FailureIsLineOneAndExitOne) {
  const CommandFolder folder(dir_.databasePath());
  const CommandRun run = folder.run({"ConsultarLinkPagamento", "424242"});
  EXPECT_EQ(run.status, 1);
  // The whole output is compared, so nothing may follow the message line.
  EXPECT_EQ(run.out, "Pedido não foi encontrado, Verifique.\n");
}

TEST_F(CheckoutCommand, UsageErrorsExitTwoAndHelpListsTheOperations) {
  const CommandFolder folder(dir_.databasePath());
  // In turn: no arguments, a missing order, an unknown operation and one argument too many.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"CriarLinkPagamento"}, {"Pagar", "1"},
        {"CriarLinkPagamento", "1", "2"}}) {
    const CommandRun run = folder.run(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: trelvo-checkout OPERATION SEQUENCIAL_PEDIDO"),
              std::string::npos);
  }
  const CommandRun help = folder.run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The loop compares the help with this same list, so an operation missing from both would go
  // unseen without the fixed count.
  ASSERT_EQ(checkoutCommandOperations().size(), 8u);
  for (const std::string& op : checkoutCommandOperations()) {
    // The leading spaces and the line break make the whole name match, so a name that is only the
    // start of a longer one does not count.
    EXPECT_NE(help.out.find("  " + op + "\n"), std::string::npos) << op;
  }
}

}  // namespace
}  // namespace trelvo::payment::test
