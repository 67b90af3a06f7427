// What the browser suites share: the built programs (trelvo-server on an
// embedded ERP made by erp-sandbox init, the card gateway stand-in), each
// run in a scratch folder and stopped whatever ends the run, and Debian's
// headless Chromium through playwright-core with every page error, console
// error, failed load and answer >= 400 collected.
import { after, before, test } from "node:test";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const CHROMIUM = "/usr/bin/chromium";
const HERE = path.dirname(fileURLToPath(import.meta.url));
// A sanitized build starts and answers slowly: generous bounds, never sleeps.
export const START_MS = 120_000;
export const ACTION_MS = 60_000;
export const API = "/datasnap/rest/TTIntegracao";

// --- programs and pages -------------------------------------------------------

export function programs() {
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

export async function loadPlaywright() {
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
export class Program {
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
export function preCadastro(id) {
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
export function pedidoCartao(id) {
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

export const SUCESSO = { result: [{ status: "1", mensagem: "Sucesso!" }] };

// --- the run --------------------------------------------------------------------

// Starts the stand-in, an embedded ERP naming it, the server (with the
// transaction log on and `configExtra` appended to its config.ini) and the
// browser, before the suite's tests; stops them all after. The returned
// object fills in as the suite starts.
export function stack({ configExtra = "", prefix = "trelvo-browser-" } = {}) {
  const s = { problems: [], requests: [] };
  before(async () => {
    const bin = programs();
    s.bin = bin;
    const chromium = await loadPlaywright();
    s.workDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const env = { ...process.env, TMPDIR: s.workDir };
    const cwd = s.workDir;

    // The stand-in first, on a free port, so that the ERP's API row can name it.
    s.gateway = new Program("gateway-sandbox", bin["gateway-sandbox"], ["--port", "0"], { cwd, env });
    s.gatewayUrl = (await s.gateway.waitFor(/listening at (http:\/\/\S+?)\/?$/, "listening at"))[1];
    execFileSync(
      bin["erp-sandbox"],
      ["init", "erp.db", "--user", "VELMORA", "--password", "velmora", "--gateway-url", s.gatewayUrl],
      { cwd, env, timeout: START_MS, stdio: "pipe" },
    );
    fs.writeFileSync(
      path.join(s.workDir, "config.ini"),
      "[Server]\nDriver=sqlite\nDatabase=erp.db\nUser_Name=VELMORA\nPassword=velmora\n" + configExtra,
    );
    s.server = new Program("trelvo-server", bin.server, ["--port", "0", "--log"], { cwd, env });
    s.base = `http://127.0.0.1:${(await s.server.waitFor(/listening on port (\d+)/, "listening on port"))[1]}`;

    s.browser = await chromium.launch({ executablePath: CHROMIUM, timeout: START_MS });
    s.context = await s.browser.newContext();
    s.context.setDefaultTimeout(ACTION_MS);
    const problems = s.problems;
    s.context.on("weberror", (e) => problems.push(`page error: ${e.error().message}`));
    s.context.on("console", (m) => m.type() === "error" && problems.push(`console error: ${m.text()}`));
    s.context.on("requestfailed", (r) => problems.push(`failed load: ${r.url()} (${r.failure()?.errorText})`));
    s.context.on("response", (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
    s.context.on("request", (r) => s.requests.push(r));
  });

  after(async () => {
    await s.browser?.close();
    for (const p of [...running]) await p.stop();
    if (s.workDir) fs.rmSync(s.workDir, { recursive: true, force: true });
  });

  // A test that, when it fails, also shows the server's last lines.
  s.check = (name, fn) =>
    test(name, async () => {
      try {
        await fn();
      } catch (e) {
        console.error(`--- trelvo-server output (last lines) ---\n${s.server?.lines.slice(-60).join("\n")}`);
        throw e;
      }
    });

  // Ends the browser, then the server and the stand-in, each by SIGTERM,
  // and tells how each exited.
  s.stopAll = async () => {
    await s.browser.close();
    s.browser = null;
    const out = [];
    for (const p of [s.server, s.gateway]) out.push({ program: p, result: await p.stop() });
    return out;
  };
  return s;
}
