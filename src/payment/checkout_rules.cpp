/*
 * Computes what the checkout operations send and how they read the answers, without touching the
 * database or the network. Status names become the numbers of RetornaStatusCode, and the situation
 * and refusal functions switch on those numbers, so the table and the switches must change
 * together. Amounts travel as digit strings in cents and are converted only to compare them or to
 * obtain currency units. Dates go through seconds since the epoch, so that offsets and added hours
 * carry over days and months.
 */
#include "payment/checkout_rules.h"

#include <array>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "common/clock.h"
#include "common/json_body.h"
#include "common/text.h"
#include "payment/cielo_checkout.h"

namespace trelvo::payment {

namespace {

// Every character outside ASCII becomes one "?" (one per code point).
std::string toAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';
    }
  }
  return out;
}

// Ends the whole search, unlike a nullptr from findMember, which lets the caller go on to the next
// member. The catch in getCamposJsonString turns it into an empty text.
struct SearchFailed {};

// A member holding an object or array is only searched into; its own name is not compared. In
// {"payment":{"status":"2"}}, "status" gives 2 but "payment" gives nothing.
const Json* findMember(const Json& object, std::string_view wanted) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Json& value = it.value();
    if (value.is_object()) {
      if (const Json* found = findMember(value, wanted)) return found;
    } else if (value.is_array()) {
      // An empty array, or one starting with a plain value, met before the match stops everything:
      // {"items":[],"status":2} gives no result for "status".
      if (value.empty() || !value.front().is_object()) throw SearchFailed{};
      if (const Json* found = findMember(value.front(), wanted)) return found;
    } else if (common::equalsIgnoreCase(common::AllTrim(it.key()), wanted)) {
      return &value;
    }
  }
  return nullptr;
}

std::time_t fieldsToSeconds(const DateTime& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  // timegm takes the fields as UTC, so no daylight saving rule shifts them; addHours depends on
  // this.
  return timegm(&tm);
}

DateTime secondsToFields(std::time_t t, int millisecond) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min,         tm.tm_sec,     millisecond};
}

int digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
  // The message is empty because iso8601ToUtc replaces it with one quoting the whole text.
  if (pos + count > text.size()) throw std::runtime_error("");
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::runtime_error("");
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

int RetornaStatusCode(std::string_view name) {
  struct Entry {
    const char* name;
    int number;
  };
  static constexpr std::array<Entry, 17> kTable{{
      {"PENDENTE", 1},
      {"PENDING", 1},
      {"PAGO", 2},
      {"PAID", 2},
      {"NEGADO", 3},
      {"DENIED", 3},
      {"EXPIRADO", 4},
      {"EXPIRED", 4},
      {"CANCELADO", 5},
      {"CANCELED", 5},
      {"ANULADO", 5},
      {"VOIDED", 5},
      {"NÃO FINALIZADO", 6},
      {"NOT FINISHED", 6},
      {"AUTORIZADO", 7},
      {"AUTHORIZED", 7},
      {"CHARGEBACK", 8},
  }};
  // "não finalizado" becomes "NãO FINALIZADO", which equals no entry and gives 0, while "Paid"
  // becomes "PAID" and gives 2.
  const std::string upper = common::toUpperAscii(name);
  for (const Entry& e : kTable) {
    if (upper == e.name) return e.number;
  }
  return 0;
}

std::string getCamposJsonString(std::string_view json, std::string_view value) {
  try {
    Json parsed;
    // Reducing to ASCII first means accented letters written directly in the text come back as
    // "?": "São" is returned as "S?o".
    if (!common::parseJsonKeepingLiterals(toAscii(json), parsed) || !parsed.is_object()) return {};
    const Json* found = findMember(parsed, value);
    return found ? common::jsonText(*found) : std::string();
  } catch (...) {
    return {};
  }
}

std::string cutToCharacters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so a cut falls only where a character starts: "São" cut
    // to 2 gives "Sã", which is three bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == count) return std::string(text.substr(0, i));
    ++characters;
  }
  return std::string(text);
}

std::string linkDescription(const LinkOrderData& order, LinkBodyForm form,
                            std::string_view identificador) {
  const bool curta = form == LinkBodyForm::Creation && identificador == kIdentificadorTrelvoCRM;
  return cutToCharacters(curta ? order.descricaoSomenteProduto : order.descricaoProdutos,
                         kMaxDescricaoLink);
}

Json linkBody(const LinkOrderData& order, LinkBodyForm form, std::string_view identificador) {
  Json body = Json::object();
  body["Type"] = "Asset";
  body["name"] = "Pedido (" + order.numeroPedido + ")";
  body["description"] = linkDescription(order, form, identificador);
  if (form == LinkBodyForm::Creation) body["showDescription"] = "true";
  // Price and weight go out as the strings the order carries, so 150.00 is sent as "15000".
  body["price"] = order.valorTotal;
  body["weight"] = order.peso;
  body["shipping"] = Json{{"type", "Free"}};
  body["SoftDescriptor"] = "Pedido" + order.numeroPedido;
  return body;
}

std::optional<PaymentSituation> situacaoPagamentoIDLink(int status) {
  switch (status) {
    case 3:
      return PaymentSituation{"C", "R", "C"};
    case 4:
    case 5:
    case 8:
      return PaymentSituation{"C", "C", "C"};
    case 2:
    case 7:
      return PaymentSituation{"A", "A", "P"};
    // Statuses 1 and 6, and the 0 of an unknown name, yield no situation at all.
    default:
      return std::nullopt;
  }
}

std::optional<PaymentSituation> situacaoPagamentoOrderNumber(int status) {
  auto s = situacaoPagamentoIDLink(status);
  if (!s) return s;
  s->situacao = nullptr;
  // Only statuses 2 and 7 have "P", so their result here is null, "A", "F"; the others keep "C".
  if (s->operacao[0] == 'P') s->operacao = "F";
  return s;
}

std::string motivoRecusaCaptura(int status) {
  switch (status) {
    case 1:
    case 6:
      return "Transação em processamento";
    case 3:
      return "Transação não autorizada";
    case 4:
      return "Transação expirada";
    case 5:
      return "Transação cancelada pelo logista";
    case 8:
      return "Transação cancelada pelo cliente";
    // Statuses 2 and 7 pass, and so does 0, the number of a name missing from the table.
    default:
      return {};
  }
}

std::int64_t centavos(std::string_view digits) {
  return common::RegionalSettings{}.toInt64(digits);
}

bool valorEnviadoCobreNota(std::string_view valorEnviado, std::string_view valorTotalNota) {
  // Compared as numbers because text order would put "900" above "1000".
  return centavos(valorEnviado) >= centavos(valorTotalNota);
}

std::string sufixoTransacao(std::string_view orderNumberLink, std::string_view valorEnviado,
                            std::string_view valorTotalNota, std::string_view acao) {
  std::string suffix = std::string(orderNumberLink) + "/" + std::string(acao);
  // The amount is added whenever the two differ, in either direction: 10000 sent and 8000 invoiced
  // gives "ORDER/capture?amount=8000", while "0100" and "100" count as equal. Whether the sent
  // amount covers the invoice is for valorEnviadoCobreNota to tell.
  if (centavos(valorEnviado) != centavos(valorTotalNota)) {
    suffix += "?amount=" + std::string(valorTotalNota);
  }
  return suffix;
}

double valorDeCentavos(std::string_view text) {
  return static_cast<double>(common::RegionalSettings{}.toInt64(text)) / 100.0;
}

DateTime iso8601ToUtc(std::string_view text) {
  try {
    DateTime d;
    d.year = digitsAt(text, 0, 4);
    // The length test must come first, as it keeps the reads at positions 4 and 7 in range.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') throw std::runtime_error("");
    d.month = digitsAt(text, 5, 2);
    d.day = digitsAt(text, 8, 2);
    std::size_t pos = 10;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
      d.hour = digitsAt(text, pos + 1, 2);
      if (text.size() < pos + 6 || text[pos + 3] != ':') throw std::runtime_error("");
      d.minute = digitsAt(text, pos + 4, 2);
      pos += 6;
      if (pos < text.size() && text[pos] == ':') {
        d.second = digitsAt(text, pos + 1, 2);
        pos += 3;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
          // The first three fraction digits weigh 100, 10 and 1 and later ones 0, so ".5" gives
          // 500 ms and ".1239" gives 123.
          int scale = 100;
          for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            d.millisecond += (text[pos] - '0') * scale;
            scale /= 10;
          }
        }
      }
    }
    if (!common::isValidDate(d.year, d.month, d.day) || d.hour > 23 || d.minute > 59 ||
        d.second > 59) {
      throw std::runtime_error("");
    }
    // Whatever follows the time must be a complete zone; any other trailing text makes the date
    // invalid.
    const std::string_view zone = text.substr(pos);
    std::time_t utc = 0;
    if (zone.empty()) {
      utc = std::chrono::system_clock::to_time_t(common::fromLocal(d));
    } else if (zone == "Z") {
      utc = fieldsToSeconds(d);
    } else if ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 6 || zone.size() == 5)) {
      const int hours = digitsAt(zone, 1, 2);
      // Six characters are "+hh:mm" with minutes at position 4, five are "+hhmm" with minutes at
      // 3.
      const int minutes = digitsAt(zone, zone.size() == 6 ? 4 : 3, 2);
      const int offset = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
      // The offset is how far local time is ahead of UTC, hence the subtraction: 10:00 at -03:00
      // has an offset of -10800 seconds and becomes 13:00.
      utc = fieldsToSeconds(d) - offset;
    } else {
      throw std::runtime_error("");
    }
    return secondsToFields(utc, d.millisecond);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("'" + std::string(text) + "' is not a valid ISO 8601 date-time");
  }
}

DateTime addHours(const DateTime& d, int hours) {
  // Going through seconds handles month and year ends: adding 360 hours to 20 January gives 4
  // February at the same time.
  return secondsToFields(fieldsToSeconds(d) + static_cast<std::time_t>(hours) * 3600,
                         d.millisecond);
}

DateTime agora() {
  return common::toLocal(common::clock().now());
}

std::string memberText(const Json& object, std::string_view name) {
  if (object.is_object()) {
    // Looks only at the object's own members and by exact name, unlike getCamposJsonString, and
    // reports absence by throwing instead of returning an empty text.
    const auto it = object.find(std::string(name));
    if (it != object.end()) return common::jsonText(*it);
  }
  throw std::runtime_error("Campo '" + std::string(name) + "' não encontrado no retorno da API.");
}

}  // namespace trelvo::payment
