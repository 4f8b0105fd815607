// The quarn viewer: one page that draws the project's specs, their clauses
// and the generated tests that prove them, from /api/specs and /api/search.
//
// Every text that comes from a spec or a test file is inserted as a text node
// (textContent), never as markup. The one exception is the `highlight` field
// of a search hit, which the server escapes before it adds its <mark> tags.

const LABELS = {
  Must: "MUST",
  MustNot: "MUST NOT",
  Should: "SHOULD",
  ShouldNot: "SHOULD NOT",
  May: "MAY",
  Wont: "WONT",
  Given: "GIVEN",
  Otherwise: "OTHERWISE",
  MustAlways: "MUST ALWAYS",
  MustBy: "MUST BY",
};
const CHIP_ORDER = ["Must", "MustNot", "MustAlways", "MustBy", "Should", "ShouldNot", "May", "Wont", "Given", "Otherwise"];
const SEARCH_DELAY_MS = 150;
const SEARCH_LIMIT = 30;

// ---------------------------------------------------------------- DOM helpers

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "dataset") Object.assign(node.dataset, value);
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

const SVG_NS = "http://www.w3.org/2000/svg";

// Icons drawn for this viewer on a 24-unit grid, stroked in the text colour.
const ICONS = {
  search: ["M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 1 1 0-13z", "M15.3 15.3L20 20"],
  file: ["M7 3h7l4 4v14H7z", "M14 3v4h4", "M9.5 12h6", "M9.5 15.5h6"],
  book: ["M4 5.5C6.5 4.5 9.5 4.5 12 6c2.5-1.5 5.5-1.5 8-.5V19c-2.5-1-5.5-1-8 .5c-2.5-1.5-5.5-1.5-8-.5z", "M12 6v13.5"],
  clock: ["M12 4a8 8 0 1 1 0 16a8 8 0 1 1 0-16z", "M12 8v4.5l3 2"],
  infinity: ["M8 9c-2 0-3.5 1.3-3.5 3S6 15 8 15c3.5 0 4.5-6 8-6c2 0 3.5 1.3 3.5 3S18 15 16 15c-3.5 0-4.5-6-8-6z"],
  flask: ["M9.5 3.5h5", "M10.5 3.5v5.2L5.6 17.6A2 2 0 0 0 7.4 20.5h9.2a2 2 0 0 0 1.8-2.9l-4.9-8.9V3.5", "M8 14.5h8"],
  chevron: ["M9 6l6 6l-6 6"],
  branch: ["M6 4v10", "M6 14c0 3 2 5 5 5h7", "M15 16l3 3l-3 3"],
  link: ["M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1", "M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"],
  close: ["M6 6l12 12", "M18 6L6 18"],
};

function icon(name, extraClass) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "icon" + (extraClass ? " " + extraClass : ""));
  for (const d of ICONS[name]) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// ---------------------------------------------------------- code highlighting

const KEYWORDS = {
  rust: "as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut pub ref return self Self static struct super trait true type unsafe use where while",
  python: "and as assert async await break class continue def del elif else except False finally for from global if import in is lambda None nonlocal not or pass raise return True try while with yield",
  typescript: "abstract any as async await boolean break case catch class const continue default delete do else enum export extends false finally for from function if implements import in instanceof interface let new null number of private protected public readonly return static string super switch this throw true try type typeof undefined var void while yield",
  go: "break case chan const continue default defer else fallthrough false for func go goto if import interface map nil package range return select struct switch true type var",
};
KEYWORDS.javascript = KEYWORDS.typescript;

// Every pattern reads a run of text once: a string, comment or attribute
// left open runs to the end of its line (or of the code), as a compiler
// reads it, and a number's suffix starts with a letter. A pattern that
// could fail only at the end would be tried again from every later quote
// or digit, and a long line would hold the page for minutes.
const GRAMMARS = {};
for (const language of Object.keys(KEYWORDS)) {
  const hashComment = language === "python";
  const parts = [
    hashComment ? String.raw`(?<comment>#[^\n]*)` : String.raw`(?<comment>\/\/[^\n]*|\/\*[\s\S]*?(?:\*\/|$))`,
    language === "python"
      ? String.raw`(?<string>"""[\s\S]*?"""|'''[\s\S]*?'''|[rbfRBF]?"(?:\\.|[^"\\\n])*"?|[rbfRBF]?'(?:\\.|[^'\\\n])*'?)`
      : language === "rust"
        ? String.raw`(?<string>b?"(?:\\.|[^"\\])*"?|'(?:\\.|[^'\\\n])'|r#*"[\s\S]*?"#*)`
        : String.raw`(?<string>"(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?|` + "`[^`]*`)",
    language === "rust" ? String.raw`(?<attr>#!?\[[^\]\n]*\]?)` : language === "python" ? String.raw`(?<attr>@[A-Za-z_][\w.]*)` : null,
    String.raw`(?<number>\b\d[\d_]*(?:\.\d[\d_]*)?(?:[eE][+-]?\d+)?(?:[a-z][a-z0-9]*)?\b)`,
    language === "rust" ? String.raw`(?<macro>\b[A-Za-z_]\w*!)` : null,
    String.raw`(?<word>\b[A-Za-z_]\w*\b)`,
  ].filter(Boolean);
  GRAMMARS[language] = { pattern: new RegExp(parts.join("|"), "g"), keywords: new Set(KEYWORDS[language].split(" ")) };
}

// The code as text nodes and coloured spans; code never becomes markup.
function highlightCode(code, language) {
  const fragment = document.createDocumentFragment();
  const grammar = GRAMMARS[language];
  if (!grammar) {
    fragment.append(document.createTextNode(code));
    return fragment;
  }
  const pattern = new RegExp(grammar.pattern.source, "g");
  let last = 0;
  for (const match of code.matchAll(pattern)) {
    const [text] = match;
    if (!text) continue;
    let kind = Object.keys(match.groups).find((k) => match.groups[k] !== undefined);
    if (kind === "word") {
      const rest = code.slice(match.index + text.length);
      if (grammar.keywords.has(text)) kind = "keyword";
      else if (/^\s*\(/.test(rest)) kind = "function";
      else if (/^[A-Z]/.test(text)) kind = "type";
      else kind = null;
    }
    if (!kind) continue;
    if (match.index > last) fragment.append(document.createTextNode(code.slice(last, match.index)));
    const span = document.createElement("span");
    span.className = "tok-" + kind;
    span.textContent = text;
    fragment.append(span);
    last = match.index + text.length;
  }
  if (last < code.length) fragment.append(document.createTextNode(code.slice(last)));
  return fragment;
}

// Focusable, so that a block wider than its box can be scrolled by keyboard.
function codeBlock(code, language, extraClass) {
  const codeEl = el("code", { class: language ? "language-" + language : null });
  codeEl.append(highlightCode(code, language));
  return el("pre", { class: "code" + (extraClass ? " " + extraClass : ""), tabindex: "0" }, codeEl);
}

// ---------------------------------------------------------------- state

const state = {
  data: null,
  failed: false,
  specIndex: 0,
  filter: null, // a keyword name, or null for every clause
  searchText: "",
  search: null, // { query, results, total, failed } once an answer arrived
  searchSeq: 0,
  openProofs: new Set(), // clause ids whose proof list is open
  specListOpen: false, // the spec list on a narrow screen
  pendingHit: null, // a hit chosen before the specs arrived
  early: null, // the first spec, drawn while the rest of the specs are on their way
};

const root = document.getElementById("app");
let mainEl;
let statusEl;
let contentEl;
let sidebarEl;
let chipsEl;
let searchInput;
let countsEl;

function clauseCount(sections) {
  let n = 0;
  for (const section of sections) {
    for (const clause of section.clauses) n += 1 + clause.otherwise.length;
    n += clauseCount(section.subsections);
  }
  return n;
}

function clauseMatchesFilter(clause) {
  if (!state.filter) return true;
  return clause.keyword === state.filter || clause.otherwise.some((f) => f.keyword === state.filter);
}

function sectionHasVisible(section) {
  return section.clauses.some(clauseMatchesFilter) || section.subsections.some(sectionHasVisible);
}

// ---------------------------------------------------------------- shell

function buildShell() {
  searchInput = el("input", {
    type: "search",
    class: "search-input",
    placeholder: "Search all clauses...",
    "aria-label": "Search all clauses",
    autocomplete: "off",
    spellcheck: "false",
  });
  let timer = 0;
  searchInput.addEventListener("input", () => {
    clearTimeout(timer);
    const text = searchInput.value;
    timer = setTimeout(() => startSearch(text), SEARCH_DELAY_MS);
  });
  searchInput.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      searchInput.value = "";
      clearTimeout(timer);
      startSearch("");
    }
  });

  countsEl = el("div", { class: "counts" });
  chipsEl = el("div", { class: "chips", role: "toolbar", "aria-label": "Filter by keyword" });
  sidebarEl = el("nav", { class: "sidebar", "aria-label": "Specs" });
  // The result count lives outside the content that is redrawn, so that
  // screen readers announce each new count.
  statusEl = el("p", { class: "search-summary", role: "status", "aria-live": "polite" });
  contentEl = el("div", { class: "content" });
  mainEl = el("main", { class: "main", id: "main", tabindex: "-1" }, statusEl, contentEl);
  const skip = el("a", {
    class: "skip-link",
    href: "#main",
    onclick: (e) => {
      e.preventDefault();
      mainEl.focus({ preventScroll: true });
      mainEl.scrollIntoView({ block: "start" });
    },
  }, "Skip to content");

  const header = el(
    "header",
    { class: "topbar" },
    el(
      "a",
      { class: "brand", href: "/", onclick: (e) => { e.preventDefault(); clearSearch(); navigate(specUrl(0)); } },
      el("img", { src: "/quarn-logo.svg", alt: "quarn", class: "logo", width: "97", height: "35" }),
      el("span", { class: "brand-sub" }, "viewer"),
    ),
    countsEl,
  );
  const filterBar = el(
    "div",
    { class: "filterbar", role: "search", "aria-label": "Search and filter clauses" },
    el("label", { class: "search" }, icon("search", "search-icon"), searchInput),
    chipsEl,
  );
  const chrome = el("div", { class: "chrome" }, header, filterBar);
  root.replaceChildren(skip, chrome, el("div", { class: "layout" }, sidebarEl, mainEl));
  // The bar's height changes as the chips wrap; the sidebar and the scroll
  // targets keep clear of it.
  const measure = () => document.documentElement.style.setProperty("--chrome-h", chrome.offsetHeight + "px");
  new ResizeObserver(measure).observe(chrome);
  measure();
}

function renderCounts() {
  const stats = state.data.stats;
  countsEl.replaceChildren(
    el("span", { class: "count", "data-count": "specs" }, icon("book"), el("strong", null, String(stats.total_specs)), stats.total_specs === 1 ? " spec" : " specs"),
    el("span", { class: "count", "data-count": "clauses" }, icon("file"), el("strong", null, String(stats.total_clauses)), stats.total_clauses === 1 ? " clause" : " clauses"),
  );
}

function renderChips() {
  const byKeyword = state.data.stats.by_keyword || {};
  const chips = [];
  for (const keyword of CHIP_ORDER) {
    const n = byKeyword[keyword] || 0;
    if (n <= 0) continue;
    const active = state.filter === keyword;
    chips.push(
      el(
        "button",
        {
          type: "button",
          class: `chip kw-${keyword}` + (active ? " active" : ""),
          "aria-pressed": active ? "true" : "false",
          dataset: { keyword },
          onclick: () => {
            state.filter = state.filter === keyword ? null : keyword;
            renderChips();
            renderMain();
          },
        },
        el("span", { class: "chip-label" }, LABELS[keyword]),
        el("span", { class: "chip-count" }, String(n)),
      ),
    );
  }
  chipsEl.replaceChildren(...chips);
}

// On a narrow screen the spec list folds away behind a button, so that it
// does not push the chosen spec off the screen.
function chooseFromSidebar(url, anchor) {
  state.specListOpen = false;
  clearSearch();
  navigate(url, anchor);
}

// The spec list is drawn once, when the specs arrive (a large project has
// thousands of links); choosing a spec or searching only moves the mark of
// the current one. One listener serves every link.
const sidebar = { built: false, items: [], current: null, toggle: null, currentName: null };

function buildSidebar() {
  sidebar.built = true;
  sidebar.items = state.data.specs.map((spec, index) =>
    el(
      "li",
      { class: "spec-item" },
      el(
        "a",
        { class: "spec-link", href: specUrl(index), dataset: { specIndex: String(index) } },
        el("span", { class: "spec-name" }, spec.name),
        el("span", { class: "badge", title: "clauses and fallbacks" }, String(clauseCount(spec.sections))),
      ),
      spec.sections.length
        ? el(
            "ul",
            { class: "section-links" },
            spec.sections.map((section, s) =>
              el(
                "li",
                null,
                el("a", { class: "section-link", href: specUrl(index), dataset: { specIndex: String(index), section: String(s) } },
                  icon("chevron"), section.title),
              ),
            ),
          )
        : null,
    ),
  );
  const list = el("ul", { class: "spec-list", id: "spec-list" }, sidebar.items);
  list.addEventListener("click", (e) => {
    const link = e.target.closest("a[data-spec-index]");
    if (!link || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    const index = Number(link.dataset.specIndex);
    const anchor = link.dataset.section === undefined ? undefined : sectionAnchor(index, [Number(link.dataset.section)]);
    chooseFromSidebar(specUrl(index), anchor);
  });
  sidebar.currentName = el("span", { class: "spec-list-current" });
  sidebar.toggle = el(
    "button",
    {
      type: "button",
      class: "spec-list-toggle",
      "aria-controls": "spec-list",
      onclick: () => {
        state.specListOpen = !state.specListOpen;
        renderSidebar();
      },
    },
    icon("chevron"),
    el("span", null, "Specs"),
    sidebar.currentName,
    el("span", { class: "badge" }, String(state.data.specs.length)),
  );
  sidebarEl.replaceChildren(el("div", { class: "sidebar-title" }, "Specs"), sidebar.toggle, list);
}

function renderSidebar() {
  if (!state.data) {
    sidebarEl.replaceChildren();
    return;
  }
  if (!sidebar.built) buildSidebar();
  const current = searchActive() ? null : sidebar.items[state.specIndex] || null;
  if (current !== sidebar.current) {
    if (sidebar.current) sidebar.current.classList.remove("current");
    if (current) current.classList.add("current");
    sidebar.current = current;
  }
  const spec = state.data.specs[state.specIndex];
  sidebar.currentName.textContent = spec && !searchActive() ? spec.name : "";
  sidebar.currentName.hidden = !spec || searchActive();
  sidebar.toggle.setAttribute("aria-expanded", state.specListOpen ? "true" : "false");
  sidebarEl.classList.toggle("open", state.specListOpen);
}

// ---------------------------------------------------------------- spec view

function sectionAnchor(specIndex, path) {
  return `section-${specIndex}-${path.join("-")}`;
}

function clauseAnchor(id) {
  return "clause-" + id;
}

function temporalBadge(temporal) {
  if (!temporal) return null;
  if (temporal.kind === "invariant") {
    return el("span", { class: "temporal", title: "holds at all times" }, icon("infinity"), "INVARIANT");
  }
  return el("span", { class: "temporal", title: "deadline" }, icon("clock"), temporal.duration);
}

function keywordBadge(keyword) {
  return el("span", { class: `kw kw-${keyword}` }, LABELS[keyword] || keyword);
}

function proofList(proofs) {
  return el(
    "div",
    { class: "proofs" },
    el("div", { class: "proof-file" }, icon("file"), el("span", null, proofs.file || "")),
    proofs.tests.map((test) =>
      el(
        "div",
        { class: "proof" },
        el("div", { class: "proof-head" }, icon("flask"), el("span", { class: "proof-name" }, test.name),
          el("span", { class: "proof-lang" }, test.language)),
        test.summary && test.summary !== test.name ? el("div", { class: "proof-summary" }, test.summary) : null,
        codeBlock(test.code, test.language),
      ),
    ),
  );
}

function clauseItem(clause, isFallback) {
  const tests = clause.proofs ? clause.proofs.tests : [];
  const item = el("li", { class: "clause" + (isFallback ? " fallback" : ""), id: clauseAnchor(clause.id), dataset: { keyword: clause.keyword } });
  const head = el("div", { class: "clause-head" }, keywordBadge(clause.keyword));
  const body = el("div", { class: "clause-body" }, el("span", { class: "clause-text" }, clause.text));
  const first = tests[0];
  if (first && first.summary && first.summary !== clause.text) {
    body.append(el("span", { class: "clause-summary", title: "summary of the first test" }, first.summary));
  }
  head.append(body);
  const meta = el("div", { class: "clause-meta" }, temporalBadge(clause.temporal));
  let proofsEl = null;
  if (tests.length) {
    const open = state.openProofs.has(clause.id);
    const button = el(
      "button",
      { type: "button", class: "proof-toggle", "aria-expanded": open ? "true" : "false" },
      icon("flask"),
      plural(tests.length, "test", "tests"),
    );
    // The tests and their highlighted code are drawn when first opened: a
    // spec's proofs can be far more text than its clauses.
    proofsEl = open ? proofList(clause.proofs) : el("div", { class: "proofs", hidden: true });
    let drawn = open;
    button.addEventListener("click", () => {
      const nowOpen = proofsEl.hidden;
      if (nowOpen && !drawn) {
        const list = proofList(clause.proofs);
        proofsEl.replaceWith(list);
        proofsEl = list;
        drawn = true;
      }
      proofsEl.hidden = !nowOpen;
      button.setAttribute("aria-expanded", nowOpen ? "true" : "false");
      if (nowOpen) state.openProofs.add(clause.id);
      else state.openProofs.delete(clause.id);
    });
    meta.append(button);
  }
  meta.append(el("a", { class: "clause-link", href: "#" + encodeURIComponent(clause.id), title: clause.id, "aria-label": "Link to this clause" }, icon("link")));
  head.append(meta);
  item.append(head);
  item.append(el("div", { class: "clause-id" }, clause.id));
  if (clause.condition) {
    item.append(el("div", { class: "condition" }, el("span", { class: "condition-label" }, "GIVEN: "), clause.condition));
  }
  for (const hint of clause.hints) item.append(codeBlock(hint, null, "hint"));
  if (proofsEl) item.append(proofsEl);
  if (clause.otherwise.length) {
    item.append(
      el(
        "ul",
        { class: "otherwise" },
        clause.otherwise.map((fallback) => clauseItem(fallback, true)),
      ),
    );
  }
  return item;
}

function sectionBlock(section, specIndex, path) {
  if (!sectionHasVisible(section) && state.filter) return null;
  const level = Math.min(Math.max(section.depth || 2, 2), 6);
  const block = el("section", { class: `section depth-${level}`, id: sectionAnchor(specIndex, path) });
  block.append(el(`h${level}`, { class: "section-title" }, section.title));
  if (section.prose) block.append(el("p", { class: "prose" }, section.prose));
  const clauses = section.clauses.filter(clauseMatchesFilter);
  if (clauses.length) block.append(el("ul", { class: "clauses" }, clauses.map((c) => clauseItem(c, false))));
  section.subsections.forEach((sub, i) => {
    const child = sectionBlock(sub, specIndex, [...path, i]);
    if (child) block.append(child);
  });
  return block;
}

function metadataList(metadata) {
  const rows = [];
  const row = (label, value) => rows.push(el("div", { class: "meta-row" }, el("dt", null, label), el("dd", null, value)));
  if (metadata.context) row("Context", metadata.context);
  if (metadata.sources.length) row("Sources", metadata.sources.join(", "));
  if (metadata.schemas.length) row("Schemas", metadata.schemas.join(", "));
  if (metadata.requires.length) {
    row("Requires", metadata.requires.map((r, i) => [i ? ", " : "", el("span", { class: "requires" }, r.label || r.path)]));
  }
  return rows.length ? el("dl", { class: "metadata" }, rows) : null;
}

function renderSpec(spec, specIndex) {
  if (!spec) {
    return el("div", { class: "empty" }, "This project has no specs yet.");
  }
  const sections = spec.sections.map((s, i) => sectionBlock(s, specIndex, [i])).filter(Boolean);
  return el(
    "article",
    { class: "spec" },
    el("h1", { class: "spec-title" }, spec.name),
    el("div", { class: "source-path" }, icon("file"), el("span", null, spec.source_path)),
    metadataList(spec.metadata),
    sections.length ? sections : el("div", { class: "empty" }, state.filter ? "No clauses with this keyword in this spec." : "This spec has no sections."),
  );
}

// ---------------------------------------------------------------- search

function searchActive() {
  return state.searchText.trim() !== "" && state.search !== null;
}

// Brings the main area's top into view when the content above it (the
// header and, on a narrow screen, the spec list) has pushed it off screen.
function revealMain() {
  const top = mainEl.getBoundingClientRect().top;
  if (top < 0 || top > window.innerHeight / 2) mainEl.scrollIntoView({ block: "start" });
}

function startSearch(text) {
  state.searchText = text;
  const seq = ++state.searchSeq;
  if (text.trim() === "") {
    state.search = null;
    if (location.pathname === "/search") history.replaceState(null, "", specUrl(state.specIndex));
    renderSidebar();
    renderMain();
    return;
  }
  const url = `/api/search?q=${encodeURIComponent(text)}&limit=${SEARCH_LIMIT}`;
  fetch(url)
    .then((response) => (response.ok ? response.json() : Promise.reject(new Error(String(response.status)))))
    .then((answer) => {
      const results = Array.isArray(answer.results) ? answer.results : [];
      const total = Number.isInteger(answer.total) ? Math.max(answer.total, results.length) : results.length;
      return { query: text, results, total, failed: false };
    })
    .catch(() => ({ query: text, results: [], total: 0, failed: true }))
    .then((search) => {
      if (seq !== state.searchSeq) return; // a newer search has started
      state.search = search;
      history.replaceState(null, "", "/search?q=" + encodeURIComponent(text));
      renderSidebar();
      renderMain();
      revealMain();
    });
}

function clearSearch() {
  state.searchSeq++;
  state.searchText = "";
  state.search = null;
  if (searchInput) searchInput.value = "";
}

function tooShort(query) {
  return [...query.trim()].length < 2;
}

function afterFirst(path) {
  const at = path.indexOf(" > ");
  return at < 0 ? "" : path.slice(at + 3);
}

// The line above the hits: their number (and the server's total when that is
// larger), or why there are none. A keyword filter only sees the hits that
// were fetched, which the line says.
function renderStatus() {
  const search = searchActive() ? state.search : null;
  statusEl.dataset.state = !search ? "" : search.failed ? "failed" : search.results.length ? "hits" : "none";
  if (!search) {
    statusEl.replaceChildren();
    return;
  }
  if (search.failed) {
    statusEl.replaceChildren("Search failed — is quarn view still running?");
    return;
  }
  const n = search.results.length;
  if (!n) {
    // Words of one character are not indexed: typing the first letter of a
    // word is not a search that found nothing.
    statusEl.dataset.state = tooShort(search.query) ? "hint" : "none";
    statusEl.replaceChildren(tooShort(search.query) ? "Type at least two characters to search." : "No clauses match your search.");
    return;
  }
  const count = search.total > n ? `${n} of ${search.total} results` : plural(n, "result", "results");
  const parts = [el("span", { class: "summary-text" }, `${count} for “${search.query}”`)];
  if (state.filter) {
    const matching = search.results.filter((hit) => hit.keyword === state.filter).length;
    let note = `${LABELS[state.filter]} filter: ${matching} of the ${n} results shown match.`;
    if (search.total > n) note += ` It applies only to the results shown, not to the other ${search.total - n}.`;
    parts.push(el("span", { class: "filter-note" }, note));
  }
  statusEl.replaceChildren(...parts);
}

function renderSearch() {
  const hits = state.search.results.filter((hit) => !state.filter || hit.keyword === state.filter);
  return el(
    "div",
    { class: "search-results" },
    el("h1", { class: "visually-hidden" }, "Search results"),
    el(
      "ul",
      { class: "hits", "aria-label": "Search results" },
      hits.map((hit) => {
        const text = el("div", { class: "hit-text" });
        text.innerHTML = hit.highlight; // escaped by the server, marks only
        const where = afterFirst(hit.section_path);
        return el(
          "li",
          { class: "hit", dataset: { clauseId: hit.clause_id } },
          el(
            "a",
            {
              class: "hit-link",
              href: "#",
              onclick: (e) => { e.preventDefault(); openHit(hit); },
            },
            el("div", { class: "clause-head" }, keywordBadge(hit.keyword), text, el("div", { class: "clause-meta" }, temporalBadge(hit.temporal))),
            hit.condition ? el("div", { class: "condition" }, el("span", { class: "condition-label" }, "GIVEN: "), hit.condition) : null,
            el("div", { class: "hit-where" }, el("span", { class: "hit-spec" }, hit.spec_name), where ? [icon("chevron"), el("span", { class: "hit-section" }, where)] : null),
          ),
        );
      }),
    ),
  );
}

function findClause(sections, id) {
  for (const section of sections) {
    for (const clause of section.clauses) {
      if (clause.id === id || clause.otherwise.some((f) => f.id === id)) return true;
    }
    if (findClause(section.subsections, id)) return true;
  }
  return false;
}

function openHit(hit) {
  if (!state.data) {
    // Opened once the specs are there.
    state.pendingHit = hit;
    clearSearch();
    renderSidebar();
    renderMain();
    return;
  }
  let index = state.data.specs.findIndex((s) => s.name === hit.spec_name && findClause(s.sections, hit.clause_id));
  if (index < 0) index = Math.max(0, state.data.specs.findIndex((s) => s.name === hit.spec_name));
  clearSearch();
  navigate(specUrl(index) + "#" + encodeURIComponent(hit.clause_id));
}

// ---------------------------------------------------------------- routing

function specUrl(index) {
  const spec = state.data && state.data.specs[index];
  return spec ? "/spec/" + encodeURIComponent(spec.source_path) : "/";
}

function navigate(url, anchor) {
  history.pushState(null, "", url);
  route(anchor);
}

function route(anchor) {
  if (!state.data) {
    renderMain();
    return;
  }
  const path = location.pathname;
  if (path === "/search") {
    const q = new URLSearchParams(location.search).get("q") || "";
    if (q.trim() !== "" && q !== state.searchText) {
      searchInput.value = q;
      startSearch(q);
    }
  } else {
    state.specIndex = 0;
    if (path.startsWith("/spec/")) {
      let wanted = path.slice("/spec/".length);
      try {
        wanted = decodeURIComponent(wanted);
      } catch {
        // not a path this page wrote; show the first spec
      }
      const found = state.data.specs.findIndex((s) => s.source_path === wanted);
      if (found >= 0) state.specIndex = found;
    }
  }
  renderSidebar();
  renderMain();
  let target = anchor ? document.getElementById(anchor) : null;
  if (!target && location.hash.length > 1) {
    let id = location.hash.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // keep the raw fragment
    }
    target = document.getElementById(clauseAnchor(id)) || document.getElementById(id);
  }
  if (target) {
    target.classList.add("targeted");
    // Keyboard and screen-reader users land where the page went.
    target.setAttribute("tabindex", "-1");
    target.focus({ preventScroll: true });
    target.scrollIntoView({ block: "start" });
  } else {
    window.scrollTo(0, 0);
    revealMain();
  }
}

function renderMain() {
  renderStatus();
  if (searchActive()) {
    contentEl.replaceChildren(renderSearch());
  } else if (!state.data && state.early && !state.failed) {
    contentEl.replaceChildren(renderSpec(state.early, 0));
  } else if (!state.data) {
    contentEl.replaceChildren(el("div", { class: "loading" }, state.failed ? "Failed to load specs." : "Loading specs..."));
  } else {
    contentEl.replaceChildren(renderSpec(state.data.specs[state.specIndex], state.specIndex));
  }
}

// The spec the address asks for: its source path, "" for the first spec, or
// null for none (a search).
function wantedSpecPath() {
  const path = location.pathname;
  if (path === "/search") return null;
  if (!path.startsWith("/spec/")) return "";
  try {
    return decodeURIComponent(path.slice("/spec/".length));
  } catch {
    return "";
  }
}

// A large project's document is tens of megabytes, and reading and parsing
// it whole takes seconds. The first spec is drawn as soon as its own bytes
// are in: the document is compact JSON with its keys in byte order, so it
// starts with '{"specs":[' and its specs are joined by '},{"metadata":{',
// which no string and no deeper object holds. Anything else, and the whole
// document decides alone.
const DOCUMENT_HEAD = '{"specs":[';
const EARLY_LIMIT = 8 << 20;

async function drawFirstSpecEarly(response) {
  const wanted = wantedSpecPath();
  const reader = response.body.getReader();
  try {
    if (wanted === null) return;
    const decoder = new TextDecoder();
    let text = "";
    let from = DOCUMENT_HEAD.length; // where a boundary may start that was not looked at
    while (text.length < EARLY_LIMIT) {
      const { done, value } = await reader.read();
      if (done || state.data) return;
      text += decoder.decode(value, { stream: true });
      if (!text.startsWith(DOCUMENT_HEAD.slice(0, text.length))) return;
      let end = text.indexOf('},{"metadata":{', from);
      if (end < 0) end = text.indexOf('}],"stats":{', from);
      if (end < 0) {
        from = Math.max(from, text.length - 16);
        continue;
      }
      const spec = JSON.parse(text.slice(DOCUMENT_HEAD.length, end + 1));
      if (wanted !== "" && spec.source_path !== wanted) return;
      if (state.data || state.failed || state.pendingHit) return;
      state.early = spec;
      renderMain();
      return;
    }
  } catch {
    // the whole document decides
  } finally {
    reader.cancel().catch(() => {});
  }
}

// ---------------------------------------------------------------- start

buildShell();
renderMain();
window.addEventListener("popstate", () => route());
window.addEventListener("hashchange", () => route());
fetch("/api/specs")
  .then((response) => {
    if (!response.ok) return Promise.reject(new Error(String(response.status)));
    drawFirstSpecEarly(response.clone());
    return response.json();
  })
  .then((data) => {
    // The first spec drawn early stays where the reader has scrolled it.
    const early = state.early && !searchActive() ? window.scrollY : null;
    state.early = null;
    state.data = data;
    renderCounts();
    renderChips();
    route();
    if (early !== null && state.specIndex === 0 && location.hash.length <= 1) window.scrollTo(0, early);
    if (state.pendingHit) {
      const hit = state.pendingHit;
      state.pendingHit = null;
      openHit(hit);
    }
  })
  .catch(() => {
    state.failed = true;
    renderMain();
  });
