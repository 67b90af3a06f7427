#pragma once
// The statements of the order intake: the Oracle text as the ERP contract
// gives it and its form for the embedded ERP, side by side. The customer
// query tbCliente, the lookups of payment condition, product, delivery
// place and sales region, and the credit figures live with the module's
// lookup operations.

#include "db/statement.h"
#include "integration/credito_statements.h"

namespace trelvo::integration {

// Parameter names the intake binds (and kCodigoClienteParam,
// kIdEspecieCobrancaParam of the lookups).
inline constexpr const char* kIdIntegracaoParam = "id_integracao";
inline constexpr const char* kCodigoRepresentanteParam = "CODIGO_REPRESENTANTE";
inline constexpr const char* kCodigoMaterialParam = "CODIGO_MATERIAL";

inline constexpr db::Statement kVerificaClienteInativo{
    "Q_VerificaClienteInativo",
    "select nvl(x.descricao_situacao, 'ATIVO') Status from( select(select status from (select "
    "decode(h.tipo, 'B', 'INATIVO', 'ATIVO') status , h.codigo_cliente from "
    "velmora_fin.historico_bloqueio_cliente h , velmora_fin.situacao_cliente s where "
    "s.sequencial_situacao_cliente(+) = h.sequencial_situacao_anterior order by h.data desc ) x "
    "where x.codigo_cliente = c.codigo_cliente and rownum = 1 ) descricao_situacao from "
    "velmora_fin.cliente c , velmora_ven.entidade e , velmora_fin.situacao_cliente s where "
    "c.sequencial_situacao_cliente = s.sequencial_situacao_cliente(+) and e.id_entidade = "
    "c.id_entidade and c.data_integracao_trelvo is not null and c.codigo_cliente = "
    ":codigo_cliente ) x",
    "select nvl(x.descricao_situacao, 'ATIVO') Status from ( select (select decode(h.tipo, 'B', "
    "'INATIVO', 'ATIVO') from velmora_fin_historico_bloqueio_cliente h left join "
    "velmora_fin_situacao_cliente s on s.sequencial_situacao_cliente = "
    "h.sequencial_situacao_anterior where h.codigo_cliente = c.codigo_cliente order by h.data "
    "desc limit 1) descricao_situacao from velmora_fin_cliente c join velmora_ven_entidade e on "
    "e.id_entidade = c.id_entidade left join velmora_fin_situacao_cliente s on "
    "c.sequencial_situacao_cliente = s.sequencial_situacao_cliente where "
    "c.data_integracao_trelvo is not null and c.codigo_cliente = :codigo_cliente ) x"};

// The customers an order may assess or write side records for (the
// request's, and the stored order's when it is posted again) with their
// networks: read before the order's first phase so that orders of one
// customer, and of one network (a branch's day sums the orders of every
// branch and of the headquarters), run one at a time.
inline constexpr db::Statement kRedeCliente{
    "Q_RedeCliente",
    "select c.codigo_cliente, c.cgc, c.cgc_matriz from velmora_fin.cliente c where "
    "c.codigo_cliente = :codigo_cliente or c.codigo_cliente in (select p.codigo_cliente from "
    "velmora_ven.pedido p where p.id_integracao = :id_integracao)"};

inline constexpr db::Statement kTbPedidoIntegracao{
    "tbPedidoIntegracao",
    "select p.sequencial_pedido ,p.data_criacao from velmora_ven.pedido p where p.id_integracao "
    "= :id_integracao"};

inline constexpr db::Statement kTbEspecieCobranca{
    "tbEspecieCobranca",
    "SELECT E.TIPO ,E.ID_INTEGRACAO_API ,E.TIPO_INTEGRACAO_API ,E.ID_AUTO_TEXTO_INTEGRACAO "
    ",E.PERMITE_PADRAO FROM VELMORA_FIN.ESPECIE_COBRANCA E WHERE E.ID_ESPECIE_COBRANCA = "
    ":ID_ESPECIE_COBRANCA"};

inline constexpr db::Statement kTbEspecieCobrancaCliente{
    "tbEspecieCobrancaCliente",
    "select e.* from velmora_fin.especie_cobranca_cliente e where id_especie_cobranca = "
    ":id_especie_cobranca and codigo_cliente = :codigo_cliente"};
inline constexpr db::Statement kTableEspecieCobrancaCliente{"tbEspecieCobrancaCliente.table",
                                                            "velmora_fin.especie_cobranca_cliente"};

inline constexpr db::Statement kConsultaCliente{
    "Q_ConsultaCliente",
    "SELECT C.CODIGO_CLIENTE, CR.CODIGO_REPRESENTANTE FROM VELMORA_FIN.CLIENTE C , "
    "VELMORA_FIN.CLIENTE_REPRESENTANTE CR , VELMORA_VEN.ENTIDADE E WHERE CR.CODIGO_CLIENTE = "
    "C.CODIGO_CLIENTE AND C.ID_ENTIDADE = E.ID_ENTIDADE AND CR.DATA_EXCLUSAO IS NULL AND "
    "CR.USUARIO_EXCLUSAO IS NULL AND CR.CODIGO_REPRESENTANTE = :CODIGO_REPRESENTANTE AND "
    "C.CODIGO_CLIENTE = :CODIGO_CLIENTE"};

// tbClienteRepre, and tbClienteRemessa for the ship-to customer.
inline constexpr db::Statement kTbClienteRepre{
    "tbClienteRepre",
    "select t.* from velmora_fin.cliente_representante t where t.codigo_representante = "
    ":codigo_representante and t.codigo_cliente = :codigo_cliente"};
inline constexpr db::Statement kTableClienteRepre{"tbClienteRepre.table",
                                                  "velmora_fin.cliente_representante"};

inline constexpr db::Statement kPesoLiquidoProduto{
    "Q_PesoLiquidoProduto",
    "SELECT P.PESO_LIQUIDO FROM VELMORA_MAT.MATERIAL M, VELMORA_VEN.PRODUTO P WHERE "
    "P.CODIGO_MATERIAL = M.CODIGO_MATERIAL AND M.TIPO_MATERIAL = 'P' AND M.CODIGO_MATERIAL = "
    ":CODIGO_MATERIAL"};

}  // namespace trelvo::integration
