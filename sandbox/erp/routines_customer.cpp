// Customer routines: effectuation of a pre-registration and the credit
// figures of velmora_fin.pkg_cliente.

#include "erp/function_support.h"
#include "erp/oracle_format.h"
#include "erp/routine_registry.h"

namespace trelvo::erp {

namespace {

// Runs its statements atomically: inside the caller's transaction when there
// is one, else in a transaction of its own. A failure undoes them all.
class Savepoint {
 public:
  // SQLite starts a transaction by itself when a savepoint is opened outside one, which is how the
  // same statement serves both cases.
  explicit Savepoint(sqlite3* db) : db_(db) { execute(db, "SAVEPOINT TRELVO_ROUTINE"); }
  ~Savepoint() {
    if (!done_) {
      // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE has
      // to follow to remove it. The results are ignored because this may run while an exception is
      // already travelling, when a second throw would end the process.
      sqlite3_exec(db_, "ROLLBACK TO TRELVO_ROUTINE", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE TRELVO_ROUTINE", nullptr, nullptr, nullptr);
    }
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    // done_ is set after this statement, so if execute throws, the destructor still rolls the work
    // back.
    execute(db_, "RELEASE TRELVO_ROUTINE");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Copies the pre-registration row inside SQLite, so its columns never pass through C++. The name
// falls back from RAZAO_SOCIAL to FANTASIA and then to '(sem nome)'. ?1 is the new entity, ?2 the
// time, ?3 the user and ?4 the pre-registration.
constexpr const char* kInsertEntity =
    "INSERT INTO VELMORA_VEN_ENTIDADE (ID_ENTIDADE, RAZAO_SOCIAL, FANTASIA, TIPO_ENTIDADE,"
    " CPF_CNPJ, RG_INSCRICAO, INSCRICAO_MUNICIPAL, FONE, CELULAR, CONTATO, DATA_NASCIMENTO,"
    " E_MAIL, ENDERECO, ENDERECO_NUMERO, ENDERECO_BAIRRO, ENDERECO_COMPLEMENTO, CIDADE, UF, CEP,"
    " ID_PAIS, DATA_CADASTRO, USUARIO_CRIACAO)"
    " SELECT ?1, COALESCE(RAZAO_SOCIAL, FANTASIA, '(sem nome)'), FANTASIA, TIPO_ENTIDADE,"
    " CPF_CNPJ, RG_INSCRICAO, INSCRICAO_MUNICIPAL, FONE, CELULAR, CONTATO, DATA_NASCIMENTO,"
    " E_MAIL, ENDERECO, ENDERECO_NUMERO, ENDERECO_BAIRRO, ENDERECO_COMPLEMENTO, CIDADE, UF, CEP,"
    " ID_PAIS, ?2, ?3"
    " FROM VELMORA_VEN_ENTIDADE_PRE_CADASTRO WHERE ID_ENTIDADE_PRE_CADASTRO = ?4";

// The region and customer type are looked up in their own tables, so a number that has no row
// there becomes NULL instead of being copied. The situation is the lowest-numbered one that does
// not block sales: with the seeded rows, 1 and 4 qualify and 1 is taken. The suggested credit
// limit becomes the actual limit, and ?3 fills both the integration date and the registration
// date.
constexpr const char* kInsertCustomer =
    "INSERT INTO VELMORA_FIN_CLIENTE (CODIGO_CLIENTE, ID_ENTIDADE, ID_CLIENTE_TRELVO,"
    " SEQUENCIAL_SITUACAO_CLIENTE, SEQUENCIAL_REGIAO_VENDA, SEQUENCIAL_TIPO_CLIENTE,"
    " SEQUENCIAL_TABELA_PRECO, CODIGO_REPRESENTANTE, TIPO_LIMITE_PEDIDO, DATA_INTEGRACAO_TRELVO,"
    " INSCRICAO_ESTADUAL, UF, TIPO_PESSOA, BLOQUEIO_LIMITE, LIMITE_PEDIDO, LIMITE_CREDITO, CGC,"
    " SIMPLES_NACIONAL, NAO_CONTRIBUINTE_ICMS, ID_CLIENTE_TAMANHO, ID_TIPO_ATENDIMENTO,"
    " ID_CLIENTE_METRAGEM, ID_CLIENTE_FUNCIONARIOS, BANDEJADO, ID_PUBLICO_VENDAS, ID_CANAL_VENDAS,"
    " ID_CLIENTE_NIVEIS, ID_ENTIDADE_PRE_CADASTRO, DATA_CADASTRO, USUARIO_CRIACAO)"
    " SELECT ?1, ?2, P.ID_CLIENTE_TRELVO,"
    " (SELECT MIN(SEQUENCIAL_SITUACAO_CLIENTE) FROM VELMORA_FIN_SITUACAO_CLIENTE"
    "   WHERE BLOQUEIA_VENDA = 0),"
    " (SELECT SEQUENCIAL_REGIAO_VENDA FROM VELMORA_VEN_REGIAO_VENDA"
    "   WHERE SEQUENCIAL_REGIAO_VENDA = P.SEQUENCIAL_REGIAO_VENDA),"
    " (SELECT SEQUENCIAL_TIPO_CLIENTE FROM VELMORA_FIN_TIPO_CLIENTE"
    "   WHERE SEQUENCIAL_TIPO_CLIENTE = P.SEQUENCIAL_TIPO_CLIENTE),"
    " P.SEQUENCIAL_TABELA_PRECO, P.CODIGO_REPRESENTANTE, 'P', ?3,"
    " P.RG_INSCRICAO, P.UF, P.TIPO_ENTIDADE, 0, NULL, P.SUGESTAO_LIMITE_CREDITO, P.CPF_CNPJ,"
    " COALESCE(P.SIMPLES_NACIONAL, 0), COALESCE(P.NAO_CONTRIBUINTE_ICMS, 0),"
    " P.ID_CLIENTE_TAMANHO, P.ID_TIPO_ATENDIMENTO, P.ID_CLIENTE_METRAGEM,"
    " P.ID_CLIENTE_FUNCIONARIOS, P.BANDEJADO, P.ID_PUBLICO_VENDAS, P.ID_CANAL_VENDAS,"
    " P.ID_CLIENTE_NIVEIS, P.ID_ENTIDADE_PRE_CADASTRO, ?3, ?4"
    " FROM VELMORA_VEN_ENTIDADE_PRE_CADASTRO P WHERE P.ID_ENTIDADE_PRE_CADASTRO = ?5";

// Checks and sequence draws come first and the writes follow under one Savepoint, so a refused or
// failed call leaves no half-made customer. The entity, customer and agent link share one
// timestamp and one user. The result is the new customer code.
void efetivarPreCadastro(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    ConnectionState& state = stateOf(ctx);
    sqlite3* db = state.db();
    const auto id = argInteger(argv[0]);
    if (!id) throw SqlError("ORA-20002: Pré-cadastro não informado.");
    std::optional<std::int64_t> agent;
    {
      Statement q(state.statements(),
                  "SELECT SITUACAO, CODIGO_CLIENTE, CODIGO_REPRESENTANTE"
                  " FROM VELMORA_VEN_ENTIDADE_PRE_CADASTRO WHERE ID_ENTIDADE_PRE_CADASTRO = ?");
      q.bind(1, *id);
      if (!q.step()) {
        throw SqlError("ORA-20002: Pré-cadastro " + std::to_string(*id) + " não encontrado.");
      }
      // Either sign is enough to refuse. The UPDATE at the end sets both, so a second call for the
      // same pre-registration stops here.
      if (q.text(0) == "E" || !q.isNull(1)) {
        throw SqlError("ORA-20002: Pré-cadastro " + std::to_string(*id) + " já efetivado.");
      }
      if (!q.isNull(2)) agent = q.int64(2);
    }
    const std::string now = formatStoredDate(localNowSeconds());
    const std::string user = sessionUser(state);
    // SequenceStore commits its reservations on a connection of its own, so a later rollback does
    // not give these numbers back: a failed call leaves a gap in the numbering, not a repeat.
    const std::int64_t entity = state.sequences().next("VELMORA_VEN.SQ_ENTIDADE");
    const std::int64_t customer = state.sequences().next("VELMORA_FIN.SQ_CLIENTE");
    std::optional<std::int64_t> link;
    if (agent) link = state.sequences().next("VELMORA_FIN.SQ_CLIENTE_REPRESENTANTE");

    Savepoint sp(db);
    Statement(state.statements(), kInsertEntity)
        .bind(1, entity)
        .bind(2, now)
        .bind(3, user)
        .bind(4, *id)
        .run();
    Statement(state.statements(), kInsertCustomer)
        .bind(1, customer)
        .bind(2, entity)
        .bind(3, now)
        .bind(4, user)
        .bind(5, *id)
        .run();
    // link has a value exactly when agent has one, so *agent can be read here. A pre-registration
    // without an agent adds no row to this table.
    if (link) {
      Statement(state.statements(),
                "INSERT INTO VELMORA_FIN_CLIENTE_REPRESENTANTE (ID_CLIENTE_REPRESENTANTE,"
                " CODIGO_CLIENTE, CODIGO_REPRESENTANTE, DATA_INCLUSAO, USUARIO_INCLUSAO)"
                " VALUES (?, ?, ?, ?, ?)")
          .bind(1, *link)
          .bind(2, customer)
          .bind(3, *agent)
          .bind(4, now)
          .bind(5, user)
          .run();
    }
    Statement(state.statements(),
              "UPDATE VELMORA_VEN_ENTIDADE_PRE_CADASTRO SET SITUACAO = 'E', CODIGO_CLIENTE = ?,"
              " DATA_EFETIVACAO = ? WHERE ID_ENTIDADE_PRE_CADASTRO = ?")
        .bind(1, customer)
        .bind(2, now)
        .bind(3, *id)
        .run();
    sp.release();
    sqlite3_result_int64(ctx, customer);
  });
}

void limiteCredito(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    Statement q(stateOf(ctx).statements(),
                "SELECT LIMITE_CREDITO FROM VELMORA_FIN_CLIENTE WHERE CODIGO_CLIENTE = ?");
    q.bindValue(1, argv[0]);
    // An unknown customer and a customer without a limit both give NULL, while a stored limit of 0
    // is returned as 0.
    if (!q.step() || q.isNull(0)) return sqlite3_result_null(ctx);
    resultNumber(ctx, q.real(0));
  });
}

// Open receivable titles: what is still to be paid on them.
void valorDebito(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    // A title with no VALOR_PAGO counts in full. Open titles of 500 with nothing paid and of 300
    // with 120 paid give 500 + 180 = 680.
    Statement q(stateOf(ctx).statements(),
                "SELECT COALESCE(SUM(VALOR - COALESCE(VALOR_PAGO, 0)), 0)"
                " FROM VELMORA_FIN_TITULO_RECEBER WHERE CODIGO_CLIENTE = ? AND SITUACAO = 'A'");
    q.bindValue(1, argv[0]);
    // An aggregate without GROUP BY yields one row even when nothing matches, so the result of the
    // step needs no test.
    q.step();
    resultNumber(ctx, q.real(0));
  });
}

// Orders neither cancelled nor invoiced; a company of 0 means every company.
void pedidosPendentes(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    // ?3 is an order to leave out of the sum. When it is NULL, -1 takes its place, since a
    // comparison with NULL would drop every order. The blank for a missing SITUACAO does the same
    // for NOT IN, so such orders count as pending. A NULL company acts like 0.
    Statement q(stateOf(ctx).statements(),
                "SELECT COALESCE(SUM(COALESCE(P.VALOR, 0)), 0) FROM VELMORA_VEN_PEDIDO P"
                " WHERE P.CODIGO_CLIENTE = ?1 AND P.SEQUENCIAL_PEDIDO <> COALESCE(?3, -1)"
                " AND COALESCE(P.SITUACAO, ' ') NOT IN ('C', 'F') AND P.DATA_FATURAMENTO IS NULL"
                " AND (COALESCE(?2, 0) = 0 OR P.CODIGO_EMPRESA = ?2)");
    q.bindValue(1, argv[0]).bindValue(2, argv[1]).bindValue(3, argv[2]);
    q.step();
    resultNumber(ctx, q.real(0));
  });
}

}  // namespace

// The number passed with each name matches the count of arguments its handler reads from argv, so
// the two must change together.
void registerCustomerRoutines(ConnectionState& state) {
  defineFunction(state, "VELMORA_VEN_PKG_ENTIDADE_EFETIVAR_PRE_CADASTRO_CLIENTE", 1,
                 efetivarPreCadastro);
  defineFunction(state, "VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO", 1, limiteCredito);
  defineFunction(state, "VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO", 1, valorDebito);
  defineFunction(state, "VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES", 3, pedidosPendentes);
}

}  // namespace trelvo::erp
