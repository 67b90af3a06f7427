/*
 * Passes each statement that the header itself defines to the registration macro; a new one needs
 * its line here.
 */
#include "integration/statements.h"

namespace trelvo::integration {

TRELVO_REGISTER_STATEMENT(kDateServer);
TRELVO_REGISTER_STATEMENT(kTbPreCadastro);
TRELVO_REGISTER_STATEMENT(kTablePreCadastro);
TRELVO_REGISTER_STATEMENT(kTbPedido);
TRELVO_REGISTER_STATEMENT(kTablePedido);
TRELVO_REGISTER_STATEMENT(kTbPedidoItem);
TRELVO_REGISTER_STATEMENT(kTablePedidoItem);

}  // namespace trelvo::integration
