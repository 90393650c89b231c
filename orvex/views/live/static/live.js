"use strict";
// The live page: one WebSocket for what the instrument sends, POSTs for the controls.
(() => {
const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
const stats = { spot: { count: 0, latency: [], arrival: [] }, flicker: { count: 0, shown: [] },
                jeita: { count: 0 }, faults: 0 };
window.liveStats = stats;

// What each reading field is called on screen, its unit and its number format.
const QUANTITIES = {
  luminance: ["Lv", "cd/m²", null], x: ["x", "", 4], y: ["y", "", 4],
  u_prime: ["u′", "", 4], v_prime: ["v′", "", 4], cct: ["CCT", "K", 0], duv: ["Duv", "", 4],
  X: ["X", "cd/m²", null], Y: ["Y", "cd/m²", null], Z: ["Z", "cd/m²", null],
  flicker: ["Flicker", "", 2], jeita: ["JEITA", "dB", 2],
};
const ORDER = ["luminance", "x", "y", "u_prime", "v_prime", "cct", "duv", "X", "Y", "Z",
               "flicker", "jeita"];
// CIE 1931 2° spectral locus, x and y every 10 nm from 380 to 700 nm.
const LOCUS_XY = [
  [0.17411, 0.00496], [0.17380, 0.00492], [0.17334, 0.00480], [0.17258, 0.00480],
  [0.17141, 0.00510], [0.16888, 0.00690], [0.16441, 0.01086], [0.15664, 0.01771],
  [0.14396, 0.02970], [0.12412, 0.05780], [0.09129, 0.13270], [0.04539, 0.29498],
  [0.00817, 0.53842], [0.01387, 0.75019], [0.07430, 0.83380], [0.15472, 0.80586],
  [0.22962, 0.75433], [0.30160, 0.69231], [0.37310, 0.62445], [0.44406, 0.55472],
  [0.51249, 0.48659], [0.57515, 0.42423], [0.62704, 0.37249], [0.66576, 0.33401],
  [0.69151, 0.30834], [0.70792, 0.29203], [0.71903, 0.28094], [0.72599, 0.27401],
  [0.72997, 0.27003], [0.73199, 0.26801], [0.73342, 0.26658], [0.73439, 0.26561],
  [0.73469, 0.26531]];
const upvp = (x, y) => { const d = -2 * x + 12 * y + 3; return [4 * x / d, 9 * y / d]; };
const LOCUS_UV = LOCUS_XY.map(([x, y]) => upvp(x, y));
const TREND_KEEP_S = 600;
const TRACK = 600;

let status = null;
let ieee = null;
let lastWave = null;
const trend = { t: [], v: {} };  // times (s) and one array per quantity
const track = [];                // recent u'v' points
let uvZoom = false;
let dirty = new Set();

function fmt(v, digits) {
  if (v === null || v === undefined || !isFinite(v)) return "–";
  return Number(v).toFixed(digits);
}
// Luminance-like values: five significant digits whatever the scale.
function sig(v) {
  if (v === null || v === undefined || !isFinite(v)) return "–";
  const a = Math.abs(v);
  return a >= 1e5 || a === 0 ? Number(v).toFixed(0) :
    Number(v).toFixed(Math.max(0, 4 - Math.floor(Math.log10(a))));
}
function log(text, err) {
  const li = document.createElement("li");
  li.textContent = new Date().toLocaleTimeString() + " " + text;
  if (err) li.className = "err";
  const ol = $("log"); ol.prepend(li);
  while (ol.children.length > 40) ol.lastChild.remove();
}

// --- controls -------------------------------------------------------------------------
async function command(body) {
  try {
    const r = await fetch("/api/command", { method: "POST", body: JSON.stringify(body),
      headers: { "Content-Type": "application/json", "X-Orvex-Token": token } });
    const answer = await r.json();
    if (!answer.ok) { showFault(answer.error, false); log(answer.error, true); }
    return answer;
  } catch (e) { log("server not reachable: " + e, true); return { ok: false }; }
}
const set = (values) => command(Object.assign({ op: "set" }, values));

document.querySelectorAll("#activity button").forEach((b) =>
  b.addEventListener("click", () => set({ activity: b.dataset.activity, running: true })));
$("run").addEventListener("click", () => set({ running: !(status && status.settings.running) }));
$("mode").addEventListener("change", (e) => set({ mode: Number(e.target.value) }));
$("interval").addEventListener("change", (e) => set({ interval: Number(e.target.value) }));
$("n").addEventListener("change", (e) => set({ n: Number(e.target.value) }));
$("m").addEventListener("change", (e) => set({ m: Number(e.target.value) }));
$("resolution").addEventListener("change", (e) => set({ resolution: Number(e.target.value) }));
$("jeita-repeat").addEventListener("change", (e) => set({ jeita_repeat: e.target.checked }));
$("jeita-once").addEventListener("click", () => command({ op: "jeita_once" }));
$("channel-set").addEventListener("click", () => set({ channel: Number($("channel").value) }));
$("reconnect").addEventListener("click", () => command({ op: "reconnect" }));
$("fault-reconnect").addEventListener("click", () => command({ op: "reconnect" }));
$("fault-close").addEventListener("click", () => { $("fault").hidden = true; });
$("record").addEventListener("click", () => {
  if (status && status.recording) command({ op: "record", start: false });
  else command({ op: "record", start: true, name: $("session-name").value });
});
$("uv-zoom").addEventListener("click", () => {
  uvZoom = !uvZoom; $("uv-zoom").textContent = uvZoom ? "Full" : "Zoom"; dirty.add("uv"); kick();
});
$("trend-q").addEventListener("change", () => { dirty.add("trend"); kick(); });
$("trend-win").addEventListener("change", () => { dirty.add("trend"); kick(); });

// --- procedures -------------------------------------------------------------------------
let procRunning = false;
let procStopping = false;  // a stop was asked for: the run ends before its next reading
let procStarted = 0;  // Date.now() when the run under way began
// The elapsed time moves on between messages: a long record sends none for a minute or more.
setInterval(() => {
  if (procRunning && procStarted) {
    procState("running · " + Math.round((Date.now() - procStarted) / 1000) + " s", "running");
  }
}, 1000);
$("proc-run").addEventListener("click", () => {
  if (procRunning) {
    command({ op: "procedure_stop" }).then((answer) => {
      if (answer.ok && answer.result) { procStopping = true; procButton(); }
    });
    return;
  }
  const [kind, which] = $("proc-kind").value.split(":");
  const body = { op: "procedure", kind, source: $("proc-source").value };
  if (kind === "characterise") { body.procedures = [which]; body.target = $("proc-target").value; }
  const name = $("proc-name").value.trim();
  if (name) body.name = name;
  command(body);
});
$("proc-close").addEventListener("click", () => { $("proc").hidden = true; });
$("proc-kind").addEventListener("change", procHint);
$("proc-source").addEventListener("change", procHint);
function procHint() {
  const kind = $("proc-kind").value;
  $("proc-target").disabled = !/^characterise:(all|greyscale|colour)$/.test(kind);
  const hint = $("proc-hint");
  hint.replaceChildren();
  if (kind === "qualify") {
    hint.textContent = "four records, about 95 s: the display shows what it is to be judged on";
  } else if ($("proc-source").value === "browser") {
    const a = document.createElement("a");
    a.href = "/patch?token=" + encodeURIComponent(token);
    a.target = "_blank";
    a.textContent = "the patch page";
    hint.append("Open ", a, " full-screen on the display under test, then run.");
  } else if (!$("proc-source").options.length) {
    hint.textContent = "no patch source";
  }
}
function procOptions(p) {
  if (!p) return;
  const fill = (sel, values) => {
    if (sel.options.length === values.length) return;
    sel.replaceChildren(...values.map((v) => new Option(v, v)));
  };
  fill($("proc-target"), p.targets);
  fill($("proc-source"), p.sources);
  procHint();
}
function readingText(r) {
  if (!r) return "";
  return "Lv " + sig(r.lv) + " cd/m² · x " + fmt(r.x, 4) + " · y " + fmt(r.y, 4);
}
function procState(text, cls) {
  const st = $("proc-state");
  st.textContent = text;
  st.className = "chip " + cls.replace(" ", "-");
}
function showProcedure(p) {
  $("proc").hidden = false;
  showRecorded(p);
  // The page's own readings wait while the run holds the instrument.
  for (const d of $("numbers").children) d.classList.add("stale");
  $("proc-title").textContent = p.title + (p.session !== null ? " · session " + p.session : "");
  procStarted = Date.now() - p.elapsed * 1000;
  procState("running · " + Math.round(p.elapsed) + " s", "running");
  $("proc-step").textContent = p.total ? p.index + " of " + p.total + " · " + p.step : "starting…";
  $("proc-bar").max = Math.max(1, p.total);
  $("proc-bar").value = p.done;
  $("proc-detail").textContent = p.detail || "";
  $("proc-reading").textContent = readingText(p.reading);
  const sw = $("proc-swatch");
  sw.hidden = !p.patch;
  if (p.patch) sw.style.background = "rgb(" + p.patch.join(",") + ")";
  $("proc-message").textContent = "";
  $("proc-result").replaceChildren();
  $("proc-notes").replaceChildren();
}
function onProcedureEnd(m) {
  procRunning = false;
  procStopping = false;
  procButton();
  $("proc").hidden = false;
  $("proc-title").textContent = m.title + (m.session !== null ? " · session " + m.session : "");
  const verdict = m.state === "done" ? (m.outcome || "done") : m.state;
  procState(verdict + " · " + Math.round(m.elapsed) + " s", verdict);
  $("proc-bar").value = m.state === "done" ? $("proc-bar").max : $("proc-bar").value;
  $("proc-detail").textContent = m.state === "done" ? "every reading is stored" :
    "what was read before is stored";
  $("proc-message").textContent = m.message || "";
  const rows = [];
  let group = null;
  for (const r of m.rows || []) {
    if (r.group !== group) {
      group = r.group;
      const th = document.createElement("tr");
      th.innerHTML = '<th colspan="5"></th>';
      th.children[0].textContent = group;
      rows.push(th);
    }
    const tr = document.createElement("tr");
    tr.innerHTML = "<td></td><td class=v></td><td></td><td></td><td class=dim></td>";
    [r.name, r.value, r.limit, r.outcome, r.note].forEach((t, i) => { tr.children[i].textContent = t; });
    if (r.outcome) tr.children[3].className = r.outcome.replace(" ", "-");
    rows.push(tr);
  }
  $("proc-result").replaceChildren(...rows);
  $("proc-notes").replaceChildren(...(m.notes || []).map((n) => {
    const li = document.createElement("li"); li.textContent = n; return li;
  }));
  log(m.title + ": " + verdict + (m.message ? " (" + m.message + ")" : ""), m.state === "failed");
}

function showFault(text, lost) {
  const f = $("fault");
  f.classList.remove("recovered");
  $("fault-text").textContent = lost ? "Instrument lost: " + text +
    ". Trying again every second (or press Reconnect now)." : text;
  $("fault-reconnect").hidden = !lost;
  f.hidden = false;
}

// --- status ---------------------------------------------------------------------------
function applyStatus(s) {
  const was = status;
  status = s;
  const conn = $("st-conn");
  conn.textContent = s.connected ? "● connected" : (s.fault ? "● no instrument" : "connecting…");
  conn.className = "chip " + (s.connected ? "good" : "bad");
  $("st-ident").textContent = s.identification || "–";
  $("st-port").textContent = s.port || "–";
  $("st-channel").textContent = s.channel === null ? "–" :
    s.channel + (s.channel_name ? " · " + s.channel_name : "");
  const st = s.settings;
  const modeName = st.activity === "spot" ? (s.modes[String(st.mode)] || st.mode) :
    st.activity === "flicker" ? "waveform N=" + st.n + " M=" + st.m : "JEITA " + st.resolution + " Hz";
  $("st-mode").textContent = modeName;
  const rec = $("st-rec");
  rec.hidden = !s.recording;
  rec.textContent = s.recording ? "● REC " + s.recording + " · " + s.recorded : "";
  const recb = $("record");
  recb.textContent = s.recording ? "■ Stop recording" : "● Record";
  recb.classList.toggle("on", !!s.recording);
  document.querySelectorAll("#activity button").forEach((b) =>
    b.classList.toggle("on", b.dataset.activity === st.activity));
  const run = $("run");
  run.textContent = st.running ? "■ Stop" : "▶ Start";
  run.className = "wide " + (st.running ? "running" : "stopped");
  document.querySelectorAll("#controls section[data-for]").forEach((sec) =>
    sec.hidden = sec.dataset.for !== st.activity);
  document.querySelectorAll(".view").forEach((v) => v.hidden = v.dataset.view !== st.activity);
  const sel = $("mode");
  if (!sel.options.length) {
    for (const [k, name] of Object.entries(s.modes)) sel.add(new Option(k + " · " + name, k));
  }
  if (document.activeElement !== sel) sel.value = String(st.mode);
  for (const [id, [low, high]] of Object.entries(s.ranges)) Object.assign($(id), { min: low, max: high });
  for (const [id, key] of [["interval", "interval"], ["m", "m"], ["resolution", "resolution"]]) {
    if (document.activeElement !== $(id)) $(id).value = st[key];
  }
  if (document.activeElement !== $("n")) {
    if (![...$("n").options].some((o) => o.value === String(st.n))) $("n").add(new Option(st.n));
    $("n").value = String(st.n);
  }
  $("jeita-repeat").checked = st.jeita_repeat;
  if (s.channel !== null && document.activeElement !== $("channel")) $("channel").value = s.channel;
  $("nm-hint").textContent = "≈ " + (st.n * st.m / 3072).toFixed(2) + " s per acquisition";
  if (s.connected && was && !was.connected && !$("fault").hidden) {
    $("fault").classList.add("recovered");
    $("fault-text").textContent += " — reconnected " + new Date().toLocaleTimeString();
    $("fault-reconnect").hidden = true;
  }
  if (!s.connected && s.fault && (!was || was.connected || $("fault").hidden)) showFault(s.fault, true);
  if (was && was.settings.activity !== st.activity) resizeAll();
  procOptions(s.procedures);
  procRunning = !!s.procedure;
  if (!procRunning) procStopping = false;
  procButton();
  if (s.procedure) showProcedure(s.procedure);
}
function procButton() {
  const pr = $("proc-run");
  pr.textContent = procStopping ? "stopping after this reading or record…" :
    procRunning ? "■ Stop procedure" : "▶ Run procedure";
  pr.disabled = procStopping;
  pr.classList.toggle("on", procRunning);
}

// --- spot readings ---------------------------------------------------------------------
function onSpot(msg) {
  stats.spot.arrival.push(Date.now() - msg.t * 1000);
  if (stats.spot.arrival.length > 5000) stats.spot.arrival.shift();
  const v = Object.assign({}, msg.values);
  if (v.u_prime === undefined && v.x !== undefined && v.y !== undefined) {
    [v.u_prime, v.v_prime] = upvp(v.x, v.y);
  }
  const t = msg.t;
  trend.t.push(t);
  for (const k of ORDER) {
    if (!(k in trend.v)) {
      if (v[k] === undefined) continue;
      trend.v[k] = new Array(trend.t.length - 1).fill(null);
      $("trend-q").add(new Option(QUANTITIES[k][0], k));
      if ($("trend-q").options.length === 1) $("trend-q").value = k;
    }
    trend.v[k].push(v[k] === undefined ? null : v[k]);
  }
  if (trend.t.length > 1000 && t - trend.t[0] > TREND_KEEP_S + 60) {
    const cut = trend.t.findIndex((x) => x >= t - TREND_KEEP_S);
    trend.t.splice(0, cut);
    for (const k in trend.v) trend.v[k].splice(0, cut);
  }
  if (v.u_prime !== undefined && isFinite(v.u_prime)) {
    track.push([v.u_prime, v.v_prime]);
    if (track.length > TRACK) track.shift();
  }
  drawNumbers(msg, v);
  showRecorded(msg);
  stats.spot.count++;
  dirty.add("trend"); dirty.add("uv");
  // Latency: from the reply's arrival at the server to the frame that shows it.
  requestAnimationFrame(() => {
    stats.spot.latency.push(Date.now() - msg.t * 1000);
    if (stats.spot.latency.length > 5000) stats.spot.latency.shift();
  });
  kick();
}

function drawNumbers(msg, v) {
  const box = $("numbers");
  const keys = ORDER.filter((k) => v[k] !== undefined);
  if (box.dataset.keys !== keys.join(",")) {
    box.dataset.keys = keys.join(",");
    box.replaceChildren(...keys.map((k, i) => {
      const d = document.createElement("div");
      d.className = "bignum" + (i === 0 ? " primary" : "");
      d.innerHTML = '<span class="label"></span><span class="value"></span><span class="unit"></span>';
      d.children[0].textContent = QUANTITIES[k][0];
      d.children[2].textContent = QUANTITIES[k][1] || "\u00a0";
      d.dataset.q = k;
      return d;
    }));
  }
  for (const d of box.children) {
    const digits = QUANTITIES[d.dataset.q][2];
    d.children[1].textContent = digits === null ? sig(v[d.dataset.q]) : fmt(v[d.dataset.q], digits);
    d.classList.remove("stale");
  }
  if (msg.note) log(msg.note, false);
}

// --- charts -----------------------------------------------------------------------------
const AXIS_FONT = "12px system-ui, sans-serif";
const measurer = document.createElement("canvas").getContext("2d");
// A value axis as wide as its longest label (uPlot's fixed width cuts "13,000" to "3,000").
function labelRoom(u, values) {
  if (!values || !values.length) return 50;
  measurer.font = AXIS_FONT;
  const widest = Math.max(...values.map((v) => measurer.measureText(String(v)).width));
  return Math.ceil(widest) + 10 + 5 + 8;  // ticks, gap, margin
}
const axis = { stroke: "#7d8896", font: AXIS_FONT, grid: { stroke: "#232b35", width: 1 },
               ticks: { stroke: "#232b35", width: 1 } };
const valueAxis = () => Object.assign({}, axis, { size: labelRoom });
function chart(el, series, opts) {
  const base = { width: 400, height: 200, legend: { show: true }, cursor: { drag: { x: true, y: false } },
    scales: { x: { time: false } }, axes: [Object.assign({}, axis), valueAxis()],
    series: [{}].concat(series) };
  const u = new uPlot(Object.assign(base, opts || {}), [[], ...series.map(() => [])], el);
  charts.push([u, el]);
  return u;
}
// A range the user dragged out stays while new acquisitions arrive; a double click
// brings back the whole record.
const zoomable = { hooks: { setSelect: [(u) => {
  if (u.select.width > 0) {
    u.zoom = [u.posToVal(u.select.left, "x"), u.posToVal(u.select.left + u.select.width, "x")];
  }
}] } };
function keepZoom(u) {
  u.zoom = null;
  u.over.addEventListener("dblclick", () => { u.zoom = null; });
  u.show = (data) => {
    u.setData(data);
    if (u.zoom) u.setScale("x", { min: u.zoom[0], max: u.zoom[1] });
  };
  return u;
}
const charts = [];
const trendChart = chart($("trend"), [{ label: "value", stroke: "#4fb3ff", width: 1.5, points: { show: false } }],
  { scales: { x: { time: true } }, legend: { show: false } });
const waveChart = keepZoom(chart($("wave"), [
  { label: "Lv (cd/m²)", stroke: "#4fb3ff", width: 1 },
  { label: "weighted", stroke: "#ffb547", width: 1.5 }],
  Object.assign({ axes: [Object.assign({}, axis, { label: "ms", labelSize: 16 }), valueAxis()] },
                zoomable)));
const spectrumChart = keepZoom(chart($("spectrum"), [{ label: "level (dB)", stroke: "#3fcf8e", width: 1,
  fill: "rgba(63,207,142,.12)" }],
  Object.assign({ axes: [Object.assign({}, axis, { label: "Hz", labelSize: 16 }), valueAxis()] },
                zoomable)));
const jeitaChart = chart($("jeita-chart"), [{ label: "weighted level (dB)", stroke: "#c48bff",
  width: 1.5, fill: "rgba(196,139,255,.12)" }],
  { axes: [Object.assign({}, axis, { label: "Hz", labelSize: 16 }), valueAxis()] });
const uvView = {};  // the u'v' diagram's last frame: pixels per unit on each axis
window.liveCharts = { trend: trendChart, wave: waveChart, spectrum: spectrumChart, jeita: jeitaChart,
                      uv: uvView };

function resizeAll() {
  for (const [u, el] of charts) {
    const w = el.clientWidth, h = el.clientHeight;
    const legend = u.root.querySelector(".u-legend");
    const room = legend ? legend.offsetHeight + 8 : 4;
    if (w > 0 && h > 0) u.setSize({ width: w, height: Math.max(120, h - room) });
  }
  dirty.add("uv"); dirty.add("ieee"); kick();
}
{
  // The charts follow their panels, which change with the window and the numbers' rows.
  const watch = new ResizeObserver(resizeAll);
  for (const el of [document.querySelector("main"), $("trend"), $("wave"), $("spectrum"),
                    $("jeita-chart"), $("uv"), $("ieee")]) watch.observe(el);
}

function drawTrend() {
  const q = $("trend-q").value;
  if (!q || !trend.v[q]) return;
  const win = Number($("trend-win").value);
  const end = trend.t.length ? trend.t[trend.t.length - 1] : 0;
  let i = 0;
  while (i < trend.t.length && trend.t[i] < end - win) i++;
  trendChart.series[1].label = QUANTITIES[q][0] + (QUANTITIES[q][1] ? " (" + QUANTITIES[q][1] + ")" : "");
  trendChart.setData([trend.t.slice(i), trend.v[q].slice(i)]);
}

// --- canvases: the u'v' diagram and the IEEE 1789 chart ---------------------------------
function canvasCtx(c) {
  const r = window.devicePixelRatio || 1;
  const w = c.clientWidth, h = c.clientHeight;
  if (c.width !== Math.round(w * r) || c.height !== Math.round(h * r)) {
    c.width = Math.round(w * r); c.height = Math.round(h * r);
  }
  const g = c.getContext("2d");
  g.setTransform(r, 0, 0, r, 0, 0);
  g.clearRect(0, 0, w, h);
  g.font = "11px system-ui, sans-serif";
  return [g, w, h];
}
function frame(g, w, h, x0, x1, y0, y1, fx, fy, ticksX, ticksY, fmtX, fmtY) {
  const L = 44, R = 10, T = 8, B = 26;
  const px = (x) => L + (fx(x) - fx(x0)) / (fx(x1) - fx(x0)) * (w - L - R);
  const py = (y) => h - B - (fy(y) - fy(y0)) / (fy(y1) - fy(y0)) * (h - T - B);
  g.strokeStyle = "#232b35"; g.fillStyle = "#7d8896"; g.lineWidth = 1;
  for (const x of ticksX) {
    g.beginPath(); g.moveTo(px(x), T); g.lineTo(px(x), h - B); g.stroke();
    g.textAlign = "center"; g.fillText(fmtX(x), px(x), h - B + 14);
  }
  for (const y of ticksY) {
    g.beginPath(); g.moveTo(L, py(y)); g.lineTo(w - R, py(y)); g.stroke();
    g.textAlign = "right"; g.fillText(fmtY(y), L - 4, py(y) + 4);
  }
  g.save(); g.beginPath(); g.rect(L, T, w - L - R, h - T - B); g.clip();
  return [px, py];
}
const ident = (v) => v;
function tickStep(span, n) {
  const step = Math.pow(10, Math.floor(Math.log10(span / n)));
  return [1, 2, 5, 10].map((m) => m * step).find((m) => span / m <= n);
}
function ticks(a, b, n, given) {
  const s = given || tickStep(b - a, n);
  const out = [];
  for (let v = Math.ceil(a / s) * s; v <= b + 1e-12; v += s) out.push(+v.toFixed(6));
  return out;
}

function drawUV() {
  const [g, w, h] = canvasCtx($("uv"));
  let x0 = 0, x1 = 0.63, y0 = 0, y1 = 0.6;
  const cur = track.length ? track[track.length - 1] : null;
  if (uvZoom && cur) {
    let span = 0.004;
    for (const [u, v] of track) span = Math.max(span, Math.abs(u - cur[0]) * 2.4, Math.abs(v - cur[1]) * 2.4);
    x0 = cur[0] - span / 2; x1 = cur[0] + span / 2; y0 = cur[1] - span / 2; y1 = cur[1] + span / 2;
  }
  // Keep the axes' scales equal so the diagram is not stretched.
  const aspect = (w - 54) / (h - 34);
  const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  let sx = x1 - x0, sy = y1 - y0;
  if (sx / sy < aspect) sx = sy * aspect; else sy = sx / aspect;
  x0 = cx - sx / 2; x1 = cx + sx / 2; y0 = cy - sy / 2; y1 = cy + sy / 2;
  if (!uvZoom) {  // the whole diagram: start both axes at 0
    x1 -= Math.min(0, x0); x0 = Math.max(0, x0); y1 -= Math.min(0, y0); y0 = Math.max(0, y0);
  }
  // One grid step for both axes: square cells show that the scales are equal.
  const step = tickStep(Math.min(sx, sy), 5);
  const dig = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  const ticksU = ticks(x0, x1, 6, step), ticksV = ticks(y0, y1, 6, step);
  const [px, py] = frame(g, w, h, x0, x1, y0, y1, ident, ident, ticksU, ticksV,
    (v) => v.toFixed(dig), (v) => v.toFixed(dig));
  Object.assign(uvView, { range: [x0, x1, y0, y1], perU: (px(x1) - px(x0)) / (x1 - x0),
                         perV: (py(y0) - py(y1)) / (y1 - y0), ticksU, ticksV });
  g.beginPath();
  LOCUS_UV.forEach(([u, v], i) => (i ? g.lineTo(px(u), py(v)) : g.moveTo(px(u), py(v))));
  g.closePath();
  g.fillStyle = "rgba(79,179,255,.05)"; g.fill();
  g.strokeStyle = "#8fa3b8"; g.lineWidth = 1.2; g.stroke();
  const d65 = upvp(0.3127, 0.3290);
  g.fillStyle = "#7d8896"; g.fillRect(px(d65[0]) - 2, py(d65[1]) - 2, 4, 4);
  g.fillText("D65", px(d65[0]) - 26, py(d65[1]) + 14);
  if (track.length > 1) {
    g.strokeStyle = "rgba(255,181,71,.6)"; g.lineWidth = 1;
    g.beginPath();
    track.forEach(([u, v], i) => (i ? g.lineTo(px(u), py(v)) : g.moveTo(px(u), py(v))));
    g.stroke();
  }
  if (cur) {
    g.fillStyle = "#ff5d5d"; g.beginPath(); g.arc(px(cur[0]), py(cur[1]), 4.5, 0, 7); g.fill();
    g.strokeStyle = "#fff"; g.lineWidth = 1; g.stroke();
  }
  g.restore();
  g.fillStyle = "#7d8896"; g.textAlign = "right"; g.fillText("u′", w - 12, h - 30);
  g.textAlign = "left"; g.fillText("v′", 48, 18);
}

function drawIEEE() {
  const [g, w, h] = canvasCtx($("ieee"));
  const lg = (v) => Math.log10(v);
  const [px, py] = frame(g, w, h, 1, 3000, 0.01, 100, lg, lg, [1, 10, 100, 1000],
    [0.01, 0.1, 1, 10, 100], (v) => v + " Hz", (v) => v + " %");
  if (ieee) {
    const top = 100;
    const area = (line, colour) => {
      g.beginPath(); g.moveTo(px(line[0][0]), py(0.01));
      for (const [f, m] of line) g.lineTo(px(f), py(Math.min(m, top)));
      g.lineTo(px(line[line.length - 1][0]), py(0.01)); g.closePath();
      g.fillStyle = colour; g.fill();
    };
    area(ieee.low_risk, "rgba(255,181,71,.12)");
    area(ieee.noel, "rgba(63,207,142,.16)");
    for (const [line, colour] of [[ieee.noel, "#3fcf8e"], [ieee.low_risk, "#ffb547"]]) {
      g.strokeStyle = colour; g.lineWidth = 1.5; g.beginPath();
      line.forEach(([f, m], i) => (i ? g.lineTo(px(f), py(m)) : g.moveTo(px(f), py(m))));
      g.stroke();
    }
    g.fillStyle = "#3fcf8e"; g.textAlign = "left"; g.fillText("no observable effect", px(120), py(1.2));
    g.fillStyle = "#ffb547"; g.fillText("low risk", px(8), py(2.5));
  }
  const f = lastWave && lastWave.figures;
  if (f && f.frequency && f.percent_flicker > 0) {
    const x = px(Math.min(Math.max(f.frequency, 1), 3000));
    const y = py(Math.min(Math.max(f.percent_flicker, 0.01), 100));
    g.fillStyle = "#ff5d5d"; g.beginPath(); g.arc(x, y, 5, 0, 7); g.fill();
    g.strokeStyle = "#fff"; g.stroke();
  }
  g.restore();
}

// --- flicker and JEITA ----------------------------------------------------------------------
function figureRow(label, value, unit, cls) {
  const tr = document.createElement("tr");
  tr.innerHTML = '<td></td><td class="v"></td><td class="u"></td>';
  tr.children[0].textContent = label;
  tr.children[1].textContent = value;
  tr.children[2].textContent = unit;
  if (cls) tr.children[1].className = "v " + cls;
  return tr;
}
// A warning the figures carry (a decimated record, a grid that misses the low band): shown
// in full, never only on hover.
function warningRow(text) {
  const tr = document.createElement("tr");
  tr.innerHTML = '<td colspan="3" class="warning" data-testid="figures-warning"></td>';
  tr.children[0].textContent = text;
  return tr;
}
function showRecorded(msg) {
  if (msg.recorded !== undefined && status && status.recording) {
    $("st-rec").textContent = "● REC " + status.recording + " · " + msg.recorded;
  }
}
function onFlicker(msg) {
  lastWave = msg;
  showRecorded(msg);
  const n = msg.lv.length;
  const t = new Array(n);
  for (let i = 0; i < n; i++) t[i] = i * msg.dt * 1000;
  const w = msg.weighted.some((v) => v !== 0) ? msg.weighted : msg.weighted.map(() => null);
  waveChart.show([t, msg.lv, w]);
  spectrumChart.show([msg.freq, msg.level]);
  $("wave-info").textContent = "N=" + msg.n + " · M=" + msg.m + " · " + fmt(msg.rate, 1) + " Hz · #" + msg.seq;
  const f = msg.figures;
  const cls = { "no observable effect": "region-noel", "low risk": "region-low",
                "above low risk": "region-high" }[f.region];
  const rows = f.warning ? [warningRow(f.warning)] : [];
  rows.push(
    figureRow("Percent flicker", fmt(f.percent_flicker, 2), "%"),
    figureRow("Flicker index", fmt(f.flicker_index, 4), ""),
    figureRow("Dominant frequency", f.frequency ? fmt(f.frequency, 2) : "steady", f.frequency ? "Hz" : ""),
    figureRow("Peak level", fmt(f.peak_level, 2), "dB"),
    figureRow("Mean Lv", fmt(f.mean, 3), "cd/m²"),
    figureRow("Min / max Lv", fmt(f.min, 3) + " / " + fmt(f.max, 3), "cd/m²"),
  );
  for (const [key, label] of [["svm", "SVM"], ["pst_lm", "Pst LM"]]) {
    if (!(key in f)) continue;
    const row = figureRow(label, f[key] === null ? "n/a" : fmt(f[key], 3), "");
    if (f[key + "_note"]) row.title = f[key + "_note"];
    rows.push(row);
  }
  rows.push(figureRow("IEEE 1789-2015", f.region || "–", "", cls));
  $("figures").replaceChildren(...rows);
  stats.flicker.count++;
  requestAnimationFrame(() => stats.flicker.shown.push(performance.now()));
  dirty.add("ieee"); kick();
}
function onJeita(msg) {
  showRecorded(msg);
  $("jeita-number").textContent = fmt(msg.jeita, 2);
  const band = msg.freq.length ? " · " + fmt(msg.freq[0], 2) + " to " + fmt(msg.freq[msg.freq.length - 1], 2) + " Hz" : "";
  $("jeita-info").textContent = "resolution " + fmt(msg.resolution, 3) + " Hz" + band + " · " +
    new Date(msg.t * 1000).toLocaleTimeString();
  $("jeita-warning").textContent = msg.warning || "";
  jeitaChart.setData([msg.freq, msg.level]);
  stats.jeita.count++;
}

// --- drawing on the next frame ---------------------------------------------------------------
let pending = false;
function kick() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    const d = dirty; dirty = new Set();
    if (status && status.settings.activity === "spot") {
      if (d.has("trend")) drawTrend();
      if (d.has("uv")) drawUV();
    } else if (d.has("trend") || d.has("uv")) { dirty.add("trend"); dirty.add("uv"); }
    if (d.has("ieee")) drawIEEE();
  });
}

// --- the stream ---------------------------------------------------------------------------
let rateCount = 0;
setInterval(() => {
  const n = stats.spot.count + stats.flicker.count + stats.jeita.count;
  $("st-rate").textContent = (n - rateCount) + " updates/s";
  rateCount = n;
}, 1000);

function handle(msg) {
  switch (msg.type) {
    case "spot": onSpot(msg); break;
    case "flicker": onFlicker(msg); break;
    case "jeita": onJeita(msg); break;
    case "status": applyStatus(msg); break;
    case "procedure": showProcedure(msg); break;
    case "procedure_end": onProcedureEnd(msg); break;
    case "hello": ieee = msg.ieee1789; dirty.add("ieee"); kick(); break;
    case "notice": log(msg.message, false); break;
    case "fault":
      stats.faults++;
      showFault(msg.message, msg.lost); log(msg.message, true);
      for (const d of $("numbers").children) d.classList.add("stale");
      break;
  }
}
// The benchmark feeds recorded messages through the same path as the stream's.
window.liveFeed = handle;

function connect() {
  if (!token) {
    showFault("This page needs the token: open the URL that orvex live printed.", false);
    return;
  }
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
    "/ws?token=" + encodeURIComponent(token));
  ws.onmessage = (e) => handle(JSON.parse(e.data));
  ws.onclose = () => {
    $("st-conn").textContent = "server gone, retrying…";
    $("st-conn").className = "chip bad";
    setTimeout(connect, 1000);
  };
}
resizeAll();
connect();
})();
