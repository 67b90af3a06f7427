// The operator console in a real browser: one page, opened once and never
// reloaded, while the CRM posts orders, a card order is paid through the
// stand-in (which calls the server back), and a settlement job fails and is
// retried from the page. Screenshots of its three parts go to the build
// folder (console-agora.png, console-chamadas.png, console-cartoes.png).
//
//   node tests/browser/console.test.mjs \
//     --server build/debug/bin/trelvo-server \
//     --erp-sandbox build/debug/bin/erp-sandbox \
//     --gateway-sandbox build/debug/bin/gateway-sandbox
import assert from "node:assert/strict";
import path from "node:path";

import { API, pedidoCartao, stack } from "./harness.mjs";

// One try per job, so that a gateway answering 503 fails it at once.
const s = stack({
  configExtra: "[Settlement]\nMaxAttempts=1\nRetrySeconds=1\n",
  prefix: "trelvo-console-",
});
const check = s.check;
let page;
let shots;

async function postPedido(body) {
  const r = await fetch(`${s.base}${API}/Pedido`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.equal(r.status, 200);
  return (await r.json()).result[0];
}

async function control(method, route, body) {
  const r = await fetch(`${s.gatewayUrl}/_control/${route}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(r.ok, `${method} /_control/${route}: ${r.status}`);
  const text = await r.text();
  return text ? JSON.parse(text) : null;
}

const callRow = (id, outcome) =>
  `#tabela-chamadas tbody tr[data-identificador="${id}"][data-resultado="${outcome}"]`;
const cardItem = (state, id) => `.estado[data-estado="${state}"] li[data-id="${id}"]`;

check("the console opens with its three parts and no error", async () => {
  const base = new URL(s.base);
  shots = path.resolve(path.dirname(s.bin.server), "..");
  // The stand-in tells this server of payments and status changes.
  await control("PUT", "notification-urls", {
    notifyUrl: `${base.origin}/checkout/notificacao`,
    statusUrl: `${base.origin}/checkout/status`,
  });
  page = await s.context.newPage();
  const res = await page.goto(`${s.base}/console`);
  assert.equal(res.status(), 200);
  assert.equal(await page.textContent("h1"), "Console do operador");
  for (const part of ["Agora", "Últimas chamadas", "Pedidos com cartão"]) {
    assert.ok(await page.locator("h2", { hasText: part }).isVisible(), part);
  }
  await page.waitForFunction(() => document.getElementById("atualizado").textContent !== "-");
  // Marks this document: a reload would lose it.
  await page.evaluate(() => (window.consoleMark = "sem recarregar"));
  assert.deepEqual(s.problems, []);
});

check("a refused and an accepted order show in the last calls with their outcome and log", async () => {
  assert.deepEqual(await postPedido(pedidoCartao("CONSOLE-CARD-1")), { status: "1", mensagem: "Sucesso!" });
  const again = await postPedido(pedidoCartao("CONSOLE-CARD-1"));
  assert.equal(again.status, "0");
  await page.locator(callRow("CONSOLE-CARD-1", "sucesso")).waitFor();
  const refused = page.locator(callRow("CONSOLE-CARD-1", "recusa"));
  await refused.waitFor();
  assert.equal(await refused.locator("td.resposta").textContent(), again.mensagem);
  assert.equal(await refused.locator("td.resultado").textContent(), "recusa");

  // A click shows that call's own lines of the transaction log.
  await page.locator(callRow("CONSOLE-CARD-1", "sucesso")).click();
  await page.locator("#log-chamada").waitFor();
  await page.waitForFunction(() => document.getElementById("log-linhas").textContent.includes("urlPagamento"));
  const log = await page.textContent("#log-linhas");
  assert.match(log, /PostPedido\.\.\./);
  assert.match(log, /Commit final da integração/);
  assert.doesNotMatch(log, /Rollback/);

  // Searching by the CRM's identifier keeps only its calls.
  const { cod_pdv: _, ...semPdv } = pedidoCartao("CONSOLE-OUTRO");
  assert.equal((await postPedido(semPdv)).status, "0");
  await page.locator(callRow("CONSOLE-OUTRO", "recusa")).waitFor();
  await page.fill("#busca", "console-card");
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#tabela-chamadas tbody tr")].every((r) => r.dataset.identificador === "CONSOLE-CARD-1"),
  );
  assert.equal(await page.locator("#tabela-chamadas tbody tr").count(), 2);
  await page.fill("#busca", "");
  await page.locator(callRow("CONSOLE-OUTRO", "recusa")).waitFor();
  // The charts counted them: three orders in the last 15 minutes.
  await page.waitForFunction(() => document.getElementById("grafico-pedido").dataset.total === "3");
  await page.locator("#chamadas").screenshot({ path: path.join(shots, "console-chamadas.png") });
  assert.deepEqual(s.problems, []);
});

let orderNumber;

check("a card order paid through the stand-in moves to authorised without a reload", async () => {
  await page.locator(cardItem("link_pendente", "CONSOLE-CARD-1")).waitFor();
  // The link's address is in the order's log lines, as the CRM's operator sees it.
  const log = await page.textContent("#log-linhas");
  const link = /urlPagamento: *(\S+)/.exec(log)?.[1];
  assert.ok(link, log);
  const paid = await control("POST", `links/${link.split("/").pop()}/pay`, { outcome: "authorized" });
  orderNumber = paid.orderNumber;
  await page.locator(cardItem("autorizado", "CONSOLE-CARD-1")).waitFor();
  assert.equal(await page.locator(cardItem("link_pendente", "CONSOLE-CARD-1")).count(), 0);
  assert.equal(await page.evaluate(() => window.consoleMark), "sem recarregar");

  // Its card history and integration log rows, from the ERP.
  await page.locator(cardItem("autorizado", "CONSOLE-CARD-1")).click();
  await page.locator("#detalhe-pedido").waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#detalhe-historico tbody tr td").length > 1);
  const history = await page.textContent("#detalhe-historico");
  assert.match(history, /STATUS/);
  const integration = await page.textContent("#detalhe-log");
  assert.match(integration, /NOME_RECURSO/);
  await page.waitForFunction(() => Number(document.querySelector("#gateway tbody").children.length) > 0);
  await page.locator("#agora").screenshot({ path: path.join(shots, "console-agora.png") });
  assert.deepEqual(s.problems, []);
});

check("a failed settlement job is retried from the page", async () => {
  // The payment queries answer 503: the status change's job fails at its only try.
  await control("POST", "scripts", { method: "GET", path: "/api/public/v2/orders", times: 0, status: 503 });
  await control("PUT", `orders/${orderNumber}/status`, { status: 7, notify: true });
  const button = page.locator("#falhas button.reprocessar");
  await button.waitFor();
  const job = await button.getAttribute("data-job");
  assert.match(await page.textContent(`#falhas tr[data-job="${job}"]`), /\[gateway_5xx\]/);
  await page.locator("#cartoes").screenshot({ path: path.join(shots, "console-cartoes.png") });

  await control("DELETE", "scripts");
  await button.click();
  await page.waitForFunction((id) => document.getElementById("resultado-reprocessar").textContent === `Job ${id} de volta à fila.`, job);
  await page.waitForFunction(() => !document.querySelector("#falhas button.reprocessar"));
  assert.equal(await page.locator(cardItem("autorizado", "CONSOLE-CARD-1")).count(), 1);
  assert.equal(await page.evaluate(() => window.consoleMark), "sem recarregar");
  assert.deepEqual(s.problems, []);
});

check("nothing on the page shows a password, a token, a secret or a session id", async () => {
  const shown = await page.evaluate(() => document.body.innerText);
  const config = "velmora";
  assert.ok(!shown.includes(config), "the database password is shown");
  assert.doesNotMatch(shown, /access_token|client_secret|Bearer|dssession|Pragma/i);
  const token = await page.getAttribute('meta[name="console-token"]', "content");
  assert.ok(!shown.includes(token));
});

check("the server and the stand-in stop cleanly on SIGTERM", async () => {
  for (const { program, result } of await s.stopAll()) {
    assert.deepEqual(result, { code: 0, signal: null }, program.failure("did not exit cleanly").message);
  }
});
