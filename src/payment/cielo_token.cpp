// The checkout token: kept in the API row with its expiry, renewed through
// the "Token" resource when a call finds it expired. Neither the token nor
// the client secret reaches a log line, a log row or an error text.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "common/clock.h"
#include "common/diag_log.h"
#include "common/regional.h"
#include "db/query.h"
#include "payment/cielo_checkout.h"
#include "payment/token_statements.h"

namespace trelvo::payment {

namespace {

constexpr const char* kFalhaNovoToken = "Falha ao gerar novo token.";
constexpr const char* kFalhaToken = "Falha ao gerar o Token de Autenticação.";

// One renewal at a time per API inside the process: the others wait and
// then find the new token, so an expiry costs one token request.
struct Renovacao {
  std::mutex renovando;
  // Operations waiting for `renovando`, for tests to see who waits.
  std::mutex estado;
  std::condition_variable mudou;
  std::size_t aguardando = 0;

  std::unique_lock<std::mutex> entrar() {
    {
      std::lock_guard lock(estado);
      ++aguardando;
      mudou.notify_all();
    }
    std::unique_lock vez(renovando);
    std::lock_guard lock(estado);
    --aguardando;
    return vez;
  }
};

Renovacao& renovacaoDe(const std::string& idApi) {
  static std::mutex mapaMutex;
  static std::map<std::string, std::unique_ptr<Renovacao>> mapa;
  std::lock_guard lock(mapaMutex);
  auto& r = mapa[idApi];
  if (!r) r = std::make_unique<Renovacao>();
  return *r;
}

bool antes(const common::DateTime& a, const common::DateTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
}

// Calendar arithmetic on the local date-time as it reads, like adding to a
// date-time value: no time-zone rules apply.
common::DateTime somaMilissegundos(const common::DateTime& t, std::int64_t ms) {
  using namespace std::chrono;
  const sys_days dia =
      year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
  const sys_time<milliseconds> instante = dia + hours{t.hour} + minutes{t.minute} +
                                          seconds{t.second} + milliseconds{t.millisecond} +
                                          milliseconds{ms};
  const sys_days novoDia = floor<days>(instante);
  const year_month_day ymd{novoDia};
  const hh_mm_ss hms{instante - novoDia};
  return {int(ymd.year()),
          static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          static_cast<int>(hms.subseconds().count())};
}

// True while the stored token is current: now is earlier than its expiry
// (no expiry counts as long past).
bool tokenVigente(db::Connection& connection, const std::string& idApi) {
  db::Query api(connection, kDadosAPIToken);
  api.bind("id_integracao_api", idApi, db::FieldCategory::Text);
  api.open();
  if (api.isEmpty() || api.fieldByName("validade_token").isNull()) return false;
  const common::DateTime agora = common::toLocal(common::clock().now());
  return antes(agora, api.fieldByName("validade_token").asDateTime());
}

std::int64_t segundosDe(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return common::regional().toInt64(value.get<std::string>());
  throw std::invalid_argument("expires_in");
}

std::string textoDe(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

void waitForTokenRenewalWaiters(const std::string& AIdIntegracaoAPI, std::size_t n) {
  Renovacao& r = renovacaoDe(AIdIntegracaoAPI);
  std::unique_lock lock(r.estado);
  r.mudou.wait(lock, [&] { return r.aguardando >= n; });
}

void TCieloCheckout::Autenticacao(const std::string& AIdPedido, const std::string& AIdIntegracaoAPI,
                                  db::Connection& AFDConnection) {
  if (tokenVigente(AFDConnection, AIdIntegracaoAPI)) return;
  const std::unique_lock vez = renovacaoDe(AIdIntegracaoAPI).entrar();
  try {
    // Another operation may have renewed it while this one waited.
    if (tokenVigente(AFDConnection, AIdIntegracaoAPI)) return;
    const NovoToken novo = GetToken(AIdPedido, AIdIntegracaoAPI);
    db::Query update(AFDConnection, kUpdateToken);
    update.bind("TOKEN", novo.accessToken, db::FieldCategory::Text);
    update.bind("VALIDADE_TOKEN", novo.validade, db::FieldCategory::DateTime);
    update.bind("ID_INTEGRACAO_API", AIdIntegracaoAPI, db::FieldCategory::Text);
    update.execute();
  } catch (const std::exception& e) {
    if (outcome_.ok()) {
      outcome_.kind = dynamic_cast<const db::DbError*>(&e) ? OutcomeKind::Erp : OutcomeKind::Answer;
    }
    common::diagWarn("payment", "token renewal failed for API " + AIdIntegracaoAPI);
    throw std::runtime_error(kFalhaNovoToken);
  }
}

TCieloCheckout::NovoToken TCieloCheckout::GetToken(const std::string& AIdPedido,
                                                   const std::string& AIdIntegracaoAPI) {
  // A connector of its own; its connection goes back when it ends.
  TDravonaCheckoutConn conector(tokenConnectorOptions());
  const nlohmann::ordered_json corpo = nlohmann::ordered_json::object();
  std::string resultado = "OK";
  int status = 0;
  std::string retorno;
  try {
    if (conector.RecursoHabilitado(AIdIntegracaoAPI, kRecursoToken)) {
      const std::string servico = conector.RetornaNomeServico(AIdIntegracaoAPI, kRecursoToken);
      // No resource name: the token call leaves no log row, so the token
      // never reaches the integration log.
      resultado = conector.RequestJson(AIdIntegracaoAPI, "I", servico, "", AIdPedido, corpo, "",
                                       status, retorno, "I", TAutenticacao::BASIC, false, true);
    }
  } catch (const std::exception& e) {
    if (dynamic_cast<const db::DbError*>(&e)) outcome_.kind = OutcomeKind::Erp;
    resultado = e.what();
  }
  if (resultado != "OK" || status < 200 || status > 299) {
    // The answer's body is left out: it may hold a token.
    const CallOutcome& chamada = conector.lastCall();
    if (chamada.sent) {
      outcome_.kind = OutcomeKind::Gateway;
      outcome_.failure = chamada.failure;
      outcome_.httpStatus = chamada.status;
    } else if (outcome_.ok()) {
      outcome_.kind = chamada.erpFailed ? OutcomeKind::Erp : OutcomeKind::Refusal;
    }
    throw std::runtime_error(kFalhaToken);
  }

  const nlohmann::ordered_json resposta = nlohmann::ordered_json::parse(retorno);
  if (!resposta.is_object()) throw std::runtime_error(kFalhaToken);
  NovoToken novo;
  novo.accessToken = textoDe(resposta.at("access_token"));
  novo.tokenType = textoDe(resposta.at("token_type"));
  const common::DateTime agora = common::toLocal(common::clock().now());
  novo.validade = somaMilissegundos(agora, segundosDe(resposta.at("expires_in")) * 1000);
  return novo;
}

}  // namespace trelvo::payment
