#pragma once
// The statements of the service module's frame: the server clock and the
// three working sets whose refused rows go to `erros`. Each has its Oracle
// text as the ERP contract gives it and its form for the embedded ERP. The
// session set-up and sequence statements live in db/erp_session.h.

#include <string>
#include <string_view>

#include "db/erp_session.h"
#include "db/statement.h"

namespace trelvo::integration {

// Shared with every other ERP connection.
using db::inlineValue;
using db::kRolePasswordParam;
using db::kSequence;
using db::kSequenceNameParam;
using db::kSetNlsParameters;
using db::kSetRole;

// Parameter names the code binds.
inline constexpr const char* kIdClienteTrelvoParam = "id_cliente_trelvo";
// The order query and the item query spell this placeholder in different letter case, so each has
// a constant that repeats its own spelling.
inline constexpr const char* kSequencialPedidoParam = "SEQUENCIAL_PEDIDO";
inline constexpr const char* kSequencialPedidoItemParam = "sequencial_pedido";

inline constexpr db::Statement kDateServer{"DateServer", R"(SELECT SYSDATE "Data" FROM DUAL)"};

// The select lists are shared by both texts; only the table names differ.
#define TRELVO_PRE_CADASTRO_COLUMNS                                                                \
  "select id_entidade_pre_cadastro, id_cliente_trelvo, razao_social, fantasia, "                   \
  "sequencial_tipo_cliente, rg_inscricao, inscricao_municipal, tipo_entidade, cpf_cnpj, fone, "    \
  "celular, contato, data_nascimento, e_mail, endereco, endereco_numero, endereco_bairro, "        \
  "cidade, uf, cep, endereco_complemento, situacao, resultado, sugestao_limite_credito , "         \
  "data_cadastro, id_pais, usuario_criacao, sequencial_tabela_preco, observacao, "                 \
  "codigo_representante, fluxo_cadastro, usuario_analise, data_analise, sequencial_tipo_cliente, " \
  "id_cliente_tamanho, id_tipo_atendimento, id_cliente_metragem, id_cliente_funcionarios, "        \
  "bandejado, id_publico_vendas, id_canal_vendas, id_cliente_niveis, sequencial_regiao_venda, "    \
  "simples_nacional, nao_contribuinte_icms, origem from "

inline constexpr db::Statement kTbPreCadastro{
    "tbPreCadastro", TRELVO_PRE_CADASTRO_COLUMNS
    "velmora_ven.entidade_pre_cadastro where id_cliente_trelvo = :id_cliente_trelvo"};
#undef TRELVO_PRE_CADASTRO_COLUMNS

inline constexpr db::Statement kTablePreCadastro{"tbPreCadastro.table",
                                                 "VELMORA_VEN.ENTIDADE_PRE_CADASTRO"};

// Every column carries the alias P, so both FROM clauses must name their table P. Unquoted SQL
// names ignore letter case, which lets p. and P. stand side by side.
#define TRELVO_PEDIDO_COLUMNS                                                                    \
  "SELECT P.SEQUENCIAL_PEDIDO ,P.CODIGO_EMPRESA ,P.NUMERO_PEDIDO ,P.SITUACAO ,P.ID_INTEGRACAO "  \
  ",P.CODIGO_CLIENTE ,P.CODIGO_REPRESENTANTE ,P.DATA_EMISSAO ,P.DATA_ENTREGA ,P.DATA_EMBARQUE "  \
  ",P.SEQUENCIAL_CATEGORIA_PEDIDO ,P.VALOR ,P.OBSERVACAO ,p.OBSERVACAO_CORPO_NOTA ,p.MERCADO "   \
  ",P.SEQUENCIAL_TABELA_PRECO ,P.ID_ESPECIE_COBRANCA ,P.DATA_CHEGADA ,P.DATA_FATURAMENTO "       \
  ",P.SEQUENCIAL_REGIAO_VENDA ,p.SEQUENCIAL_LOCAL_ENTREGA ,p.SEQUENCIAL_CONDICAO_PAGAMENTO "     \
  ",p.FECHADO ,p.CONDICAO_DESCONTO_ACRESCER ,p.SITUACAO_SINTEGRA ,p.SITUACAO ,p.PEDIDO_CLIENTE " \
  ",p.FORMA_PEDIDO ,p.USUARIO_DIGITACAO ,p.SEQUENCIAL_CATEGORIA_PEDIDO "                         \
  ",p.SEQUENCIAL_REGIAO_VENDA ,P.DATA_ALTERACAO ,P.ORIGEM_APLICATIVO ,p.CODIGO_CLIENTE_REMESSA " \
  ",p.TIPO_FRETE FROM "

inline constexpr db::Statement kTbPedido{
    "tbPedido",
    TRELVO_PEDIDO_COLUMNS "VELMORA_VEN.PEDIDO P WHERE P.SEQUENCIAL_PEDIDO = :SEQUENCIAL_PEDIDO"};
#undef TRELVO_PEDIDO_COLUMNS

inline constexpr db::Statement kTablePedido{"tbPedido.table", "VELMORA_VEN.PEDIDO"};

// The list must end in "from" and a blank: the table name is joined directly, and without the
// blank the text would read "fromvelmora_ven.item_pedido".
#define TRELVO_PEDIDO_ITEM_COLUMNS                                                                 \
  "select p.sequencial_item_pedido ,p.sequencial_pedido ,p.sequencial_produto "                    \
  ",p.quantidade_original ,p.quantidade ,p.TIPO_UNIDADE_MEDIDA ,p.total_item ,p.VALOR_UNITARIO "   \
  ",p.ID_MOTIVO_DESCONTO ,p.VALOR_UNITARIO_TABELA ,p.CODIGO_ITEM_PEDIDO_CLIENTE ,p.MODO_EMBARQUE " \
  ",p.PERMITE_CARREGAR_PRODUCAO_DIA from "

inline constexpr db::Statement kTbPedidoItem{
    "tbPedidoItem", TRELVO_PEDIDO_ITEM_COLUMNS
    "velmora_ven.item_pedido p where p.sequencial_pedido = :sequencial_pedido"};
#undef TRELVO_PEDIDO_ITEM_COLUMNS

inline constexpr db::Statement kTablePedidoItem{"tbPedidoItem.table", "velmora_ven.item_pedido"};

// Every statement the service module and its intakes send (those above, and
// those of credito_statements.h, pedido_statements.h,
// pre_cadastro_statements.h and bloqueio_pedido.h).
db::StatementList moduleStatements();

}  // namespace trelvo::integration
