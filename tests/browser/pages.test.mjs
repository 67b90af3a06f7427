// The server's pages in a real browser: Debian's headless Chromium, driven
// by playwright-core, against the built trelvo-server on an embedded ERP
// (erp-sandbox init) with the card gateway stand-in, all on loopback.
//
//   node tests/browser/pages.test.mjs \
//     --server build/debug/bin/trelvo-server \
//     --erp-sandbox build/debug/bin/erp-sandbox \
//     --gateway-sandbox build/debug/bin/gateway-sandbox
//
// scripts/setup.sh installs chromium and the npm packages (tests/browser).
import assert from "node:assert/strict";

import { API, SUCESSO, pedidoCartao, preCadastro, stack } from "./harness.mjs";

const s = stack();
const check = s.check;
const problems = s.problems;
const requests = s.requests;
let invoker; // the invoker page that the form tests share

// Sends one form of the invoker page and reads what the page shows.
async function sendForm(button, field, value) {
  if (field) await invoker.fill(`#${field}`, value);
  await invoker.evaluate(() => (document.getElementById("answer").textContent = ""));
  await invoker.click(`#${button}`);
  await invoker.waitForFunction(() => !["", "..."].includes(document.getElementById("answer").textContent));
  const shown = await invoker.textContent("#answer");
  let answer;
  try {
    answer = JSON.parse(shown);
  } catch {
    assert.fail(`the page shows no JSON answer: ${shown}`);
  }
  const status = await invoker.textContent("#status");
  return { answer, status, session: await invoker.textContent("#session") };
}

// The REST requests the browser made since `from`, with their answers.
async function restRequests(from) {
  const out = [];
  for (const r of requests.slice(from)) {
    const url = new URL(r.url());
    if (!url.pathname.startsWith("/datasnap/")) continue;
    const headers = await r.allHeaders();
    const status = (await r.response())?.status();
    const pragma = headers.pragma ?? null;
    out.push({ method: r.method(), path: url.pathname, body: r.postData() ?? null, pragma, status });
  }
  return out;
}

check("the landing page shows the server time and, to a local caller, the invoker link", async () => {
  const seen = problems.length;
  const page = await s.context.newPage();
  const res = await page.goto(`${s.base}/`);
  assert.equal(res.status(), 200);
  assert.match(await page.textContent("#servertime"), /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}:\d{2}$/);
  assert.equal(await page.textContent("#classname"), "TTIntegracao");
  const link = page.locator('a[href="/ServerFunctionInvoker"][target="_blank"]');
  assert.equal(await link.textContent(), "Server Functions");
  const [popup] = await Promise.all([s.context.waitForEvent("page"), link.click()]);
  await popup.waitForLoadState("load");
  assert.equal(new URL(popup.url()).pathname, "/ServerFunctionInvoker");
  assert.equal(await popup.textContent("h1"), "Server Functions: TTIntegracao");
  await popup.close();
  await page.close();
  assert.deepEqual(problems.slice(seen), []);
});

check("the invoker page loads the generated proxy and the client script cleanly", async () => {
  const seen = problems.length;
  invoker = await s.context.newPage();
  const scripts = {};
  invoker.on("response", (r) => (scripts[new URL(r.url()).pathname] = r));
  await invoker.goto(`${s.base}/ServerFunctionInvoker`, { waitUntil: "load" });
  for (const file of ["/js/dsrest.js", "/js/serverfunctions.js"]) {
    assert.ok(scripts[file], `${file} was not requested`);
    assert.equal(scripts[file].status(), 200, file);
    assert.match(scripts[file].headers()["content-type"], /^text\/javascript/, file);
  }
  const loaded = await invoker.evaluate(() => ({
    client: typeof DSRestConnection,
    methods: Object.keys(DSProxy.TTIntegracao.prototype),
  }));
  assert.deepEqual(loaded, {
    client: "function",
    methods: ["PreCadastro", "updatePreCadastro", "Pedido", "updatePedido"],
  });
  assert.deepEqual(problems.slice(seen), []);
});

check("each operation sent from its form shows the server's answer, in one session", async () => {
  const seen = problems.length;
  const from = requests.length;
  // The page's own example order is stored as it stands; sent again, it is refused.
  const example = JSON.parse(await invoker.inputValue("#pedidoBody"));
  const first = await sendForm("btnUpdatePedido");
  assert.deepEqual(first.answer, SUCESSO);
  assert.equal(first.status, "200");
  const session = first.session;
  assert.match(session, /\S/, "no session shown");
  const again = await sendForm("btnUpdatePedido");
  assert.equal(again.answer.result[0].status, "0");
  assert.match(again.answer.result[0].mensagem, /^Falha ao inserir o pedido DEMO-0001 - Atenção! Pedido já inserido no Dravona em /);

  // A card order gets its payment link from the stand-in.
  const cardBody = JSON.stringify(pedidoCartao("BROWSER-CARD-1"));
  const card = await sendForm("btnUpdatePedido", "pedidoBody", cardBody);
  assert.deepEqual(card.answer, SUCESSO);
  const gatewayCalls = await (await fetch(`${s.gatewayUrl}/_control/requests`)).json();
  const isLink = (r) => r.method === "POST" && r.path.startsWith("/api/public/v1/products");
  const links = gatewayCalls.filter(isLink);
  assert.equal(links.length, 1, JSON.stringify(gatewayCalls));

  const preBody = JSON.stringify(preCadastro("BROWSER-PRE-1"));
  const pre = await sendForm("btnUpdatePreCadastro", "preCadastroBody", preBody);
  assert.deepEqual(pre.answer, SUCESSO);
  const read = await sendForm("btnPreCadastro", "preCadastroKey", "BROWSER-PRE-1");
  const rows = read.answer.result[0];
  assert.ok(Array.isArray(rows) && rows.length === 1, JSON.stringify(read.answer));
  assert.equal(rows[0].id_cliente_trelvo, "BROWSER-PRE-1");
  assert.equal(rows[0].razao_social, "Mercado Bom Preço Ltda");
  const pedido = await sendForm("btnPedido", "pedidoKey", "15");
  assert.deepEqual(pedido.answer, { result: [null] });

  // What went over the wire: verbs, URLs, bodies, and the session sent back.
  const sent = await restRequests(from);
  assert.deepEqual(sent.map((r) => `${r.method} ${r.path} ${r.status}`), [
    `POST ${API}/Pedido 200`,
    `POST ${API}/Pedido 200`,
    `POST ${API}/Pedido 200`,
    `POST ${API}/PreCadastro 200`,
    `GET ${API}/PreCadastro/BROWSER-PRE-1 200`,
    `GET ${API}/Pedido/15 200`,
  ]);
  assert.deepEqual(JSON.parse(sent[0].body), example);
  assert.equal(sent[2].body, cardBody);
  assert.equal(sent[3].body, preBody);
  assert.doesNotMatch(sent[0].pragma ?? "", /dssession/);
  for (const r of sent.slice(1)) assert.equal(r.pragma, `dssession=${session}`, `${r.method} ${r.path}`);
  for (const shown of [again, card, pre, read, pedido]) assert.equal(shown.session, session);
  assert.deepEqual(problems.slice(seen), []);
});

check("the client script encodes arguments, picks verbs and renews an expired session", async () => {
  const from = requests.length;
  const seen = problems.length;
  const out = await invoker.evaluate(async () => {
    const connection = new DSRestConnection();
    const proxy = new DSProxy.TTIntegracao(connection);
    // Members the answer lacks are left out.
    const brief = (r) => JSON.parse(JSON.stringify({ status: r.status, result: r.result, error: r.error }));
    const steps = [];
    steps.push(brief(await proxy.PreCadastro("a/b c")));
    const first = connection.sessionId;
    const expires = connection.sessionExpiresMs;
    steps.push(brief(await proxy.PreCadastro(null)));
    connection.sessionId = "no-such-session";
    const renewed = await proxy.Pedido("7");
    steps.push(brief(renewed));
    steps.push(brief(await connection.call("PUT", "TTIntegracao", "Pedido", [], [{ a: 1 }])));
    steps.push(brief(await connection.call("DELETE", "TTIntegracao", "Pedido", ["k"], [])));
    steps.push(brief(await connection.call("POST", "TTIntegracao", "Pedido", [], [{ a: 1 }, [1, 2]])));
    return { steps, first, expires, renewed: renewed.sessionId, last: connection.sessionId };
  });
  const notFound = (m) => `TTIntegracao.${m} method not found in the server method list`;
  assert.deepEqual(out.steps, [
    { status: 200, result: null },
    { status: 200, result: null },
    { status: 200, result: null },
    { status: 500, error: notFound("acceptPedido") },
    { status: 500, error: notFound("cancelPedido") },
    {
      status: 500,
      error:
        "Server method updatePedido consumed only 1 input parameters out of 2. " +
        "Either call with more parameters or change method definition.",
    },
  ]);
  assert.ok(out.expires > 0, `dssessionexpires: ${out.expires}`);
  assert.ok(out.renewed && out.renewed !== out.first && out.renewed !== "no-such-session");
  assert.equal(out.last, out.renewed);

  const sent = await restRequests(from);
  const session = (id) => `dssession=${id}`;
  assert.deepEqual(
    sent.map((r) => ({ ...r, pragma: r.pragma?.startsWith("dssession=") ? r.pragma : null })),
    [
      { method: "GET", path: `${API}/PreCadastro/a%2Fb%20c`, body: null, pragma: null, status: 200 },
      { method: "GET", path: `${API}/PreCadastro/null`, body: null, pragma: session(out.first), status: 200 },
      // Refused as expired, then made once more without the session.
      { method: "GET", path: `${API}/Pedido/7`, body: null, pragma: session("no-such-session"), status: 403 },
      { method: "GET", path: `${API}/Pedido/7`, body: null, pragma: null, status: 200 },
      { method: "PUT", path: `${API}/Pedido`, body: '{"a":1}', pragma: session(out.renewed), status: 500 },
      { method: "DELETE", path: `${API}/Pedido/k`, body: null, pragma: session(out.renewed), status: 500 },
      {
        method: "POST", path: `${API}/Pedido`, body: '{"_parameters":[{"a":1},[1,2]]}',
        pragma: session(out.renewed), status: 500,
      },
    ],
  );
  // The refusals above are the only errors the browser saw.
  const refusal = /^HTTP (403|500): .*\/datasnap\/|^console error: Failed to load resource: .* (403|500)/;
  const unexpected = problems.slice(seen).filter((p) => !refusal.test(p));
  assert.deepEqual(unexpected, []);
});

check("the server and the stand-in stop cleanly on SIGTERM", async () => {
  for (const { program, result } of await s.stopAll()) {
    assert.deepEqual(result, { code: 0, signal: null }, program.failure("did not exit cleanly").message);
  }
});
