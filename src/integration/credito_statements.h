/*
 * Fixed query texts and bind names, with no logic of their own, by which an order's credit is
 * judged and codes are turned into keys. The credit query yields the available balance and the
 * order limits, the category query the category's blocking flag, and the day query the value
 * already ordered on one date. The remaining statements are single-table lookups that give no row
 * for an unknown code. Parameter constants must agree with the placeholders inside the texts, so
 * neither can be renamed alone.
 */
#pragma once
// The statements of the credit-limit assessment and of the order reference
// lookups: the Oracle text as the ERP contract gives it and its form for the
// embedded ERP (schema-qualified names joined by '_', the package routines as
// functions, outer joins "(+)" as LEFT JOIN, "/ 100.0" because SQLite divides
// integers as integers). "LIMIT -1 OFFSET 0" (no limit) keeps SQLite from
// copying the inner columns into the outer expressions that name them: the
// credit query would otherwise call its stored functions 15 times a row
// instead of 5.

#include "db/statement.h"

namespace trelvo::integration {

// Parameter names the code binds.
inline constexpr const char* kDataEntregaParam = "data_entrega";
// Along with the delivery date and the company code, this feeds only the vencimentos column of the
// credit query; the balances and limits do not depend on these three.
inline constexpr const char* kSequencialCondicaoPagamentoParam = "sequencial_condicao_pagamento";
inline constexpr const char* kCreditoCodigoEmpresaParam = "codigo_empresa";
// Bound in both the credit query, for the tolerance, and the category query, for the blocking
// flag. Both need the same category, or the balance and the decision to check it would belong to
// different ones.
inline constexpr const char* kSequencialCategoriaPedidoParam = "sequencial_categoria_pedido";
// Reaches only the pending-orders routine behind valor_disponivel. The valor_disponivel_exibicao
// column passes 0 in its place, so the two balances can differ for the same customer.
inline constexpr const char* kCreditoSequencialPedidoParam = "Sequencial_Pedido";
// The credit query writes this placeholder in capitals and the lookups in lower case, so one
// constant serves them all only while names are matched without regard to case.
inline constexpr const char* kCodigoClienteParam = "codigo_cliente";
// Occurs three times in the day query, once for the customer's own orders and twice in the network
// branch; one value has to reach every occurrence.
inline constexpr const char* kPCodigoClienteParam = "p_codigo_cliente";
// Leaves the order under assessment out of the day's sum, so that its value is not counted there
// as well as in the running value. A NULL here makes the comparison unknown for every row, and the
// sum becomes 0.
inline constexpr const char* kPSequencialPedidoParam = "p_sequencial_pedido";
// The query truncates this value but not the column, so the time of day may be passed, while
// stored order dates match only when they are held at midnight.
inline constexpr const char* kPDataEmissaoParam = "p_data_emissao";
// Chooses the branch of the day query: NULL or 0 sums the customer's own orders, a value above 0
// those of its network. The conditions exclude each other, so no order is added twice; a negative
// value would select neither.
inline constexpr const char* kLimiteRedeParam = "limite_rede";
inline constexpr const char* kLocalClienteParam = "local_cliente";
inline constexpr const char* kIdEspecieCobrancaParam = "ID_ESPECIE_COBRANCA";
inline constexpr const char* kCodigoCondicaoPagamentoParam = "codigo_condicao_pagamento";
inline constexpr const char* kCodigoProdutoParam = "codigo_produto";

// Gives one row for a known customer, even without a situation, thanks to the outer join. The
// category's tolerance is a percentage of the credit limit and raises the balance: limit 1000,
// tolerance 10, financial debt 300 and pending orders 200 give 1000 + 100 - 300 - 200 = 600 in
// valor_disponivel. A missing limit, debt or category counts as 0. The network limit comes from
// the customer whose cgc equals this one's cgc_matriz, and is 0 when there is none; Oracle fails
// the subquery if several match.
inline constexpr db::Statement kQCreditoCliente{
    "Q_Credito_Cliente",
    "SELECT /*PRG#270*/ X.* ,(NVL(X.valor_debito_financeiro,0) + "
    "NVL(X.valor_debito_pedidos_pendentes,0)) valor_debito_total "
    ",(NVL(X.valor_credito_total,0) + valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) "
    "- NVL(X.valor_debito_pedidos_pendentes,0)) valor_disponivel "
    ",(NVL(X.valor_credito_total,0) + valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) "
    "- NVL(X.valor_debito_ped_exibicao,0)) valor_disponivel_exibicao , "
    "substr(velmora_ven.pkg_pedido.vencimento_titulos(:data_entrega,:sequencial_condicao_pagamento,"
    " "
    ":codigo_empresa),1,100) vencimentos , ' ' observacao_atualizacao , 1 SITUACAO_ATUALIZACAO "
    "FROM( SELECT "
    "TRIM(UPPER(REPLACE(REPLACE(REPLACE(C.inscricao_estadual,'.',''),'-',''),'/',''))) "
    "inscricao_estadual , C.uf , C.tipo_pessoa , S.descricao descricao_situacao , "
    "C.bloqueio_limite bloqueio_limite_cliente , nvl(C.limite_pedido,0) valor_limite_pedido , "
    "(nvl(velmora_fin.pkg_cliente.limite_credito(C.codigo_cliente),0) * nvl((select "
    "tolerancia/100 from velmora_ven.categoria_pedido where sequencial_categoria_pedido = "
    ":sequencial_categoria_pedido),0)) valor_tolerancia_Ctg , nvl( (SELECT "
    "matriz.limite_pedido FROM velmora_fin.cliente filial, velmora_fin.cliente matriz WHERE "
    "filial.codigo_cliente = C.codigo_cliente AND filial.cgc_matriz = matriz.cgc(+)),0) "
    "valor_limite_pedido_rede , velmora_fin.pkg_cliente.limite_credito(C.codigo_cliente) "
    "valor_credito_total , velmora_fin.pkg_cliente.valor_debito(C.codigo_cliente) "
    "valor_debito_financeiro , velmora_fin.pkg_cliente.pedidos_pendentes(C.codigo_cliente,0, "
    ":Sequencial_Pedido) valor_debito_pedidos_pendentes , "
    "velmora_fin.pkg_cliente.pedidos_pendentes(C.codigo_cliente,0,0) valor_debito_ped_exibicao "
    "FROM VELMORA_FIN.CLIENTE C , VELMORA_FIN.SITUACAO_CLIENTE S WHERE C.CODIGO_CLIENTE = "
    ":CODIGO_CLIENTE AND C.SEQUENCIAL_SITUACAO_CLIENTE = S.SEQUENCIAL_SITUACAO_CLIENTE(+) )X",
    "SELECT /*PRG#270*/ X.* ,(NVL(X.valor_debito_financeiro,0) + "
    "NVL(X.valor_debito_pedidos_pendentes,0)) valor_debito_total "
    ",(NVL(X.valor_credito_total,0) + valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) "
    "- NVL(X.valor_debito_pedidos_pendentes,0)) valor_disponivel "
    ",(NVL(X.valor_credito_total,0) + valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) "
    "- NVL(X.valor_debito_ped_exibicao,0)) valor_disponivel_exibicao , "
    "substr(VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS(:data_entrega,:sequencial_condicao_pagamento,"
    " "
    ":codigo_empresa),1,100) vencimentos , ' ' observacao_atualizacao , 1 SITUACAO_ATUALIZACAO "
    "FROM( SELECT "
    "TRIM(UPPER(REPLACE(REPLACE(REPLACE(C.inscricao_estadual,'.',''),'-',''),'/',''))) "
    "inscricao_estadual , C.uf , C.tipo_pessoa , S.descricao descricao_situacao , "
    "C.bloqueio_limite bloqueio_limite_cliente , nvl(C.limite_pedido,0) valor_limite_pedido , "
    "(nvl(VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(C.codigo_cliente),0) * nvl((select "
    "tolerancia/100.0 from velmora_ven_categoria_pedido where sequencial_categoria_pedido = "
    ":sequencial_categoria_pedido),0)) valor_tolerancia_Ctg , nvl( (SELECT "
    "matriz.limite_pedido FROM velmora_fin_cliente filial LEFT JOIN velmora_fin_cliente matriz "
    "ON filial.cgc_matriz = matriz.cgc WHERE filial.codigo_cliente = C.codigo_cliente),0) "
    "valor_limite_pedido_rede , VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(C.codigo_cliente) "
    "valor_credito_total , VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(C.codigo_cliente) "
    "valor_debito_financeiro , VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(C.codigo_cliente,0, "
    ":Sequencial_Pedido) valor_debito_pedidos_pendentes , "
    "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(C.codigo_cliente,0,0) valor_debito_ped_exibicao "
    "FROM VELMORA_FIN_CLIENTE C LEFT JOIN VELMORA_FIN_SITUACAO_CLIENTE S ON "
    "C.SEQUENCIAL_SITUACAO_CLIENTE = S.SEQUENCIAL_SITUACAO_CLIENTE WHERE C.CODIGO_CLIENTE = "
    ":CODIGO_CLIENTE LIMIT -1 OFFSET 0 )X"};

// bloqueio_por_limite is the category's half of the pair of flags that excedeCreditoDisponivel
// requires; the customer's half comes from the credit query.
inline constexpr db::Statement kQCategoria{
    "Q_Categoria",
    "select /*prg#270*/ bloqueio_por_limite , necessita_aprovacao , sub_operacao , "
    "gerar_nota_remessa , informar_qtde_aux_mov_estoque from velmora_ven.categoria_pedido "
    "where sequencial_categoria_pedido = :sequencial_categoria_pedido"};

inline constexpr db::Statement kQPedidosDia{
    "Q_Pedidos_Dia",
    "select nvl(sum(x.valor_total),0) valor_total from (select round(nvl(decode(it.expedido, "
    "1, decode(it.tipo_unidade_medida, 'U', decode(nvl(pr.codigo_unidade_peso, "
    "pr.codigo_unidade_medida), 'KG', (decode(nvl(it.quantidade_peso, 0), 0, (it.quantidade * "
    "pr.peso_liquido), it.quantidade_peso) * it.valor_unitario), "
    "(decode(nvl(it.quantidade_expedido, 0), 0, it.quantidade, nvl(it.quantidade_expedido, 0)) "
    "* it.valor_unitario)), (decode(nvl(it.quantidade_peso, 0), 0, it.quantidade, "
    "nvl(it.quantidade_peso, 0)) * it.valor_unitario)), decode(it.tipo_unidade_medida, 'U', "
    "decode(nvl(pr.codigo_unidade_peso, pr.codigo_unidade_medida), 'KG', (it.quantidade * "
    "pr.peso_liquido * it.valor_unitario), (it.quantidade * it.valor_unitario)), "
    "(nvl(it.quantidade, 0) * it.valor_unitario))), 0), 2) valor_total from velmora_ven.pedido "
    "p, velmora_ven.item_pedido it, velmora_ven.produto pr where it.sequencial_pedido = "
    "p.sequencial_pedido and pr.sequencial_produto = it.sequencial_produto and "
    "p.codigo_cliente = :p_codigo_cliente and p.sequencial_pedido <> :p_sequencial_pedido and "
    "p.data_emissao = trunc(:p_data_emissao) and p.situacao <> 'C' and nvl(:limite_rede,0) = 0 "
    "union all select round(nvl(decode(it.expedido, 1, decode(it.tipo_unidade_medida, 'U', "
    "decode(nvl(pr.codigo_unidade_peso, pr.codigo_unidade_medida), 'KG', "
    "(decode(nvl(it.quantidade_peso, 0), 0, (it.quantidade * pr.peso_liquido), "
    "it.quantidade_peso) * it.valor_unitario), (decode(nvl(it.quantidade_expedido, 0), 0, "
    "it.quantidade, nvl(it.quantidade_expedido, 0)) * it.valor_unitario)), "
    "(decode(nvl(it.quantidade_peso, 0), 0, it.quantidade, nvl(it.quantidade_peso, 0)) * "
    "it.valor_unitario)), decode(it.tipo_unidade_medida, 'U', "
    "decode(nvl(pr.codigo_unidade_peso, pr.codigo_unidade_medida), 'KG', (it.quantidade * "
    "pr.peso_liquido * it.valor_unitario), (it.quantidade * it.valor_unitario)), "
    "(nvl(it.quantidade, 0) * it.valor_unitario))), 0), 2) valor_total from velmora_ven.pedido "
    "p, velmora_ven.item_pedido it, velmora_ven.produto pr where it.sequencial_pedido = "
    "p.sequencial_pedido and pr.sequencial_produto = it.sequencial_produto and "
    "p.sequencial_pedido <> :p_sequencial_pedido and p.data_emissao = trunc(:p_data_emissao) "
    "and p.situacao <> 'C' and p.codigo_cliente in ( select distinct filiais.codigo_cliente "
    "from velmora_fin.cliente cliente, velmora_fin.cliente filiais where filiais.cgc_matriz = "
    "cliente.cgc_matriz and filiais.cgc <> cliente.cgc_matriz and cliente.codigo_cliente = "
    ":p_codigo_cliente union all select distinct matriz.codigo_cliente from "
    "velmora_fin.cliente matriz, velmora_fin.cliente cliente where matriz.cgc = "
    "cliente.cgc_matriz and cliente.codigo_cliente = :p_codigo_cliente ) and "
    "nvl(:limite_rede,0) > 0 ) x"};

// TIPO_LIMITE_PEDIDO is the value limiteDiario tests: exactly "D" leads to the daily limit,
// anything else to the per-order one.
inline constexpr db::Statement kTbCliente{
    "tbCliente",
    "select c.sequencial_regiao_venda , TIPO_LIMITE_PEDIDO from velmora_fin.cliente c where "
    "c.codigo_cliente = :codigo_cliente"};

// The location code is searched within one customer; without that condition it could match another
// customer's delivery place.
inline constexpr db::Statement kTbLocalEntrega{
    "tbLocalEntrega",
    "select l.sequencial_local_entrega from velmora_fin.local_entrega l where l.codigo_cliente "
    "= :codigo_cliente and l.codigo_local = :local_cliente"};

// Returns the very key it is given, so the answer lies in whether a row comes back.
inline constexpr db::Statement kTbValidaEspecieCobranca{
    "tbValidaEspecieCobranca",
    "SELECT E.ID_ESPECIE_COBRANCA FROM VELMORA_FIN.ESPECIE_COBRANCA E WHERE "
    "E.ID_ESPECIE_COBRANCA = :ID_ESPECIE_COBRANCA"};

// Turns the payment term's code into the sequence number that the credit query binds.
inline constexpr db::Statement kSeqCondicaoPagamento{
    "SeqCondicaoPagamento",
    "select sequencial_condicao_pagamento from velmora_ven.condicao_pagamento where "
    "codigo_condicao_pagamento = :codigo_condicao_pagamento "};

// Gives the key by which order items refer to a product, as in the join of the day query.
inline constexpr db::Statement kSeqProduto{
    "SeqProduto",
    "select sequencial_produto from velmora_ven.produto where codigo_produto = :codigo_produto "};

}  // namespace trelvo::integration
