#pragma once
// Every statement the payment code sends: the checkout operations'
// (checkout_statements.h), the connector's (connector_statements.h) and the
// token's (token_statements.h).

#include "db/statement.h"

namespace trelvo::payment {

db::StatementList paymentStatements();

}  // namespace trelvo::payment
