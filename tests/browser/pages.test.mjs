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
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const CHROMIUM = "/usr/bin/chromium";
const HERE = path.dirname(fileURLToPath(import.meta.url));
// A sanitized build starts and answers slowly: generous bounds, never sleeps.
const START_MS = 120_000;
const ACTION_MS = 60_000;
const API = "/datasnap/rest/TTIntegracao";

// --- programs and pages -------------------------------------------------------

function programs() {
  const want = ["server", "erp-sandbox", "gateway-sandbox"];
  const out = {};
  const argv = process.argv.slice(2);
  // Absolute: the programs run in a folder of their own.
  for (let i = 0; i + 1 < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = path.resolve(argv[i + 1]);
  for (const name of want) {
    if (!out[name]) throw new Error(`missing argument --${name} PATH`);
    try {
      fs.accessSync(out[name], fs.constants.X_OK);
    } catch {
      throw new Error(`${name} is not built (${out[name]}): build it first`);
    }
  }
  return out;
}

async function loadPlaywright() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`chromium is not installed (${CHROMIUM}): run scripts/setup.sh`);
  }
  const entry = path.join(HERE, "node_modules/playwright-core/index.mjs");
  if (!fs.existsSync(entry)) {
    throw new Error("playwright-core is not installed in tests/browser: run scripts/setup.sh");
  }
  return (await import(pathToFileURL(entry).href)).chromium;
}

// A program of the build, with its output kept for the failure report.
class Program {
  constructor(name, file, args, options) {
    this.name = name;
    this.lines = [];
    this.exited = new Promise((resolve) => {
      // Ended by the kernel too if this process dies without cleaning up.
      const argv = ["--pdeathsig", "TERM", "--", file, ...args];
      this.proc = spawn("setpriv", argv, { ...options, stdio: ["ignore", "pipe", "pipe"] });
      this.proc.on("exit", (code, signal) => resolve({ code, signal }));
      this.proc.on("error", (e) => resolve({ code: null, signal: null, error: e }));
    });
    this.exited.then(() => (this.done = true));
    this.listeners = [];
    for (const stream of [this.proc.stdout, this.proc.stderr]) {
      let rest = "";
      stream.setEncoding("utf8");
      stream.on("data", (chunk) => {
        const parts = (rest + chunk).split("\n");
        rest = parts.pop();
        for (const line of parts) this.line(line);
      });
    }
    running.add(this);
  }

  line(text) {
    this.lines.push(text);
    if (this.lines.length > 300) this.lines.shift();
    for (const l of this.listeners) l(text);
  }

  // Resolves with the match of the first output line that matches `re`.
  waitFor(re, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(this.failure(`no "${what}" within ${START_MS} ms`)), START_MS);
      this.listeners.push((text) => {
        const m = re.exec(text);
        if (m) {
          clearTimeout(timer);
          resolve(m);
        }
      });
      this.exited.then((r) => {
        clearTimeout(timer);
        reject(this.failure(`exited before "${what}" (${JSON.stringify(r)})`));
      });
    });
  }

  failure(text) {
    return new Error(`${this.name}: ${text}\n--- output ---\n${this.lines.join("\n")}`);
  }

  // SIGTERM, then SIGKILL if it does not end in time; resolves with the exit.
  async stop() {
    if (!this.done) this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), START_MS);
    const result = await this.exited;
    clearTimeout(timer);
    running.delete(this);
    return result;
  }
}

// Nothing is left behind, whatever ends this process.
const running = new Set();
process.on("exit", () => {
  for (const p of running) if (!p.done) p.proc.kill("SIGKILL");
});
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));

// --- the bodies sent from the forms --------------------------------------------

// A manual pre-registration of a new customer.
function preCadastro(id) {
  return {
    clients: [
      {
        fluxo_cadastro: "MANUAL", email_faturamento: "financeiro@bompreco.example",
        cep: "01.310-100", cidade: "São Paulo", logradouro: "Avenida Paulista",
        bairro: "Bela Vista", id_cliente_trelvo: id, razao_social: "Mercado Bom Preço Ltda",
        nome_fantasia: "Bom Preço", inscricao_estadual: "110042490114",
        inscricao_municipal: "3344556", tipo_pessoa: "J", cnpj_cpf: "11.222.333/0001-81",
        numero_telefone: "1133334444", numero_celular: "11999998888", nome_contato: "Ana Souza",
        data_nascimento_contato: "15/04/1980", email_comercial: "compras@bompreco.example",
        numero_logradouro: "1000", estado: "SP", complemento: "Loja 2",
        sugestao_limite_credito: "250.50", observacao: "Cliente novo", opt_simp_nac: "Y",
        nao_contribuinte: "N", origem: "crm", codigo_agente: "15", atividade_comercial: "RES",
        fotos: {},
      },
    ],
  };
}

// Customer 1001 paying by card through the gateway (billing type 2).
function pedidoCartao(id) {
  return {
    id_pedido_trelvo: id, cod_pdv: "1001", cod_planta: "1", cod_agente: "12",
    codigo_especie_cobranca: "2", status_pedido: "E", data_pedido: "10/12/2026",
    data_entrega: "", data_embarque_carga: "", cod_categoria: "2", valor_total: "52.50",
    observacao_carga: "", observacao_nf: "", cod_pedido_cliente: "",
    cod_cliente_conta_ordem: "", seqTabPreco: "18", cod_endereco_entrega: "",
    id_forma_pagamento_bramont: "1", origem: "crm",
    itens: [
      { qtd_item: "5", unidade_venda: "", valor_unitario: "10.50", cod_produto: "102", num_item_cliente: "" },
    ],
  };
}

const SUCESSO = { result: [{ status: "1", mensagem: "Sucesso!" }] };

// --- the run --------------------------------------------------------------------

let workDir;
let gateway;
let server;
let base;
let gatewayUrl;
let browser;
let context;
let invoker; // the invoker page that the form tests share
const problems = []; // page errors, failed loads, answers >= 400, console errors
const requests = []; // every request the browser made

before(async () => {
  const bin = programs();
  const chromium = await loadPlaywright();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), "trelvo-browser-"));
  const env = { ...process.env, TMPDIR: workDir };

  // The stand-in first, on a free port, so that the ERP's API row can name it.
  gateway = new Program("gateway-sandbox", bin["gateway-sandbox"], ["--port", "0"], { cwd: workDir, env });
  gatewayUrl = (await gateway.waitFor(/listening at (http:\/\/\S+?)\/?$/, "listening at"))[1];
  execFileSync(
    bin["erp-sandbox"],
    ["init", "erp.db", "--user", "VELMORA", "--password", "velmora", "--gateway-url", gatewayUrl],
    { cwd: workDir, env, timeout: START_MS, stdio: "pipe" },
  );
  fs.writeFileSync(
    path.join(workDir, "config.ini"),
    "[Server]\nDriver=sqlite\nDatabase=erp.db\nUser_Name=VELMORA\nPassword=velmora\n",
  );
  server = new Program("trelvo-server", bin.server, ["--port", "0", "--log"], { cwd: workDir, env });
  base = `http://127.0.0.1:${(await server.waitFor(/listening on port (\d+)/, "listening on port"))[1]}`;

  browser = await chromium.launch({ executablePath: CHROMIUM, timeout: START_MS });
  context = await browser.newContext();
  context.setDefaultTimeout(ACTION_MS);
  context.on("weberror", (e) => problems.push(`page error: ${e.error().message}`));
  context.on("console", (m) => m.type() === "error" && problems.push(`console error: ${m.text()}`));
  context.on("requestfailed", (r) => problems.push(`failed load: ${r.url()} (${r.failure()?.errorText})`));
  context.on("response", (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
  context.on("request", (r) => requests.push(r));
});

after(async () => {
  await browser?.close();
  for (const p of [...running]) await p.stop();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

// A test that, when it fails, also shows the server's last lines.
function check(name, fn) {
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      console.error(`--- trelvo-server output (last lines) ---\n${server?.lines.slice(-60).join("\n")}`);
      throw e;
    }
  });
}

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
  const page = await context.newPage();
  const res = await page.goto(`${base}/`);
  assert.equal(res.status(), 200);
  assert.match(await page.textContent("#servertime"), /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}:\d{2}$/);
  assert.equal(await page.textContent("#classname"), "TTIntegracao");
  const link = page.locator('a[href="/ServerFunctionInvoker"][target="_blank"]');
  assert.equal(await link.textContent(), "Server Functions");
  const [popup] = await Promise.all([context.waitForEvent("page"), link.click()]);
  await popup.waitForLoadState("load");
  assert.equal(new URL(popup.url()).pathname, "/ServerFunctionInvoker");
  assert.equal(await popup.textContent("h1"), "Server Functions: TTIntegracao");
  await popup.close();
  await page.close();
  assert.deepEqual(problems.slice(seen), []);
});

check("the invoker page loads the generated proxy and the client script cleanly", async () => {
  const seen = problems.length;
  invoker = await context.newPage();
  const scripts = {};
  invoker.on("response", (r) => (scripts[new URL(r.url()).pathname] = r));
  await invoker.goto(`${base}/ServerFunctionInvoker`, { waitUntil: "load" });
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
  const gatewayCalls = await (await fetch(`${gatewayUrl}/_control/requests`)).json();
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
  await browser.close();
  browser = null;
  for (const p of [server, gateway]) {
    const result = await p.stop();
    assert.deepEqual(result, { code: 0, signal: null }, p.failure("did not exit cleanly").message);
  }
});
