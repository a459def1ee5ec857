// The viewer of `kts view`: reads the page's embedded data (#kts-data) and
// draws the chosen request's components with uPlot. Values arrive as base64
// of little-endian float64 or float32; a decimated request also carries the
// value indexes it kept. What is drawn is reduced again to the extremes of
// each pixel column of the visible range, so that long series stay fast
// while zooming keeps every point the page holds. The page may hold several
// files: "Compare with" overlays the same request of every chosen file and
// subcase, a colour per run.
(function () {
  "use strict";

  const palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                   "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"];
  const data = JSON.parse(document.getElementById("kts-data").textContent);
  const tree = document.getElementById("kts-tree");
  const compare = document.getElementById("kts-compare");
  const chartBox = document.getElementById("kts-chart");
  const note = document.getElementById("kts-note");
  let chart = null;
  const several = data.files.length > 1;
  let current = null;  // {f, s, d, r}: indexes of the request shown
  let full = null;     // the aligned table [x, y1, ...] of the whole request

  function decode(text, type) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    const view = new DataView(bytes.buffer);
    const width = type === "f4" ? 4 : 8;
    const out = new Array(bytes.length / width);
    for (let i = 0; i < out.length; ++i) {
      const v = width === 4 ? view.getFloat32(i * 4, true) : view.getFloat64(i * 8, true);
      out[i] = Number.isFinite(v) ? v : null;  // a gap in the curve
    }
    return out;
  }

  function subcaseOf(place) {
    return data.files[place.f].subcases[place.s];
  }

  function requestOf(place) {
    return subcaseOf(place).datatypes[place.d].requests[place.r];
  }

  // What the legend calls a run: its file where the page holds several, and
  // its subcase where that differs from the one shown.
  function runName(place) {
    const parts = [];
    if (several) parts.push(data.files[place.f].file);
    if (!several || subcaseOf(place).name !== subcaseOf(current).name) parts.push(subcaseOf(place).name);
    return parts.join(": ");
  }

  // The request as uPlot's aligned columns: x first, then one column per
  // drawn component, padded with gaps to the abscissa's length.
  function tableOf(request) {
    const series = request.series.map((c) => decode(c.data, c.type));
    let x;
    if (request.index !== undefined) {
      x = request.x >= 0 ? series[request.x] : decode(request.index, "f8");
    } else if (request.x >= 0) {
      x = series[request.x];
    } else {
      const n = Math.max(0, ...series.map((s) => s.length));
      x = Array.from({length: n}, (_, i) => i);
    }
    const names = [];
    const columns = [x];
    request.series.forEach((c, i) => {
      if (i === request.x || c.n === 0) return;
      const values = series[i].slice(0, x.length);
      while (values.length < x.length) values.push(null);
      names.push(c.name);
      columns.push(values);
    });
    const xName = request.x >= 0 ? request.series[request.x].name : "value index";
    return {columns, names, runs: names.map(() => 0), components: names.map((_, i) => i), xName};
  }

  // uPlot needs x ascending; a non-monotonic abscissa is drawn in value order.
  function ascending(x) {
    for (let i = 1; i < x.length; ++i) if (x[i] !== null && x[i - 1] !== null && x[i] < x[i - 1]) return false;
    return true;
  }

  // The columns between x = lo and x = hi, reduced to the first, last,
  // lowest and highest point of each of `width` runs.
  function reduce(columns, lo, hi, width) {
    const x = columns[0];
    let from = 0, to = x.length;
    if (lo !== undefined && ascending(x)) {
      while (from < to && (x[from] === null || x[from] < lo)) ++from;
      while (to > from && (x[to - 1] === null || x[to - 1] > hi)) --to;
      from = Math.max(0, from - 1);
      to = Math.min(x.length, to + 1);
    }
    const count = to - from;
    if (count <= 4 * width) return columns.map((c) => c.slice(from, to));
    const run = Math.ceil(count / width);
    const kept = [];
    for (let start = from; start < to; start += run) {
      const end = Math.min(to, start + run);
      kept.push(start, end - 1);
      for (let k = 1; k < columns.length; ++k) {
        const c = columns[k];
        let low = -1, high = -1;
        for (let i = start; i < end; ++i) {
          if (c[i] === null) continue;
          if (low < 0 || c[i] < c[low]) low = i;
          if (high < 0 || c[i] > c[high]) high = i;
        }
        if (low >= 0) kept.push(low, high);
      }
    }
    kept.sort((a, b) => a - b);
    const unique = kept.filter((v, i) => i === 0 || v !== kept[i - 1]);
    return columns.map((c) => unique.map((i) => c[i]));
  }

  function chartWidth() {
    return Math.max(320, chartBox.clientWidth || 800);
  }

  function redraw(lo, hi) {
    if (chart === null) return;
    chart.setData(reduce(full, lo, hi, chartWidth()), false);
  }

  // Dashes that tell the components of one run apart when runs share a colour.
  const dashes = [undefined, [6, 4], [2, 3], [10, 3, 2, 3], [1, 6]];

  // Alone, a request's components take the palette's colours; overlaid, each
  // run takes one colour and its components the dashes.
  function options(table, runNames) {
    const series = [{label: table.xName}];
    const overlaid = runNames.length > 1;
    table.names.forEach((name, i) => {
      const run = table.runs[i], component = table.components[i];
      const labelled = overlaid && (run > 0 || several);
      series.push({
        label: labelled ? name + " (" + runNames[run] + ")" : name,
        stroke: palette[(overlaid ? run : component) % palette.length],
        width: 1.5,
        dash: overlaid ? dashes[component % dashes.length] : undefined,
        spanGaps: false,
      });
    });
    return {
      width: chartWidth(),
      height: Math.max(300, window.innerHeight - 220),
      series,
      scales: {x: {time: false}},
      axes: [{label: table.xName}, {label: subcaseOf(current).datatypes[current.d].name}],
      cursor: {
        drag: {x: true, y: false},
        // Double-click zooms out to the whole request, not to the points drawn.
        bind: {dblclick: () => () => { zoomOut(); return null; }},
      },
      hooks: {
        setSelect: [(u) => {
          if (u.select.width < 2) return;
          const lo = u.posToVal(u.select.left, "x");
          const hi = u.posToVal(u.select.left + u.select.width, "x");
          u.setSelect({left: 0, top: 0, width: 0, height: 0}, false);
          redraw(lo, hi);
          u.setScale("x", {min: lo, max: hi});
        }],
      },
    };
  }

  function zoomOut() {
    if (chart === null) return;
    const x = full[0].filter((v) => v !== null);
    redraw();
    if (x.length) chart.setScale("x", {min: Math.min(...x), max: Math.max(...x)});
  }

  function showNote(request) {
    const parts = [];
    if (request.index !== undefined) {
      parts.push("This request is decimated in the page: it keeps the lowest and highest value " +
                 "of each of 4,096 columns, not every value.");
    }
    if (data.leftOut > 0) {
      parts.push(data.leftOut + (data.leftOut === 1 ? " request was" : " requests were") +
                 " left out of the page to keep it under its size limit (kts view --max-mb).");
    }
    note.textContent = parts.join(" ");
    note.hidden = parts.length === 0;
  }

  function draw() {
    const request = requestOf(current);
    let table = tableOf(request);
    const runNames = [runName(current)];
    const others = [...compare.selectedOptions].map((o) => o.value).filter((v) => v !== "");
    const tables = [table];
    for (const value of others) {
      const [f, s] = value.split(":").map(Number);
      const match = findRequest(f, s, current);
      if (match === null) continue;
      const theirs = tableOf(requestOf(match));
      theirs.runs = theirs.runs.map(() => runNames.length);
      runNames.push(runName(match));
      tables.push(theirs);
    }
    if (tables.length > 1) {
      table = {columns: uPlot.join(tables.map((t) => t.columns)),
               names: [].concat(...tables.map((t) => t.names)),
               runs: [].concat(...tables.map((t) => t.runs)),
               components: [].concat(...tables.map((t) => t.components)),
               xName: table.xName};
    }
    if (!ascending(table.columns[0])) {
      const order = table.columns[0].map((_, i) => i).sort((a, b) => table.columns[0][a] - table.columns[0][b]);
      table.columns = table.columns.map((c) => order.map((i) => c[i]));
    }
    full = table.columns;
    if (chart !== null) chart.destroy();
    chartBox.textContent = "";
    chart = new uPlot(options(table, runNames), reduce(full, undefined, undefined, chartWidth()), chartBox);
    const s = subcaseOf(current), d = s.datatypes[current.d];
    document.getElementById("kts-chart-title").textContent =
        (several ? data.files[current.f].file + " \u00b7 " : "") +
        s.name + " \u00b7 " + d.name + " \u00b7 " + request.name;
    showNote(request);
    document.body.dataset.ktsDrawn = String(table.names.length);
  }

  // The same datatype and request in subcase `s` of file `f`, or null.
  function findRequest(f, s, place) {
    const d = subcaseOf(place).datatypes[place.d];
    const r = d.requests[place.r];
    const subcase = data.files[f].subcases[s];
    const ds = subcase.datatypes.findIndex((t) => t.name === d.name);
    if (ds < 0) return null;
    const rs = subcase.datatypes[ds].requests.findIndex((q) => q.name === r.name && !q.leftOut);
    return rs < 0 ? null : {f, s, d: ds, r: rs};
  }

  // Every other run that holds the request shown, as "FILE:SUBCASE"; those
  // chosen stay chosen.
  function fillCompare() {
    const chosen = new Set([...compare.selectedOptions].map((o) => o.value));
    compare.length = 0;
    data.files.forEach((file, f) => {
      file.subcases.forEach((s, i) => {
        if ((f === current.f && i === current.s) || findRequest(f, i, current) === null) return;
        const option = document.createElement("option");
        option.value = f + ":" + i;
        option.textContent = several ? file.file + " \u00b7 " + s.name : s.name;
        option.selected = chosen.has(option.value);
        compare.appendChild(option);
      });
    });
    compare.size = Math.min(6, Math.max(2, compare.length));
    compare.disabled = compare.length === 0;
  }

  function select(place, item) {
    current = place;
    for (const el of tree.querySelectorAll(".kts-selected")) el.classList.remove("kts-selected");
    item.classList.add("kts-selected");
    fillCompare();
    draw();
  }

  function node(cls, text) {
    const li = document.createElement("li");
    li.className = cls;
    const span = document.createElement("span");
    span.textContent = text;
    li.appendChild(span);
    return li;
  }

  function buildTree() {
    const top = document.createElement("ul");
    let first = null;
    data.files.forEach((file, fi) => {
      // With several files, each is a branch of its own.
      let parent = top;
      if (several) {
        const fl = node("kts-file", file.file);
        parent = document.createElement("ul");
        fl.appendChild(parent);
        top.appendChild(fl);
      }
      first = buildSubcases(file, fi, parent, first);
    });
    tree.appendChild(top);
    return first;
  }

  function buildSubcases(file, fi, top, first) {
    file.subcases.forEach((s, si) => {
      const sl = node("kts-subcase", s.name);
      const dl = document.createElement("ul");
      s.datatypes.forEach((d, di) => {
        const dn = node("kts-datatype", d.name);
        const rl = document.createElement("ul");
        d.requests.forEach((r, ri) => {
          const rn = node("", r.name);
          const item = rn.firstChild;
          item.className = r.leftOut ? "kts-left-out" : "kts-request";
          if (r.leftOut) {
            item.title = "left out of the page (kts view --max-mb)";
          } else {
            const place = {f: fi, s: si, d: di, r: ri};
            item.addEventListener("click", () => select(place, item));
            if (first === null && r.series.some((c, i) => i !== r.x && c.n > 0)) first = [place, item];
          }
          rl.appendChild(rn);
        });
        dn.appendChild(rl);
        dl.appendChild(dn);
      });
      sl.appendChild(dl);
      top.appendChild(sl);
    });
    return first;
  }

  document.getElementById("kts-title").textContent = data.files.map((f) => f.file).join(", ");
  compare.addEventListener("change", () => { if (current !== null) draw(); });
  window.addEventListener("resize", () => {
    if (chart !== null) chart.setSize({width: chartWidth(), height: chart.height});
  });
  const first = buildTree();
  if (first !== null) {
    select(first[0], first[1]);
  } else {
    note.textContent = "The file holds no values to draw.";
    note.hidden = false;
  }
  document.body.dataset.ktsReady = "1";
})();
