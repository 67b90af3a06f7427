/*
 * Supplies the compile-time constants from which the intake builds its queries. A caller hands a
 * Statement to a db::Query or db::WorkingSet together with a connection, binds values under the
 * parameter names, then opens or executes it. Some statements work in sequence: kCepExiste and
 * kCidadeDoCep must both be answered before kInsertCep runs, and kInsertCnae follows a kTbCnae
 * that found nothing. Working sets that append rows take a pair, the select and its ".table"
 * companion. Nothing here holds state, so ordering and transactions rest with the callers.
 */
#pragma once
// The statements of the pre-registration intake and its sub-records: the
// Oracle text as the ERP contract gives it (one line per contract line) and
// its form for the embedded ERP, side by side.

#include "db/statement.h"

namespace trelvo::integration {

// Parameter names the intake binds.
inline constexpr const char* kEmpresaParam = "EMPRESA";
inline constexpr const char* kCodigoEmpresaParam = "CODIGO_EMPRESA";
inline constexpr const char* kCodigoTipoClienteParam = "CODIGO_TIPO_CLIENTE";
inline constexpr const char* kIdEntidadePreCadastroParam = "ID_ENTIDADE_PRE_CADASTRO";
// Matches the :cep placeholder of both kCepExiste and kInsertCep, so renaming it in one text means
// renaming it in the other and here.
inline constexpr const char* kCepParam = "cep";
inline constexpr const char* kCidadeParam = "CIDADE";
inline constexpr const char* kLogradouroParam = "logradouro";
inline constexpr const char* kCodigoCidadeParam = "codigo_cidade";
inline constexpr const char* kBairroParam = "bairro";
inline constexpr const char* kPcnaeParam = "PCNAE";
inline constexpr const char* kIdCnaeParam = "id_cnae";
inline constexpr const char* kCodigoCnaeParam = "codigo_cnae";
inline constexpr const char* kDescricaoParam = "descricao";
inline constexpr const char* kRevendaParam = "revenda";

inline constexpr db::Statement kEmpresaTrelvo{
    "EmpresaTrelvo", "SELECT EMPRESA_PARAMETROS_TRELVO\nFROM VELMORA.CONFIG_VELMORA"};

// SQLite has no stored procedures, so the embedded form selects a function whose name is the
// procedure's path with dots turned into underscores: VELMORA.PKG_VELMORA.Set_Empresa becomes
// VELMORA_PKG_VELMORA_SET_EMPRESA. The connection must have that function registered, or the
// statement cannot be prepared.
inline constexpr db::Statement kSetEmpresa{
    "SetEmpresa", "begin\nVELMORA.PKG_VELMORA.Set_Empresa(:EMPRESA);\nend;",
    "SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(:EMPRESA)", true};

inline constexpr db::Statement kTbParametrosVendas{
    "tbParametrosVendas",
    "SELECT OBRIGA_EMAIL_PRECADASTRO , OBRIG_INF_ADIC_PRE_CADASTRO , SEQUENCIAL_TIPO_CLIENTE , "
    "ID_CLIENTE_TAMANHO , ID_TIPO_ATENDIMENTO , ID_CLIENTE_METRAGEM , ID_CLIENTE_FUNCIONARIOS , "
    "BANDEJADO , ID_PUBLICO_VENDAS , ID_CANAL_VENDAS , ID_CLIENTE_NIVEIS , CODIGO_REPRESENTANTE , "
    "SEQUENCIAL_REGIAO_VENDA , FRETE_PADRAO FROM VELMORA_VEN.PARAMETROS WHERE CODIGO_EMPRESA = "
    ":CODIGO_EMPRESA"};

// USER is built into Oracle but not into SQLite, where USER() has to be a registered function; the
// alias keeps the same column name in both.
inline constexpr db::Statement kTbUser{"tbUser", "select user from dual",
                                       R"(SELECT USER() "USER" FROM DUAL)"};

inline constexpr db::Statement kTipoCliente{
    "TipoCliente",
    "SELECT T.SEQUENCIAL_TIPO_CLIENTE\nFROM VELMORA_FIN.TIPO_CLIENTE T\n"
    "WHERE T.CODIGO_TIPO_CLIENTE = :CODIGO_TIPO_CLIENTE"};

// Follows the naming of kSetEmpresa, and both forms take the same single identifier.
inline constexpr db::Statement kEfetivarPreCadastro{
    "EfetivarPreCadastro",
    "begin\nVELMORA_VEN.PKG_ENTIDADE.efetivar_pre_cadastro_cliente(:ID_ENTIDADE_PRE_CADASTRO);"
    "\nend;",
    "SELECT VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(:ID_ENTIDADE_PRE_CADASTRO)",
    false, true};

// The postal code is bound, never written into the text.
inline constexpr db::Statement kCepExiste{"CepExiste",
                                          "SELECT 1\nFROM VELMORA_FIN.CEP C\nWHERE C.CEP = :cep"};

// A case-insensitive substring match: binding "lima" gives the pattern %LIMA%, which also finds
// "Nova Lima". An empty text gives %%, hence the check in cadastrarCep before this runs.
inline constexpr db::Statement kCidadeDoCep{
    "CidadeDoCep",
    "SELECT CD.ID_CIDADE\nFROM VELMORA_FIN.CIDADE CD\n"
    "WHERE UPPER(CD.DESCRICAO) LIKE UPPER('%' || :CIDADE || '%')"};

// Oracle commits inside the block; the embedded ERP's form is the insert
// alone, committed by the db layer.
inline constexpr db::Statement kInsertCep{
    .name = "InsertCep",
    .oracle =
        "begin\ninsert into velmora_fin.cep\n(cep, logradouro, codigo_cidade, bairro)\nvalues\n"
        "(:cep, :logradouro, :codigo_cidade, :bairro);\ncommit;\nend;",
    .sqlite =
        "insert into velmora_fin_cep\n(cep, logradouro, codigo_cidade, bairro)\nvalues\n"
        "(:cep, :logradouro, :codigo_cidade, :bairro)",
    .commits = true};

inline constexpr db::Statement kTbEmail{
    "tbEmail",
    "select * from VELMORA_VEN.ENTIDADE_PRE_CADASTRO_EMAIL where id_entidade_pre_cadastro = "
    ":id_entidade_pre_cadastro"};
// A bare table name rather than a query: the working set receives it beside kTbEmail and the key
// column.
inline constexpr db::Statement kTableEmail{"tbEmail.table",
                                           "VELMORA_VEN.ENTIDADE_PRE_CADASTRO_EMAIL"};

// inserirLinks fills these five columns by name, so dropping one from the list would break its
// fieldByName calls.
inline constexpr db::Statement kTbArquivos{
    "tbArquivos",
    "SELECT A.ID_ENTIDADE_PRE_CADASTRO_ARQ, A.ID_ENTIDADE_PRE_CADASTRO, A.NOME_ARQUIVO, "
    "A.TIPO_ARQUIVO, A.ARQUIVO FROM VELMORA_VEN.ENTIDADE_PRE_CADASTRO_ARQUIVOS A WHERE "
    "A.ID_ENTIDADE_PRE_CADASTRO = :ID_ENTIDADE_PRE_CADASTRO"};
inline constexpr db::Statement kTableArquivos{"tbArquivos.table",
                                              "VELMORA_VEN.ENTIDADE_PRE_CADASTRO_ARQUIVOS"};

// The result must keep an ID_CNAE column, which inserirCnae reads by name.
inline constexpr db::Statement kTbCnae{
    "tbCnae", "SELECT X.* FROM VELMORA_VEN.CNAE X WHERE X.CODIGO_CNAE = :PCNAE"};

// The identifier is bound rather than generated by the insert, so inserirCnae already knows it and
// can return it without reading the row back.
inline constexpr db::Statement kInsertCnae{
    "InsertCnae",
    "insert into velmora_ven.cnae (id_cnae, codigo_cnae, descricao, revenda) values (:id_cnae, "
    ":codigo_cnae, :descricao, :revenda)"};

// Selects no stored row: it serves only to append. Its sequence column is
// never written.
inline constexpr db::Statement kTbCnaePreCadastro{
    "tbCnaePreCadastro",
    "SELECT T.ID_CNAE_PRE_CADASTRO, T.ID_ENTIDADE_PRE_CADASTRO, T.ID_CNAE, "
    "VELMORA_VEN.SQ_CNAE_PRE_CADASTRO.NEXTVAL FROM VELMORA_VEN.CNAE_PRE_CADASTRO T WHERE T.ID_CNAE "
    "IS NULL",
    "SELECT T.ID_CNAE_PRE_CADASTRO, T.ID_ENTIDADE_PRE_CADASTRO, T.ID_CNAE, "
    "NEXTVAL('VELMORA_VEN.SQ_CNAE_PRE_CADASTRO') NEXTVAL FROM VELMORA_VEN_CNAE_PRE_CADASTRO T "
    "WHERE T.ID_CNAE IS NULL"};
inline constexpr db::Statement kTableCnaePreCadastro{"tbCnaePreCadastro.table",
                                                     "VELMORA_VEN.CNAE_PRE_CADASTRO"};

}  // namespace trelvo::integration
