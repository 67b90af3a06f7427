// The payment page a link's shortUrl opens: the payer sees the link and
// chooses how the card answers (approved, denied, authorised only).
#include <map>
#include <string>

#include "common/text.h"
#include "gateway/json_fields.h"
#include "gateway/routes.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Cents as "R$ 1.234,56". Built by appending: GCC 12 warns falsely
// (-Wrestrict) on a literal + std::string chain here.
std::string money(std::int64_t cents) {
  std::string units = std::to_string(cents / 100);
  for (auto i = static_cast<std::ptrdiff_t>(units.size()) - 3; i > 0; i -= 3)
    units.insert(static_cast<std::size_t>(i), 1, '.');
  const auto rest = cents % 100;
  std::string out = "R$ ";
  out.append(units).append(1, ',');
  if (rest < 10) out.append(1, '0');
  out.append(std::to_string(rest));
  return out;
}

Answer page(int status, const std::string& title, const std::string& content) {
  Answer a;
  a.status = status;
  a.contentType = kHtml;
  a.body =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      common::htmlEscape(title) +
      "</title><style>body{font-family:sans-serif;max-width:36em;margin:2em auto;padding:0 1em}"
      "button{margin:.3em .3em 0 0;padding:.5em 1em}.price{font-size:1.4em;font-weight:bold}"
      "</style></head><body>\n" +
      content + "\n</body></html>\n";
  return a;
}

// One answer for unknown, deleted and expired links and for malformed ids, so the payer can't tell
// these cases apart.
Answer unavailable() {
  return page(404, "Link indisponível",
              "<h1>Link indisponível</h1><p>Este link de pagamento não existe, foi excluído ou "
              "expirou.</p>");
}

std::map<std::string, std::string> formFields(std::string_view body) {
  std::map<std::string, std::string> out;
  http::parseForm(body, out);  // a pair it cannot read is left out
  return out;
}

Answer showLink(Store& store, const std::string& id) {
  const auto view = store.pageView(id);
  if (!view) return unavailable();
  std::string description = common::htmlEscape(view->description);
  for (std::size_t p = 0; (p = description.find('|', p)) != std::string::npos; p += 4)
    description.replace(p, 1, "<br>");
  std::string options;
  for (int n = 1; n <= view->maxInstallments; ++n) {
    const std::string value = std::to_string(n);
    options.append("<option value=\"")
        .append(value)
        .append("\">")
        .append(value)
        .append("x</option>");
  }
  return page(200, view->name,
              "<h1>" + common::htmlEscape(view->name) + "</h1><p>" + description +
                  "</p><p class=\"price\">" + money(view->price) +
                  "</p><form method=\"post\"><label>Parcelas <select name=\"installments\">" +
                  options +
                  "</select></label><p>Cartão 4012 00** **** 1112 (teste)</p>"
                  "<button name=\"outcome\" value=\"approved\">Pagar (aprovado)</button>"
                  "<button name=\"outcome\" value=\"denied\">Pagar (negado)</button>"
                  "<button name=\"outcome\" value=\"authorized\">Somente autorizar</button>"
                  "</form>");
}

// Turns the posted form into a Store::pay call. An unknown or missing outcome gets a 400 page
// before the store is touched, so no order is recorded for it.
Answer payLink(Store& store, const std::string& id, const std::string& body) {
  const auto form = formFields(body);
  const auto outcomeIt = form.find("outcome");
  const std::string outcome = outcomeIt == form.end() ? "" : outcomeIt->second;
  PaymentOutcome chosen;
  const char* verdict;
  if (outcome == "approved") {
    chosen = PaymentOutcome::Approved;
    verdict = "Pagamento aprovado.";
  } else if (outcome == "denied") {
    chosen = PaymentOutcome::Denied;
    verdict = "Pagamento negado.";
  } else if (outcome == "authorized") {
    chosen = PaymentOutcome::AuthorizedOnly;
    verdict = "Pagamento autorizado; aguarda a captura.";
  } else {
    return page(400, "Pedido inválido", "<h1>Pedido inválido</h1><p>Escolha uma das opções.</p>");
  }
  int installments = 1;
  if (const auto it = form.find("installments"); it != form.end()) {
    const auto n = integerOfText(it->second);
    // Anything missing, unreadable or outside 1 to 12 counts as one instalment, and the range
    // check comes before the narrowing cast. Store::pay then lowers the number to the link's own
    // limit.
    installments = n && *n > 0 && *n <= 12 ? static_cast<int>(*n) : 1;
  }
  // The link is looked up again here, so a page opened before the link expired leads to the
  // unavailable page and not to a payment.
  const auto number = store.pay(id, chosen, installments);
  if (!number) return unavailable();
  return page(200, verdict,
              "<h1>" + std::string(verdict) + "</h1><p>Pedido <code id=\"orderNumber\">" + *number +
                  "</code></p>");
}

}  // namespace

Answer routePayPage(Store& store, const http::Request& req) {
  // Expects a path that begins with kPayPagePrefix; substr throws when the path is shorter than
  // that.
  const std::string id = req.path.substr(kPayPagePrefix.size());
  // The id must be the whole remaining path: "/pay/" and "/pay/abc/x" are both unavailable.
  if (id.empty() || id.find('/') != std::string::npos) return unavailable();
  if (req.method == "GET" || req.method == "HEAD") return showLink(store, id);
  if (req.method == "POST") return payLink(store, id, req.body);
  Answer a = page(405, "Método não permitido", "<h1>Método não permitido</h1>");
  // HTTP requires a 405 answer to name the allowed methods in this header.
  a.headers.emplace_back("Allow", "GET, POST");
  return a;
}

}  // namespace trelvo::sandbox::gateway::detail
