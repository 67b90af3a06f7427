// The operator console: reads its data every few seconds and redraws the
// three parts in place. Every text from the server goes in as text, never
// as markup.
"use strict";

(() => {
  const REFRESH_MS = 3000;
  const OUTCOMES = ["sucesso", "recusa", "falha_erp"];
  const OUTCOME_TEXT = { sucesso: "sucesso", recusa: "recusa", falha_erp: "falha do ERP" };
  const OPERATION_TEXT = { pedido: "pedido", pre_cadastro: "pré-cadastro" };
  const SVG = "http://www.w3.org/2000/svg";
  const token = document.querySelector('meta[name="console-token"]').content;
  let chosenCall = null;
  let chosenOrder = null;

  const $ = (id) => document.getElementById(id);

  function el(tag, text, attrs) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    return e;
  }

  function row(cells, attrs) {
    const tr = el("tr", null, attrs);
    for (const c of cells) tr.append(c instanceof Node ? c : el("td", c));
    return tr;
  }

  async function getJson(url) {
    const r = await fetch(url, { cache: "no-store" });
    if (!r.ok) throw new Error(`${url}: ${r.status} ${await r.text()}`);
    return r.json();
  }

  const number = (v, digits) =>
    v === null || v === undefined ? "-" : Number(v).toLocaleString("pt-BR", { maximumFractionDigits: digits });

  function time(iso) {
    return new Date(iso).toLocaleTimeString("pt-BR", { hour12: false });
  }

  // --- Now ------------------------------------------------------------------

  function drawChart(figure, op, interval) {
    const svg = figure.querySelector("svg");
    svg.replaceChildren();
    const series = OUTCOMES.map((o) => op.chamadas[o].map((n) => n / interval));
    const max = Math.max(0.1, ...series.flat());
    const width = 270;
    const height = 60;
    series.forEach((values, i) => {
      const step = width / Math.max(1, values.length - 1);
      const points = values.map((v, x) => `${(x * step).toFixed(1)},${(height - 2 - (v / max) * (height - 4)).toFixed(1)}`);
      const line = document.createElementNS(SVG, "polyline");
      line.setAttribute("class", OUTCOMES[i]);
      line.setAttribute("points", points.join(" "));
      svg.append(line);
    });
    const last = series.map((v) => v[v.length - 1] || 0);
    const totals = OUTCOMES.map((o) => op.chamadas[o].reduce((a, b) => a + b, 0));
    figure.querySelector(".numeros").textContent =
      `máx. ${number(max, 2)}/s · agora ${OUTCOMES.map((o, i) => `${OUTCOME_TEXT[o]} ${number(last[i], 2)}/s`).join(", ")} · ` +
      `15 min: ${OUTCOMES.map((o, i) => `${totals[i]} ${OUTCOME_TEXT[o]}`).join(", ")} · ` +
      `p50 ${number(op.p50_ms, 1)} ms · p99 ${number(op.p99_ms, 1)} ms`;
    figure.dataset.total = String(op.total);
  }

  function fillTable(id, rows) {
    const body = $(id).querySelector("tbody");
    body.replaceChildren(...rows.map((cells) => row(cells)));
  }

  function showNow(d) {
    for (const [name, op] of Object.entries(d.operacoes)) {
      const figure = $(`grafico-${name}`);
      if (figure) drawChart(figure, op, d.intervalo_s);
    }
    $("sessoes").textContent = number(d.sessoes, 0);
    fillTable("pools", Object.entries(d.pools).map(([n, p]) => [n, number(p.em_uso, 0), number(p.abertas, 0)]));
    const gateway = Object.entries(d.gateway);
    fillTable("gateway", gateway.length ? gateway.map(([s, n]) => [s, number(n, 0)]) : [["nenhuma", "0"]]);
    const jobs = Object.entries(d.jobs).map(([s, n]) => [s, number(n, 0)]);
    jobs.push(["pedidos em risco", number(d.em_risco, 0)]);
    fillTable("jobs", jobs);
    $("aviso-log").textContent = d.log_ligado
      ? ""
      : "O log de transações está desligado: as chamadas não têm linhas de log.";
  }

  // --- Last calls --------------------------------------------------------------

  function showCalls(d) {
    const body = $("tabela-chamadas").querySelector("tbody");
    body.replaceChildren(
      ...d.chamadas.map((c) => {
        const result = el("td", OUTCOME_TEXT[c.resultado] || c.resultado, { class: `resultado ${c.resultado}` });
        const tr = row(
          [time(c.hora), OPERATION_TEXT[c.operacao] || c.operacao, c.identificador, result,
            el("td", c.mensagem, { class: "resposta" }), `${number(c.duracao_ms, 1)} ms`],
          { "data-numero": c.numero, "data-identificador": c.identificador, "data-resultado": c.resultado,
            "data-operacao": c.operacao },
        );
        if (c.numero === chosenCall) tr.classList.add("escolhida");
        tr.addEventListener("click", () => showCallLog(c.numero));
        return tr;
      }),
    );
  }

  async function showCallLog(numero) {
    chosenCall = numero;
    for (const tr of $("tabela-chamadas").querySelectorAll("tbody tr")) {
      tr.classList.toggle("escolhida", Number(tr.dataset.numero) === numero);
    }
    const d = await getJson(`/console/log?chamada=${numero}`);
    $("log-titulo").textContent = `${d.numero} (${OPERATION_TEXT[d.operacao]} ${d.identificador})`;
    let text = d.linhas.map((l) => l.texto).join("\n");
    if (!d.linhas.length) text = "Nenhuma linha: o log de transações estava desligado.";
    if (d.linhas_descartadas) text += "\n(as linhas mais antigas já saíram do log)";
    $("log-linhas").textContent = text;
    $("log-chamada").hidden = false;
  }

  // --- Card orders -------------------------------------------------------------

  function showCards(d) {
    for (const box of document.querySelectorAll(".estado")) {
      const orders = d.estados[box.dataset.estado] || [];
      const list = box.querySelector("ul");
      list.replaceChildren(
        ...orders.map((o) => {
          const vigencia = o.vigencia ? ` · vigência ${o.vigencia}` : "";
          const li = el(
            "li",
            `${o.id_pedido_trelvo || "(sem id)"} · nº ${o.sequencial} · R$ ${o.valor}${o.faturado ? " · faturado" : ""}${vigencia}`,
            { "data-id": o.id_pedido_trelvo, "data-sequencial": o.sequencial },
          );
          li.addEventListener("click", () => showOrder(o.sequencial, o.id_pedido_trelvo));
          return li;
        }),
      );
      if (!orders.length) list.append(el("li", "nenhum", { class: "muted" }));
    }
    $("aviso-cartoes").textContent = d.liquidacao
      ? `Os ${d.limite} pedidos com link mais recentes.`
      : "A liquidação está desligada neste servidor.";
    const body = $("falhas").querySelector("tbody");
    body.replaceChildren(
      ...d.falhas.map((j) => {
        const button = el("button", "Reprocessar", { class: "reprocessar", "data-job": j.id, type: "button" });
        button.addEventListener("click", () => retry(j.id, button));
        const cell = el("td");
        cell.append(button);
        return row([j.id, j.tipo, j.pedido, j.tentativas, el("td", j.falha, { class: "resposta" }), cell],
          { "data-job": j.id });
      }),
    );
    if (!d.falhas.length) body.append(row([el("td", "nenhum", { colspan: 6, class: "muted" })]));
    if (chosenOrder) showOrder(chosenOrder.sequencial, chosenOrder.id).catch(report);
  }

  function rowsTable(id, rows) {
    const table = $(id);
    const columns = rows.length ? Object.keys(rows[0]) : [];
    const head = el("tr");
    for (const c of columns) head.append(el("th", c));
    table.querySelector("thead").replaceChildren(head);
    const body = table.querySelector("tbody");
    body.replaceChildren(...rows.map((r) => row(columns.map((c) => r[c]))));
    if (!rows.length) body.append(row([el("td", "nenhuma linha", { class: "muted" })]));
  }

  async function showOrder(sequencial, id) {
    chosenOrder = { sequencial, id };
    const d = await getJson(`/console/pedido?seq=${sequencial}`);
    $("detalhe-titulo").textContent = `${id || ""} (nº ${sequencial})`;
    rowsTable("detalhe-historico", d.historico);
    rowsTable("detalhe-log", d.log_integracao);
    $("detalhe-pedido").hidden = false;
  }

  async function retry(job, button) {
    button.disabled = true;
    const r = await fetch("/console/reprocessar", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded", "X-Console-Token": token },
      body: `job=${encodeURIComponent(job)}`,
    });
    $("resultado-reprocessar").textContent = r.ok
      ? `Job ${job} de volta à fila.`
      : `Job ${job} não reprocessado: ${await r.text()}`;
    refresh();
  }

  // --- refresh -------------------------------------------------------------------

  function report(e) {
    $("estado-conexao").textContent = `(falha ao atualizar: ${e.message})`;
  }

  let running = false;
  async function refresh() {
    if (running) return;
    running = true;
    try {
      const busca = encodeURIComponent($("busca").value.trim());
      // Each part on its own: an ERP that does not answer leaves the others live.
      const parts = await Promise.allSettled([
        getJson("/console/agora").then((d) => (showNow(d), d)),
        getJson(`/console/chamadas?id=${busca}`).then(showCalls),
        getJson("/console/cartoes").then(showCards),
      ]);
      const failed = parts.find((p) => p.status === "rejected");
      if (parts[0].status === "fulfilled") $("atualizado").textContent = time(parts[0].value.agora);
      if (failed) throw failed.reason;
      $("estado-conexao").textContent = "";
    } catch (e) {
      report(e);
    } finally {
      running = false;
    }
  }

  $("busca").addEventListener("input", () => refresh());
  refresh();
  setInterval(refresh, REFRESH_MS);
})();
