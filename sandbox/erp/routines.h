#pragma once
// Stored routines of the embedded ERP, as SQLite functions.
//
// installRoutines() registers them, through sqlite3_auto_extension, on every
// SQLite connection the process opens afterwards (the db layer's native
// connections and the SQLite ODBC driver's alike), switches foreign keys on
// and sets a busy timeout on each, and installs the db layer's login check.
// It is idempotent and thread-safe; call it once at start-up, before the
// first connection is opened.
//
// Oracle name -> SQLite form. A routine that Oracle calls as a procedure
// ("begin X(:A); end;") is written in SQLite as "SELECT X(:A)".
//
//   SET ROLE VELMORA_USER IDENTIFIED BY <pw>        SELECT VELMORA_SET_ROLE('VELMORA_USER', :PW)
//       fails "ORA-01979: missing or invalid password for role 'VELMORA_USER'"
//       (unknown role: "ORA-01919: role 'X' does not exist")
//   BEGIN VELMORA.SET_NLS_PARAMETERS; END;          SELECT VELMORA_SET_NLS_PARAMETERS()
//   VELMORA.PKG_VELMORA.Set_Empresa(e)              VELMORA_PKG_VELMORA_SET_EMPRESA(e)
//       fails "ORA-20001: Empresa e não cadastrada." for an unknown company;
//       VELMORA_PKG_VELMORA_GET_EMPRESA() answers the session's company (or NULL)
//   BEGIN DBMS_SESSION.RESET_PACKAGE; END;          SELECT VELMORA_RESET_SESSION()
//       forgets the company and the replication mode (role and NLS stay)
//   VELMORA_VEN.PKG_ENTIDADE.efetivar_pre_cadastro_cliente(id)
//                                                   VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE(id)
//       inserts ENTIDADE, CLIENTE and the representative link from the
//       pre-registration, marks it effectuated (SITUACAO 'E', CODIGO_CLIENTE);
//       answers the new customer code; fails "ORA-20002: ..." when the
//       pre-registration is missing or already effectuated
//   velmora_fin.pkg_cliente.limite_credito(c)       VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(c)
//   velmora_fin.pkg_cliente.valor_debito(c)         VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(c)
//   velmora_fin.pkg_cliente.pedidos_pendentes(c, e, p)
//                                                   VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(c, e,
//                                                   p)
//   velmora_ven.pkg_pedido.vencimento_titulos(d, cp, e)
//                                                   VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS(d,
//                                                   cp, e)
//   VELMORA_VEN.PKG_PEDIDO.BUSCA_VALOR_PRE_AUTORIZACAO(p)
//                                                   VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO(p)
//   velmora_ven.pkg_pedido.atualiza_perc_pre_autorizacao(p)
//                                                   VELMORA_VEN_PKG_PEDIDO_ATUALIZA_PERC_PRE_AUTORIZACAO(p)
//   VELMORA_VEN.PKG_PEDIDO.INSERIR_NOTIFICACAO_LINK_PGTO(p)
//                                                   VELMORA_VEN_PKG_PEDIDO_INSERIR_NOTIFICACAO_LINK_PGTO(p)
//   VELMORA.PKG_RPL.ENABLE_REPLICATION_MODE         VELMORA_PKG_RPL_ENABLE_REPLICATION_MODE()
//   VELMORA.PKG_RPL.DISABLE_REPLICATION_MODE        VELMORA_PKG_RPL_DISABLE_REPLICATION_MODE()
//       VELMORA_PKG_RPL_REPLICATION_MODE() answers the session's flag (0/1)
//   <name>.NEXTVAL                                  NEXTVAL('<name>')   (name case-insensitive;
//       unknown: "ORA-02289: sequence does not exist: <NAME>")
//   select user from dual                           SELECT USER() "USER" FROM DUAL
//   SYSDATE                                         SYSDATE()   local "YYYY-MM-DD HH:MM:SS"
//   WM_CONCAT(x)                                    WM_CONCAT(x)   aggregate, joins with ","
//   NVL(a, b)                                       NVL(a, b)   ('' counts as NULL, as in Oracle)
//   DECODE(x, s1, r1, ..., [default])               DECODE(...)  (NULL matches NULL)
//   TRUNC(date) / TRUNC(n [, d])                    TRUNC(...)  date -> "YYYY-MM-DD 00:00:00"
//   TO_DATE(text [, fmt]) / TO_CHAR(x [, fmt])      TO_DATE / TO_CHAR  formats DD MM YYYY HH24 MI
//       SS and number masks fm 9 0 G D L (G/D/L follow the session's NLS:
//       "." "," "R$" after SET_NLS_PARAMETERS, else "," "." "$")
//   TO_NUMBER(text)                                 TO_NUMBER(text)  ("ORA-01722: invalid number")
//   RPAD(s, n [, pad]) / LPAD(s, n [, pad])         RPAD / LPAD
//   a || b (NULL counts as '')                      CONCAT(a, b, ...)  (SQLite's || gives NULL)
//   UPPER / LOWER                                   UPPER / LOWER, accented letters included
//
// Mind SQLite's integer division: NUMBER columns hold whole values as
// integers, so Oracle's "tolerancia/100" is written "tolerancia / 100.0".
// Oracle's outer join (+) is a LEFT JOIN and rownum = 1 a LIMIT 1.
//
// Tables: VELMORA_VEN.PEDIDO is VELMORA_VEN_PEDIDO, and so on; DUAL has one row.

namespace trelvo::erp {

void installRoutines();

}  // namespace trelvo::erp
