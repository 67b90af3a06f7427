/*
 * Fills an empty schema with the fixed reference rows that the ERP routines look up. Two SQL
 * scripts hold the constant data, and between them one prepared INSERT writes the gateway's API
 * row from the caller's GatewaySeed. The three steps run in that order because the second script's
 * resources and billing types carry the number of that API row. Many rows are chosen to reach a
 * particular branch of the routines, so changing a flag or a range here changes what those
 * routines return.
 */
#include "erp/seed.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

// Rows come before the rows that name them: cities before postal codes, payment conditions before
// instalments, materials before products. Condition 4 has type 'D', so vencimentoTitulos picks its
// instalment by the day of issue: day 10 falls in 1 to 15 and adds 30 days, day 20 falls in 16 to
// 31 and adds 15. The ranges must cover the month without overlapping, or a day would give no due
// date or two. The last share of condition 3 is 33.3334 so that its three instalments total 100.
constexpr const char* kCompanies = R"SQL(
INSERT INTO VELMORA_EMPRESA (CODIGO_EMPRESA, RAZAO_SOCIAL, FANTASIA, CNPJ, UF, ATIVA) VALUES
  (1, 'Velmora Alimentos Ltda', 'Velmora', '12345678000195', 'SP', 1),
  (2, 'Velmora Distribuidora Sul Ltda', 'Velmora Sul', '12345678000276', 'PR', 1),
  (3, 'Velmora Nordeste Comércio Ltda', 'Velmora Nordeste', '12345678000357', 'PE', 1),
  (9, 'Velmora Antiga (desativada)', 'Velmora Antiga', '12345678000900', 'SP', 0);

INSERT INTO VELMORA_CONFIG_VELMORA (ID_CONFIG, EMPRESA_PARAMETROS_TRELVO, DESCRICAO)
  VALUES (1, 1, 'Integração Trelvo CRM');

INSERT INTO VELMORA_VEN_REGIAO_VENDA (SEQUENCIAL_REGIAO_VENDA, DESCRICAO) VALUES
  (1, 'Capital'), (2, 'Interior'), (3, 'Sul'), (4, 'Nordeste');

INSERT INTO VELMORA_VEN_REPRESENTANTE (CODIGO_REPRESENTANTE, NOME, E_MAIL, ATIVO) VALUES
  (12, 'Carlos Andrade', 'carlos.andrade@velmora.example', 1),
  (15, 'Marina Tavares', 'marina.tavares@velmora.example', 1),
  (20, 'Rogério Lima', 'rogerio.lima@velmora.example', 1),
  (31, 'Representação Antiga', NULL, 0);

INSERT INTO VELMORA_FIN_TIPO_CLIENTE (SEQUENCIAL_TIPO_CLIENTE, CODIGO_TIPO_CLIENTE, DESCRICAO) VALUES
  (1, 'SUP', 'Supermercado'), (2, 'RES', 'Restaurante'), (3, 'PAD', 'Padaria'),
  (4, 'ATA', 'Atacado'), (5, 'LAN', 'Lanchonete');

-- Company 1 takes automatic pre-registrations; company 2 requires the
-- billing e-mail but not the commercial data (so refuses the automatic
-- flow) and has no default agent; company 3 requires neither.
INSERT INTO VELMORA_VEN_PARAMETROS (CODIGO_EMPRESA, OBRIGA_EMAIL_PRECADASTRO,
  OBRIG_INF_ADIC_PRE_CADASTRO, SEQUENCIAL_TIPO_CLIENTE, ID_CLIENTE_TAMANHO, ID_TIPO_ATENDIMENTO,
  ID_CLIENTE_METRAGEM, ID_CLIENTE_FUNCIONARIOS, BANDEJADO, ID_PUBLICO_VENDAS, ID_CANAL_VENDAS,
  ID_CLIENTE_NIVEIS, CODIGO_REPRESENTANTE, SEQUENCIAL_REGIAO_VENDA, FRETE_PADRAO) VALUES
  (1, 1, 1, 1, 2, 1, 3, 2, 0, 1, 2, 1, 12, 1, 0),
  (2, 1, 0, 2, 1, 1, 1, 1, 1, 2, 1, 2, 0, 3, 1),
  (3, 0, 0, 4, 1, 2, 1, 1, 0, 1, 1, 1, 20, 4, 2);

INSERT INTO VELMORA_FIN_CIDADE (ID_CIDADE, DESCRICAO, UF, CODIGO_IBGE) VALUES
  (3550308, 'São Paulo', 'SP', '3550308'),
  (3509502, 'Campinas', 'SP', '3509502'),
  (3549904, 'São José dos Campos', 'SP', '3549904'),
  (3304557, 'Rio de Janeiro', 'RJ', '3304557'),
  (3106200, 'Belo Horizonte', 'MG', '3106200'),
  (4106902, 'Curitiba', 'PR', '4106902'),
  (4314902, 'Porto Alegre', 'RS', '4314902'),
  (4216602, 'São José', 'SC', '4216602'),
  (2611606, 'Recife', 'PE', '2611606');

INSERT INTO VELMORA_FIN_CEP (CEP, LOGRADOURO, CODIGO_CIDADE, BAIRRO) VALUES
  ('01310-100', 'Avenida Paulista', 3550308, 'Bela Vista'),
  ('01001-000', 'Praça da Sé', 3550308, 'Sé'),
  ('13010-111', 'Rua Barão de Jaguara', 3509502, 'Centro'),
  ('20040-002', 'Avenida Rio Branco', 3304557, 'Centro'),
  ('30130-010', 'Avenida Afonso Pena', 3106200, 'Centro'),
  ('80010-000', 'Rua XV de Novembro', 4106902, 'Centro'),
  ('90010-150', 'Rua dos Andradas', 4314902, 'Centro Histórico'),
  ('50010-000', 'Avenida Dantas Barreto', 2611606, 'Santo Antônio');

INSERT INTO VELMORA_FIN_SITUACAO_CLIENTE (SEQUENCIAL_SITUACAO_CLIENTE, DESCRICAO, BLOQUEIA_VENDA) VALUES
  (1, 'NORMAL', 0), (2, 'BLOQUEADO FINANCEIRO', 1), (3, 'BLOQUEADO CADASTRO', 1),
  (4, 'EM ANÁLISE', 0);

INSERT INTO VELMORA_VEN_CNAE (ID_CNAE, CODIGO_CNAE, DESCRICAO, REVENDA) VALUES
  (1, '4711-3/02', 'Comércio varejista de mercadorias em geral - supermercados', 1),
  (2, '5611-2/01', 'Restaurantes e similares', 0),
  (3, '1091-1/02', 'Fabricação de produtos de padaria e confeitaria', 0);

INSERT INTO VELMORA_FIN_ESPECIE_TITULO (CODIGO_ESPECIE, DESCRICAO) VALUES
  ('TIT', 'Título'), ('DUP', 'Duplicata');

INSERT INTO VELMORA_VEN_CONDICAO_PAGAMENTO (SEQUENCIAL_CONDICAO_PAGAMENTO,
  CODIGO_CONDICAO_PAGAMENTO, DESCRICAO, TIPO_PAGAMENTO) VALUES
  (1, '1', 'À VISTA', 'N'),
  (2, '2', '28 DIAS', 'N'),
  (3, '3', '28/56/84 DIAS', 'N'),
  (4, '10', 'QUINZENAL POR DIA DE EMISSÃO', 'D'),
  (5, '999', 'CONDIÇÃO ESPECIAL (BLOQUEADA PARA O CRM)', 'N'),
  (6, '12', 'CARTÃO 2X', 'N');

INSERT INTO VELMORA_VEN_PARCELA_CONDICAO (SEQUENCIAL_PARCELA_CONDICAO,
  SEQUENCIAL_CONDICAO_PAGAMENTO, NUMERO_PARCELA, DIAS, PERCENTUAL, EMISSAO_INICIAL, EMISSAO_FINAL) VALUES
  (1, 1, 1, 0, 100, NULL, NULL),
  (2, 2, 1, 28, 100, NULL, NULL),
  (3, 3, 1, 28, 33.3333, NULL, NULL),
  (4, 3, 2, 56, 33.3333, NULL, NULL),
  (5, 3, 3, 84, 33.3334, NULL, NULL),
  (6, 4, 1, 30, 100, '1', '15'),
  (7, 4, 1, 15, 100, '16', '31'),
  (8, 5, 1, 90, 100, NULL, NULL),
  (9, 6, 1, 30, 50, NULL, NULL),
  (10, 6, 2, 60, 50, NULL, NULL);

INSERT INTO VELMORA_MAT_MATERIAL (CODIGO_MATERIAL, DESCRICAO, TIPO_MATERIAL, CODIGO_UNIDADE_MEDIDA) VALUES
  (100, 'Queijo Mussarela Peça', 'P', 'KG'),
  (101, 'Presunto Cozido Peça', 'P', 'KG'),
  (102, 'Iogurte Natural 170g', 'P', 'UN'),
  (103, 'Manteiga com Sal 200g', 'P', 'UN'),
  (104, 'Frete Especial', 'S', 'UN'),
  (900, 'Leite Cru Refrigerado', 'M', 'L');

-- The product code is also its material code.
INSERT INTO VELMORA_VEN_PRODUTO (SEQUENCIAL_PRODUTO, CODIGO_PRODUTO, CODIGO_MATERIAL, DESCRICAO,
  PESO_LIQUIDO, CODIGO_UNIDADE_PESO, CODIGO_UNIDADE_MEDIDA) VALUES
  (1, 100, 100, 'Queijo Mussarela Peça', 1.2, 'KG', 'KG'),
  (2, 101, 101, 'Presunto Cozido Peça', 3.5, 'KG', 'KG'),
  (3, 102, 102, 'Iogurte Natural 170g', 0.17, NULL, 'UN'),
  (4, 103, 103, 'Manteiga com Sal 200g', 0.2, NULL, 'UN'),
  (5, 104, 104, 'Frete Especial', 0, NULL, 'UN');

INSERT INTO VELMORA_VEN_CATEGORIA_PEDIDO (SEQUENCIAL_CATEGORIA_PEDIDO, DESCRICAO, TOLERANCIA,
  BLOQUEIO_POR_LIMITE, NECESSITA_APROVACAO, SUB_OPERACAO, GERAR_NOTA_REMESSA,
  INFORMAR_QTDE_AUX_MOV_ESTOQUE) VALUES
  (1, 'VENDA NORMAL', 10, 1, 0, 'VENDA', 0, 0),
  (2, 'BONIFICAÇÃO', 0, 0, 1, 'BONIF', 0, 0),
  (3, 'VENDA SEM TOLERÂNCIA', 0, 1, 0, 'VENDA', 0, 0),
  (4, 'VENDA CONTA E ORDEM', 5, 1, 0, 'VENDA', 1, 0);
)SQL";

// Resource names are the ones the checkout client asks for; the paths are
// the checkout API's.
constexpr const char* kGatewayResources = R"SQL(
INSERT INTO VELMORA_MAT_INTEGRACAO_RECURSO (ID_INTEGRACAO_RECURSO, ID_INTEGRACAO_API,
  NOME_RECURSO, STORED_PROCEDURE, FREQUENCIA, ID_JOB, RESOLVE_AUTOMATICO) VALUES
  (1, 1, 'Token', 'api/public/v2/token', 0, NULL, 0),
  (2, 1, 'CriarLinkPagamento', 'api/public/v1/products', 0, NULL, 0),
  (3, 1, 'AtualizarLinkPagamento', 'api/public/v1/products', 0, NULL, 0),
  (4, 1, 'ConsultarLinkPagamento', 'api/public/v1/products', 0, NULL, 0),
  (5, 1, 'ExcluirLinkPagamento', 'api/public/v1/products', 0, NULL, 0),
  (6, 1, 'ConsultarPagamentoIDLink', 'api/public/v1/products', 0, NULL, 0),
  (7, 1, 'ConsultarPagamentoCheckoutOrderNumber', 'api/public/v2/orders', 0, NULL, 0),
  (8, 1, 'CapturarTransacao', 'api/public/v2/orders', 0, NULL, 0),
  (9, 1, 'CancelarTransacao', 'api/public/v2/orders', 0, NULL, 0);

-- Card through the gateway (with a 10 % pre-authorisation surcharge), card
-- outside it, a lower-case card type, bank slip and deposit.
INSERT INTO VELMORA_FIN_ESPECIE_COBRANCA (ID_ESPECIE_COBRANCA, DESCRICAO, TIPO, ID_INTEGRACAO_API,
  TIPO_INTEGRACAO_API, ID_AUTO_TEXTO_INTEGRACAO, PERMITE_PADRAO, PREC_ACRESC_PRE_AUTORIZADO) VALUES
  (1, 'BOLETO BANCÁRIO', 'BL', NULL, 0, NULL, 1, NULL),
  (2, 'CARTÃO DE CRÉDITO - CHECKOUT CIELO', 'CT', 1, 1, 10, 0, 10),
  (3, 'CARTÃO DE CRÉDITO - MÁQUINA', 'CT', NULL, 0, NULL, 0, NULL),
  (4, 'DEPÓSITO EM CONTA', 'DP', NULL, 0, NULL, 0, NULL),
  (5, 'CARTÃO (CADASTRO ANTIGO)', 'ct', 1, 1, NULL, 0, NULL);
)SQL";

}  // namespace

// Needs the tables of createSchema, without these rows in them. The keys are fixed numbers and
// CODIGO_EMPRESA is a primary key, so a second run on the same database fails at the first INSERT.
// No transaction is opened here, so a caller that wants all the rows or none must hold one around
// the call.
void seedReferenceData(sqlite3* db, const GatewaySeed& gateway) {
  execute(db, kCompanies);
  // The gateway's values are bound as parameters, so a quote inside a password or URL cannot break
  // the statement. The API's number is fixed at 1 because the rows of kGatewayResources refer to
  // it by that number. The token and its validity start as NULL.
  Statement api(db,
                "INSERT INTO VELMORA_MAT_INTEGRACAO_API (ID_INTEGRACAO_API, NOME, URL, USUARIO,"
                " SENHA, TOKEN, VALIDADE_TOKEN) VALUES (1, 'Cielo Checkout', ?, ?, ?, NULL, NULL)");
  // The resource paths are stored without a leading slash, so the base URL has to end in one for
  // the two to be joined directly. A base ending in "/shop" is stored as "/shop/", while one that
  // already ends in a slash or is empty is kept unchanged. The test for empty comes first because
  // back() on an empty string is undefined.
  api.bind(1, gateway.url.empty() || gateway.url.back() == '/' ? gateway.url : gateway.url + "/")
      .bind(2, gateway.user)
      .bind(3, gateway.password)
      .run();
  // Billing type 2 carries a surcharge of 10, which atualizaPercPreAutorizacao copies to an order,
  // so buscaValorPreAutorizacao turns 200.00 into 220.00. Types with a NULL surcharge give 0 there
  // and leave the value unchanged.
  execute(db, kGatewayResources);
}

}  // namespace trelvo::erp
