// The viewer page in the system's headless Chromium, against `quarn view` on
// a fixture project.
//
//   node viewer.test.mjs <quarn binary> <project dir> <screenshot dir>
//
// Every request that leaves 127.0.0.1 is aborted, so the page is also checked
// with its web-font host unreachable.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [quarn, project, shots] = process.argv.slice(2).map((p) => resolve(p));
if (process.argv.length < 5) {
  console.error("usage: node viewer.test.mjs <quarn binary> <project dir> <screenshot dir>");
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

const CHROMIUM = process.env.QUARN_CHROMIUM || "/usr/bin/chromium";
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1440, height: 900 };

let server;
let base;
let browser;
let specs;
let large; // a viewer on a generated project with many specs and hits
let largeDir;

// Many specs (a long spec list on a phone), more hits for "order" than a
// search fetches, every keyword, and python section files whose tests have
// long names and lines.
const KEYWORDS = ["MUST", "MUST NOT", "SHOULD", "MAY", "SHOULD NOT", "WONT"];
function writeLargeProject(root) {
  writeFileSync(join(root, "quarn.toml"), '[project]\nname = "large"\n\n[generator]\n\n[runner.python]\ntest_dir = "tests"\n');
  mkdirSync(join(root, "quarn"));
  for (let s = 0; s < 24; s++) {
    const slug = `area${String(s).padStart(2, "0")}`;
    let spec = `# Area${String(s).padStart(2, "0")}\n\n## Orders\n\n`;
    let tests = "from app import orders\n";
    for (let c = 0; c < 6; c++) {
      const keyword = KEYWORDS[(s + c) % KEYWORDS.length];
      const text = `keep order ${s}-${c} in the ledger with its reference`;
      spec += `- **${keyword}** ${text}\n`;
      if (c === 0 && !["MAY", "WONT"].includes(keyword)) spec += "  - **OTHERWISE** report the order as lost to the operator on duty\n";
      const name = `test_${slug}__orders__${keyword.toLowerCase().replace(" ", "_")}_${text.replaceAll(/[^a-z0-9]+/g, "_")}`;
      tests += `\n\ndef ${name}():\n    """Order ${s}-${c} stays in the ledger."""\n` +
        `    assert orders.ledger_lookup(reference="${"R".repeat(40)}-${s}-${c}", include_archived_entries=True, strict=True) is not None  # ${"x".repeat(60)}\n`;
    }
    mkdirSync(join(root, "tests", slug), { recursive: true });
    writeFileSync(join(root, "tests", slug, "orders_test.py"), tests);
    writeFileSync(join(root, "quarn", `${slug}.quarn.md`), spec);
  }
}

function startViewer(dir = project) {
  return new Promise((resolve, reject) => {
    const child = spawn(quarn, ["--config", "quarn.toml", "view", "--no-open", "--port", "0"], {
      cwd: dir,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let err = "";
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => {
      err += d;
      const m = err.match(/Serving quarn viewer at (http:\/\/\S+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], stderr: () => err, stdout: () => out });
      }
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`quarn view ended with ${code}: ${err}`)));
    const timer = setTimeout(() => reject(new Error("quarn view did not start: " + err)), 20000);
  });
}

// With `holdSpecs`, /api/specs waits until the returned `releaseSpecs` is called.
async function newPage({ viewport = { width: 1280, height: 900 }, failSpecs = false, holdSpecs = false } = {}) {
  const context = await browser.newContext({ viewport });
  let releaseSpecs = () => {};
  const held = holdSpecs ? new Promise((r) => (releaseSpecs = r)) : null;
  const page = await context.newPage();
  const external = [];
  const searches = [];
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.hostname !== "127.0.0.1") {
      external.push(url.href);
      return route.abort("internetdisconnected");
    }
    if (url.pathname === "/api/search") searches.push(url.search);
    if (url.pathname === "/api/specs" && held) await held;
    if (url.pathname === "/api/specs" && failSpecs) return route.abort("connectionrefused");
    return route.continue();
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => {
    errors.push("dialog: " + d.message());
    d.dismiss();
  });
  return { page, context, external, searches, errors, releaseSpecs };
}

function allClauses(sections, out = []) {
  for (const s of sections) {
    for (const c of s.clauses) out.push(c);
    allClauses(s.subsections, out);
  }
  return out;
}

async function xssMarkers(page) {
  return page.evaluate(() => ({
    flag: window.__xss,
    scripts: document.querySelectorAll("#app script").length,
    handlers: [...document.querySelectorAll("#app *")].filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).length,
    injected: document.querySelectorAll("#app img[src='x'], #app b, #app i").length,
  }));
}

// Serious and critical axe-core findings on the page as it stands.
async function seriousViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.addScriptTag({ content: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ") + " " + (n.failureSummary || "").split("\n").slice(1, 2).join("")).join(" | ")}`);
}

// Nothing wider than the screen: the page itself never scrolls sideways.
async function sideScroll(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll("#app *")]
      .filter((e) => e.getBoundingClientRect().right > width + 1 && !e.parentElement.closest("pre.code"))
      .map((e) => `${e.tagName}.${e.className} in .${e.parentElement.className}`);
    return { scroll: document.documentElement.scrollWidth - width, wide: wide.slice(0, 5) };
  });
}

async function inView(locator) {
  return locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight - 40;
  });
}

before(async () => {
  server = await startViewer();
  base = server.url;
  specs = await (await fetch(base + "/api/specs")).json();
  largeDir = mkdtempSync(join(tmpdir(), "quarn-viewer-large-"));
  writeLargeProject(largeDir);
  large = await startViewer(largeDir);
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.child.kill("SIGTERM");
  if (large) large.child.kill("SIGTERM");
  if (largeDir) rmSync(largeDir, { recursive: true, force: true });
});

describe("quarn view in a browser", () => {
  it("prints its start-up lines on standard error only", () => {
    const lines = server.stderr().split("\n");
    assert.match(lines[0], /^Proof index built: \d+ proofs across \d+ clauses$/);
    assert.equal(lines[1], `Search index built: ${specs.stats.total_clauses} clauses indexed`);
    assert.match(lines[2], /^Serving quarn viewer at http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(server.stdout(), "");
  });

  it("shows the loading text, then the header, chips, sidebar and first spec", async () => {
    const { page, context, external, errors, releaseSpecs } = await newPage({ holdSpecs: true });
    await page.goto(base + "/", { waitUntil: "domcontentloaded" });
    await page.getByText("Loading specs...").waitFor();
    releaseSpecs();
    await page.locator(".spec-title").waitFor();
    assert.equal(await page.title(), "quarn viewer");
    assert.equal(await page.evaluate(() => document.documentElement.className), "dark");
    // Logo and icons load from the program itself.
    assert.ok(await page.evaluate(() => document.querySelector("img.logo").naturalWidth > 0));
    assert.equal(await page.locator("img.logo").getAttribute("src"), "/quarn-logo.svg");
    for (const icon of ["/favicon-16x16.png", "/favicon-32x32.png", "/favicon-48x48.png", "/apple-touch-icon.png"]) {
      const r = await page.request.get(base + icon);
      assert.equal(r.status(), 200);
      assert.equal(r.headers()["content-type"], "image/png");
    }
    // Counts from the statistics.
    const counts = await page.locator(".counts").innerText();
    assert.match(counts, new RegExp(`${specs.stats.total_specs}\\s+specs`));
    assert.match(counts, new RegExp(`${specs.stats.total_clauses}\\s+clauses`));
    // One chip per keyword that occurs, in the fixed order.
    const order = ["Must", "MustNot", "MustAlways", "MustBy", "Should", "ShouldNot", "May", "Wont", "Given", "Otherwise"];
    const expected = order.filter((k) => (specs.stats.by_keyword[k] || 0) > 0);
    const chips = await page.locator(".chip").evaluateAll((els) => els.map((e) => e.dataset.keyword));
    assert.deepEqual(chips, expected);
    // Search box.
    assert.equal(await page.locator("input.search-input").getAttribute("placeholder"), "Search all clauses...");
    // Sidebar: every spec with its clause count and top-level sections.
    const names = await page.locator(".spec-name").allInnerTexts();
    assert.deepEqual(names, specs.specs.map((s) => s.name));
    const badges = await page.locator(".spec-link .badge").allInnerTexts();
    assert.deepEqual(badges.map(Number), specs.specs.map((s) => allClauses(s.sections).reduce((n, c) => n + 1 + c.otherwise.length, 0)));
    const sectionTitles = await page.locator(".spec-item").first().locator(".section-link").allInnerTexts();
    assert.deepEqual(sectionTitles.map((t) => t.trim()), specs.specs[0].sections.map((s) => s.title));
    // The first spec with its metadata.
    const first = specs.specs[0];
    assert.equal(await page.locator(".spec-title").innerText(), first.name);
    assert.equal(await page.locator(".source-path").innerText(), first.source_path);
    const meta = await page.locator(".metadata").innerText();
    assert.ok(meta.includes(first.metadata.context), meta);
    assert.ok(meta.includes(first.metadata.sources.join(", ")));
    assert.ok(meta.includes(first.metadata.schemas.join(", ")));
    assert.ok(meta.includes("Billing"));
    // Clause parts: labels, temporal, condition, hints, fallbacks.
    const mustBy = page.locator(".clause", { hasText: "answer a login" }).first();
    assert.equal(await mustBy.locator(".kw").first().innerText(), "MUST BY");
    assert.equal(await mustBy.locator(".temporal").first().innerText(), "1.5s");
    assert.equal(await mustBy.locator(".fallback .kw").innerText(), "OTHERWISE");
    assert.equal(await mustBy.locator(".fallback .clause-text").innerText(), "show a retry hint");
    const invariant = page.locator(".clause", { hasText: "keep tokens secret" });
    assert.equal(await invariant.locator(".temporal").innerText(), "INVARIANT");
    assert.equal(await invariant.locator(".kw").innerText(), "MUST ALWAYS");
    const given = page.locator(".clause", { hasText: "refuse every login" }).first();
    assert.equal(await given.locator(".condition").innerText(), "GIVEN: a locked account");
    assert.equal(await page.locator(".clause", { hasText: "rotate tokens daily" }).locator("pre.hint").innerText(), 'rotate(every="24h")\n');
    assert.equal(await page.locator(".clause", { hasText: "reveal whether" }).locator(".kw").innerText(), "MUST NOT");
    // Nothing was fetched from elsewhere but the fonts, and those failed.
    assert.ok(external.every((u) => u.includes("fonts.")), external.join(" "));
    assert.deepEqual(errors, []);
    await page.screenshot({ path: join(shots, "spec.png"), fullPage: true });
    await context.close();
  });

  it("renders markup and script in specs and tests as text", async () => {
    const { page, context, errors } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    const markupSpec = page.locator(".section", { hasText: "Markup" }).first();
    await markupSpec.scrollIntoViewIfNeeded();
    assert.ok((await page.locator(".metadata").innerText()).includes("<b>demo</b>"));
    assert.ok((await page.locator(".section-title", { hasText: "Markup" }).innerText()).includes("Markup tags"));
    assert.ok((await markupSpec.locator(".prose").innerText()).includes('<img src=x onerror="window.__xss=3">'));
    assert.ok((await page.locator(".clause-text", { hasText: "<script>" }).innerText()).includes("<script>window.__xss=1</script>"));
    assert.ok((await page.locator(".condition", { hasText: "<img" }).innerText()).includes('onerror="window.__xss=2"'));
    assert.ok((await page.locator("pre.hint", { hasText: "__xss=4" }).innerText()).includes("<script>window.__xss=4</script>"));
    // Open every proof list, code included.
    for (const button of await page.locator(".proof-toggle").all()) await button.click();
    const codes = (await page.locator(".proofs pre.code").allInnerTexts()).join("\n");
    assert.ok(codes.includes("</code></pre><script>window.__xss=7</script>"), codes);
    assert.ok(codes.includes('app::render("<script>window.__xss=5</script>")'), codes);
    const summaries = (await page.locator(".clause-summary, .proof-summary").allInnerTexts()).join("\n");
    assert.ok(summaries.includes('Prints <img src=x onerror="window.__xss=6"> literally'), summaries);
    // And search hits, whose highlight is the one HTML the page inserts.
    await page.locator("input.search-input").fill("xss script");
    await page.locator(".hit").first().waitFor();
    assert.ok((await page.locator(".hit-text").first().innerText()).includes("<script>window.__xss=1</script>"));
    assert.ok((await page.locator(".hit .condition").allInnerTexts()).join().includes("<img"));
    await page.waitForTimeout(300);
    assert.deepEqual(await xssMarkers(page), { flag: undefined, scripts: 0, handlers: 0, injected: 0 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("filters clauses by keyword chip", async () => {
    const { page, context } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    const visibleKeywords = () =>
      page.locator(".clauses > .clause").evaluateAll((els) => els.map((e) => e.dataset.keyword));
    const before = await visibleKeywords();
    assert.ok(new Set(before).size > 2);
    await page.locator(".chip[data-keyword='MustNot']").click();
    assert.equal(await page.locator(".chip.active").count(), 1);
    assert.deepEqual(await visibleKeywords(), ["MustNot"]);
    await page.screenshot({ path: join(shots, "filter.png") });
    // Another chip replaces the filter; the same chip again lifts it.
    await page.locator(".chip[data-keyword='Must']").click();
    const musts = await visibleKeywords();
    assert.ok(musts.length >= 2 && musts.every((k) => k === "Must"), musts.join());
    await page.locator(".chip[data-keyword='Must']").click();
    assert.deepEqual(await visibleKeywords(), before);
    await context.close();
  });

  it("searches after typing stops and shows the hits", async () => {
    const { page, context, searches } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    const box = page.locator("input.search-input");
    // Five edits in one go (typing speed would depend on the machine's load):
    // one request, for the last text, once the box has been still for 150 ms.
    await box.evaluate((input) => {
      for (const text of ["t", "to", "tok", "toke", "token"]) {
        input.value = text;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await page.locator(".search-summary").waitFor();
    assert.equal(searches.length, 1, searches.join(" "));
    assert.equal(searches[0], "?q=token&limit=30");
    const hits = page.locator(".hit");
    const n = await hits.count();
    assert.ok(n >= 2);
    assert.equal(await page.locator(".search-summary").innerText(), `${n} results for “token”`);
    assert.ok((await page.locator(".hit-text mark").first().innerText()).toLowerCase().includes("token"));
    // The section path without the spec's name; the spec name beside it.
    const where = await hits.first().locator(".hit-where").innerText();
    assert.ok(where.includes("Auth") && where.includes("Login > Tokens"), where);
    await page.screenshot({ path: join(shots, "search.png") });
    // Nothing matches.
    await box.fill("zzzqqq");
    await page.getByText("No clauses match your search.").waitFor();
    // A blank box clears the results without asking the server.
    const asked = searches.length;
    await box.fill("   ");
    await page.locator(".spec-title").waitFor();
    await page.waitForTimeout(400);
    assert.equal(searches.length, asked);
    // Choosing a hit opens its clause.
    await box.fill("cheques");
    await page.locator(".hit").first().click();
    await page.locator(".spec-title", { hasText: "Billing" }).waitFor();
    assert.ok(await page.locator(".clause.targeted", { hasText: "accept cheques" }).isVisible());
    // The keyboard goes on from the clause that was chosen.
    assert.equal(await page.evaluate(() => document.activeElement.querySelector(".clause-text")?.textContent), "accept cheques");
    await context.close();
  });

  it("asks for a second character instead of saying a one-character search found nothing", async () => {
    const { page, context, errors } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    const box = page.locator("input.search-input");
    const summary = page.locator(".search-summary");
    const cases = [
      ["t", "Type at least two characters to search."],
      [" k ", "Type at least two characters to search."],
      ["é", "Type at least two characters to search."],
      ["zq", "No clauses match your search."],
      ["to", null], // a word beginning: hits or none, but never the hint
    ];
    for (const [text, said] of cases) {
      await box.fill(text);
      await page.waitForFunction((q) => document.querySelector(".search-summary").dataset.state !== "" &&
        new URLSearchParams(location.search).get("q") === q, text);
      const shown = await summary.innerText();
      if (said) assert.equal(shown, said, text);
      else assert.notEqual(shown, "Type at least two characters to search.", text);
    }
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens a clause's proofs with highlighted code", async () => {
    const { page, context } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    const clause = page.locator(".clause", { hasText: "keep tokens secret" });
    const toggle = clause.locator(".proof-toggle");
    assert.equal(await toggle.innerText(), "2 tests");
    assert.ok(await clause.locator(".proofs").isHidden());
    await toggle.click();
    const proofs = clause.locator(".proofs");
    assert.ok(await proofs.isVisible());
    assert.equal(await proofs.locator(".proof-file").innerText(), "auth/login/tokens/must_always_keep_tokens_secret_test.rs");
    assert.deepEqual(await proofs.locator(".proof-name").allInnerTexts(), ["token_debug_is_redacted", "token_not_logged"]);
    assert.deepEqual(await proofs.locator(".proof-summary").allInnerTexts(), ["A token never shows up in its debug form.", "Tokens are never logged."]);
    assert.ok((await proofs.locator(".tok-keyword").allInnerTexts()).includes("fn"));
    assert.ok((await proofs.locator(".tok-macro").allInnerTexts()).includes("assert!"));
    assert.ok((await proofs.locator(".tok-comment").allInnerTexts()).includes("// }"));
    // The first test's summary stands beside the clause text.
    assert.equal(await clause.locator(".clause-summary").innerText(), "A token never shows up in its debug form.");
    // Section-wide generated files reach their clauses through the test layout.
    const layoutRust = page.locator(".clause", { hasText: "as text" });
    await layoutRust.locator(".proof-toggle").click();
    assert.equal(await layoutRust.locator(".proof-file").innerText(), "src/auth/markup_tags_test.rs");
    assert.equal(await layoutRust.locator(".proof-name").innerText(), "test_auth__markup_tags__must_show_script_window_xss_1_script_as_text");
    await page.locator(".spec-link", { hasText: "Billing" }).click();
    const layoutPy = page.locator(".clause", { hasText: "show the total" });
    await layoutPy.locator(".proof-toggle").click();
    assert.equal(await layoutPy.locator(".proof-file").innerText(), "billing/invoices_test.py");
    assert.ok((await layoutPy.locator("pre.code").innerText()).includes("def test_billing__invoices__must_show_the_total"));
    await page.locator(".spec-link", { hasText: "Auth" }).click();
    // A python proof: the test cut out of its file, without the imports.
    const py = page.locator(".clause", { hasText: "reject a wrong password" });
    await py.locator(".proof-toggle").click();
    assert.equal(await py.locator(".proof-name").innerText(), "test_auth__login__must_reject_a_wrong_password");
    assert.ok(!(await py.locator("pre.code").innerText()).includes("import"));
    assert.ok((await py.locator(".tok-keyword").allInnerTexts()).includes("def"));
    await clause.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "proofs.png") });
    await context.close();
  });

  it("highlights tests with long lines of open quotes, digits and attributes at once", async () => {
    // Each line fails to close what it opens at every later quote, digit
    // run or "#[": a highlighter that tries each of them again to the end of
    // the line holds the page for many seconds.
    const dir = mkdtempSync(join(tmpdir(), "quarn-viewer-lines-"));
    const lines = [
      ["keep an open double quote", 'value = "' + '\\"'.repeat(150000)],
      ["keep an open single quote", "value = '" + "\\'".repeat(150000)],
      ["keep a long number", "value = " + "1".repeat(300000) + "L"],
    ];
    writeFileSync(join(dir, "quarn.toml"), '[project]\nname = "lines"\n\n[generator]\n\n[runner.python]\ntest_dir = "tests/py"\n\n[runner.rust]\ntest_dir = "tests/rs"\n');
    mkdirSync(join(dir, "quarn"));
    writeFileSync(join(dir, "quarn", "long.quarn.md"),
      "# Long\n\n## Lines\n\n" + [...lines.map(([text]) => text), "keep open attributes"].map((t) => `- **MUST** ${t}\n`).join(""));
    mkdirSync(join(dir, "tests", "py", "long"), { recursive: true });
    writeFileSync(join(dir, "tests", "py", "long", "lines_test.py"), lines.map(([text, line]) =>
      `def test_long__lines__must_${text.replaceAll(" ", "_")}():\n    ${line}\n    assert value\n\n`).join(""));
    mkdirSync(join(dir, "tests", "rs", "src", "long"), { recursive: true });
    writeFileSync(join(dir, "tests", "rs", "src", "long", "lines_test.rs"),
      "#[test]\nfn test_long__lines__must_keep_open_attributes() {\n    let x = 1; " + "#[".repeat(150000) + "\n    assert_eq!(x, 1);\n}\n");
    const viewer = await startViewer(dir);
    try {
      const { page, context, errors } = await newPage();
      await page.goto(viewer.url + "/");
      await page.locator(".spec-title").waitFor();
      const toggles = page.locator(".proof-toggle");
      assert.equal(await toggles.count(), 4);
      const started = Date.now();
      for (const toggle of await toggles.all()) await toggle.click();
      assert.equal(await page.locator(".proofs pre.code").count(), 4);
      const took = Date.now() - started;
      assert.ok(took < 4000, `opening the four tests took ${took} ms`);
      const strings = await page.locator(".tok-string").evaluateAll((spans) => spans.map((s) => s.textContent.length));
      assert.ok(strings.filter((n) => n > 300000).length === 2, String(strings));
      const codes = await page.locator(".proofs pre.code").evaluateAll((pres) => pres.map((p) => p.textContent));
      assert.ok(codes.some((code) => code.includes("1".repeat(300000) + "L")));
      assert.ok(codes.some((code) => code.includes("#[".repeat(150000))));
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      viewer.child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("follows deep links to a spec, a clause and a search", async () => {
    const { page, context } = await newPage();
    const billing = specs.specs.find((s) => s.name === "Billing");
    const target = allClauses(billing.sections).find((c) => c.text === "accept cheques");
    await page.goto(`${base}/spec/${encodeURIComponent(billing.source_path)}#${encodeURIComponent(target.id)}`);
    await page.locator(".spec-title", { hasText: "Billing" }).waitFor();
    const clause = page.locator(".clause.targeted");
    assert.equal(await clause.locator(".clause-text").innerText(), "accept cheques");
    assert.ok(await clause.isVisible());
    assert.ok((await page.locator(".spec-item.current").innerText()).includes("Billing"));
    await page.screenshot({ path: join(shots, "deep-link.png") });
    // Back to the first spec through the sidebar, then to a section.
    await page.locator(".spec-item").first().locator(".section-link", { hasText: "Markup" }).click();
    await page.locator(".spec-title", { hasText: "Auth" }).waitFor();
    await page.waitForFunction(() => {
      const r = document.querySelector("[id^='section-0-1']").getBoundingClientRect();
      return r.top >= 0 && r.top < window.innerHeight;
    });
    await page.goBack();
    await page.locator(".spec-title", { hasText: "Billing" }).waitFor();
    // A search link.
    await page.goto(`${base}/search?q=token`);
    await page.locator(".search-summary").waitFor();
    assert.equal(await page.locator("input.search-input").inputValue(), "token");
    await context.close();
  });

  it("draws the spec list once and moves the mark of the current spec", async () => {
    const { page, context, errors } = await newPage({ viewport: DESKTOP });
    await page.goto(large.url + "/");
    await page.locator(".spec-title").waitFor();
    const n = await page.locator(".spec-item").count();
    assert.ok(n >= 24, String(n));
    // Every item is tagged; a list drawn again would lose the tags.
    await page.locator(".spec-item").evaluateAll((items) => items.forEach((item, i) => (item.__drawnOnce = i)));
    const current = () => page.locator(".spec-item.current .spec-name").allInnerTexts();
    assert.deepEqual(await current(), ["Area00"]);
    for (const name of ["Area23", "Area11", "Area00"]) {
      await page.locator(".spec-link", { hasText: name }).click();
      await page.locator(".spec-title", { hasText: name }).waitFor();
      assert.deepEqual(await current(), [name]);
    }
    // A section link, a search and its end, the browser's back button.
    await page.locator(".spec-item").nth(5).locator(".section-link").first().click();
    await page.locator(".spec-title", { hasText: "Area05" }).waitFor();
    assert.deepEqual(await current(), ["Area05"]);
    await page.locator("input.search-input").fill("ledger");
    await page.locator(".hit").first().waitFor();
    assert.deepEqual(await current(), []);
    await page.locator("input.search-input").press("Escape");
    await page.locator(".spec-title").waitFor();
    assert.deepEqual(await current(), ["Area05"]);
    await page.goBack();
    await page.locator(".spec-title", { hasText: "Area00" }).waitFor();
    assert.deepEqual(await current(), ["Area00"]);
    const kept = await page.locator(".spec-item").evaluateAll((items) => items.every((item, i) => item.__drawnOnce === i));
    assert.ok(kept, "the spec list was drawn again");
    assert.equal(await page.locator(".spec-item").count(), n);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("draws the first spec while the rest of the specs are on their way", async () => {
    // The large project's viewer behind a server that sends the specs
    // document's first part at once and holds the rest back.
    const documentBytes = Buffer.from(await (await fetch(large.url + "/api/specs")).arrayBuffer());
    const whole = JSON.parse(documentBytes.toString("utf8"));
    const cut = documentBytes.indexOf(Buffer.from('},{"metadata":{')) + 40;
    let release = () => {};
    const held = new Promise((r) => (release = r));
    const front = createServer(async (req, res) => {
      if (req.url === "/api/specs") {
        res.writeHead(200, { "Content-Type": "application/json", "Content-Length": documentBytes.length });
        res.write(documentBytes.subarray(0, cut));
        await held;
        res.end(documentBytes.subarray(cut));
        return;
      }
      const answer = await fetch(large.url + req.url);
      res.writeHead(answer.status, { "Content-Type": answer.headers.get("content-type") || "" });
      res.end(Buffer.from(await answer.arrayBuffer()));
    });
    await new Promise((r) => front.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${front.address().port}`;
    try {
      const { page, context, errors } = await newPage({ viewport: DESKTOP });
      await page.goto(url + "/");
      await page.locator(".spec-title", { hasText: whole.specs[0].name }).waitFor();
      const clauses = allClauses(whole.specs[0].sections).length;
      assert.equal(await page.locator(".clauses > .clause").count(), clauses);
      assert.equal(await page.locator(".spec-item").count(), 0);
      // A proof opens before the rest is in.
      await page.locator(".proof-toggle").first().click();
      await page.locator(".proofs pre.code").first().waitFor();
      const scrolled = await page.evaluate(() => {
        window.scrollTo(0, 200);
        return window.scrollY;
      });
      release();
      await page.locator(".spec-item").first().waitFor();
      assert.equal(await page.locator(".spec-item").count(), whole.specs.length);
      assert.deepEqual(await page.locator(".spec-item.current .spec-name").allInnerTexts(), [whole.specs[0].name]);
      assert.equal(await page.locator(".spec-title").innerText(), whole.specs[0].name);
      assert.ok((await page.locator(".proofs:not([hidden]) pre.code").count()) > 0);
      assert.equal(await page.evaluate(() => window.scrollY), scrolled);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      release();
      front.close();
    }
  });

  it("answers Node's fetch with one content type, and refuses bodies unread", async () => {
    for (const method of ["GET", "HEAD"]) {
      const answer = await fetch(base + "/api/specs", { method });
      assert.equal(answer.status, 200, method);
      assert.equal(answer.headers.get("content-type"), "application/json", method);
      await answer.arrayBuffer();
    }
    const cases = [
      ["POST", "/api/specs", 405],
      ["PUT", "/api/search", 405],
      ["POST", "/", 413],
      ["PATCH", "/somewhere", 413],
    ];
    for (const [method, path, status] of cases) {
      const answer = await fetch(base + path, { method, body: "x".repeat(100000) });
      assert.equal(answer.status, status, `${method} ${path}`);
      assert.equal(answer.headers.get("connection"), "close", `${method} ${path}`);
      await answer.arrayBuffer();
    }
    // Without a body, nothing changes.
    assert.equal((await fetch(base + "/", { method: "POST" })).status, 200);
    assert.equal((await fetch(base + "/api/specs", { method: "POST" })).status, 405);
  });

  it("gets every file from the server as it was prepared, whatever the browser accepts", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.route((url) => url.hostname !== "127.0.0.1", (route) => route.abort("internetdisconnected"));
    // The headers as they went over the wire, Accept-Encoding included,
    // which only the browser's own protocol reports.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    const paths = new Map();
    const sent = new Map();
    const received = new Map();
    cdp.on("Network.requestWillBeSent", (e) => paths.set(e.requestId, new URL(e.request.url).pathname));
    cdp.on("Network.requestWillBeSentExtraInfo", (e) => sent.set(e.requestId, e.headers));
    cdp.on("Network.responseReceivedExtraInfo", (e) => received.set(e.requestId, e.headers));
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    // Asked for once, while the script loads: the page takes up the preload.
    const asked = [...paths.values()].filter((p) => p === "/api/specs");
    assert.equal(asked.length, 1);
    const lower = (headers) => Object.fromEntries(Object.entries(headers || {}).map(([k, v]) => [k.toLowerCase(), v]));
    const seen = {};
    for (const [id, path] of paths) {
      if (path === "/" || path === "/api/specs") seen[path] = { sent: lower(sent.get(id)), received: lower(received.get(id)) };
    }
    for (const path of ["/", "/api/specs"]) {
      const prepared = Buffer.from(await (await fetch(base + path)).arrayBuffer());
      assert.match(seen[path].sent["accept-encoding"], /\bbr\b/, path);
      assert.equal(seen[path].received["content-encoding"], undefined, path);
      assert.equal(Number(seen[path].received["content-length"]), prepared.length, path);
    }
    await context.close();
  });

  it("searches while the specs are still on their way, and after they failed", async () => {
    // Typing, getting hits and choosing one before the specs arrive.
    const slow = await newPage({ holdSpecs: true });
    await slow.page.goto(base + "/", { waitUntil: "domcontentloaded" });
    await slow.page.getByText("Loading specs...").waitFor();
    await slow.page.locator("input.search-input").fill("cheques");
    await slow.page.locator(".hit").first().waitFor();
    assert.equal(await slow.page.locator(".spec-title").count(), 0);
    await slow.page.locator(".hit").first().click();
    slow.releaseSpecs();
    await slow.page.locator(".spec-title", { hasText: "Billing" }).waitFor();
    assert.ok(await slow.page.locator(".clause.targeted", { hasText: "accept cheques" }).isVisible());
    assert.deepEqual(slow.errors, []);
    await slow.context.close();
    // With the specs failed, searching still works, and clearing it shows why
    // there is no spec.
    const failed = await newPage({ failSpecs: true });
    await failed.page.goto(base + "/");
    await failed.page.getByText("Failed to load specs.").waitFor();
    const box = failed.page.locator("input.search-input");
    await box.pressSequentially("token", { delay: 20 });
    await failed.page.locator(".hit").first().waitFor();
    assert.match(await failed.page.locator(".search-summary").innerText(), /results for “token”/);
    await box.fill("");
    await failed.page.getByText("Failed to load specs.").waitFor();
    assert.equal(await failed.page.locator(".spec-item").count(), 0);
    assert.deepEqual(failed.errors, []);
    await failed.context.close();
  });

  it("says a search failed when the server has stopped", async () => {
    const doomed = await startViewer();
    const { page, context, errors } = await newPage();
    await page.goto(doomed.url + "/");
    await page.locator(".spec-title").waitFor();
    const ended = new Promise((r) => doomed.child.on("exit", r));
    doomed.child.kill("SIGTERM");
    await ended;
    await page.locator("input.search-input").fill("token");
    await page.getByText("Search failed — is quarn view still running?").waitFor();
    // The list is there and empty, and nothing claims there were no matches.
    assert.equal(await page.locator("ul.hits").count(), 1);
    assert.equal(await page.locator(".hit").count(), 0);
    assert.equal(await page.getByText("No clauses match your search.").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("counts the hits against the server's total and says what a chip filters", async () => {
    const answer = await (await fetch(large.url + "/api/search?q=order&limit=30")).json();
    assert.ok(answer.total > answer.results.length && answer.results.length === 30, String(answer.total));
    const { page, context } = await newPage();
    await page.goto(large.url + "/");
    await page.locator(".spec-title").waitFor();
    await page.locator("input.search-input").fill("order");
    await page.locator(".hit").first().waitFor();
    assert.equal(await page.locator(".search-summary").innerText(), `30 of ${answer.total} results for “order”`);
    assert.equal(await page.locator(".hit").count(), 30);
    // A chip narrows the 30 hits shown, and says so.
    const wanted = answer.results.filter((h) => h.keyword === "MustNot").length;
    await page.locator(".chip[data-keyword='MustNot']").click();
    assert.equal(await page.locator(".hit").count(), wanted);
    assert.deepEqual([...new Set(await page.locator(".hit .kw").allInnerTexts())], ["MUST NOT"]);
    assert.equal(
      await page.locator(".filter-note").innerText(),
      `MUST NOT filter: ${wanted} of the 30 results shown match. It applies only to the results shown, not to the other ${answer.total - 30}.`,
    );
    assert.match(await page.locator(".search-summary").innerText(), new RegExp(`^30 of ${answer.total} results for “order”`));
    // A search with fewer hits than the limit gives their number alone.
    await page.locator(".chip[data-keyword='MustNot']").click();
    await page.locator("input.search-input").fill("lost");
    await page.locator(".search-summary", { hasText: "“lost”" }).waitFor();
    const few = await (await fetch(large.url + "/api/search?q=lost&limit=30")).json();
    assert.equal(await page.locator(".search-summary").innerText(), `${few.total} results for “lost”`);
    await context.close();
  });

  it("fits a phone's screen and keeps the chosen content in view", async () => {
    for (const [url, name] of [[base, "fixture"], [large.url, "large"]]) {
      const { page, context, errors } = await newPage({ viewport: PHONE });
      await page.goto(url + "/");
      await page.locator(".spec-title").waitFor();
      assert.ok(await inView(page.locator(".spec-title")), name);
      for (const button of await page.locator(".proof-toggle").all()) await button.click();
      assert.ok((await page.locator("pre.code").count()) > 0, name);
      assert.deepEqual(await sideScroll(page), { scroll: 0, wide: [] }, name);
      // Clause text keeps most of the screen's width.
      const widths = await page.locator(".clause-body").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.ok(widths.length && Math.min(...widths) >= 0.6 * PHONE.width, `${name}: ${widths}`);
      await page.screenshot({ path: join(shots, `phone-${name}.png`), fullPage: true });
      // Choosing the last spec from the folded list shows that spec.
      const toggle = page.locator(".spec-list-toggle");
      assert.equal(await toggle.getAttribute("aria-expanded"), "false");
      assert.ok(await page.locator(".spec-list").isHidden());
      await toggle.click();
      const last = page.locator(".spec-link").last();
      const lastName = await last.locator(".spec-name").innerText();
      await last.click();
      await page.locator(".spec-title", { hasText: lastName }).waitFor();
      assert.ok(await inView(page.locator(".spec-title")), `${name}: ${lastName}`);
      assert.ok(await page.locator(".spec-list").isHidden());
      // A search from the bottom of a long page shows its hits.
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.locator("input.search-input").fill("order token");
      await page.locator(".search-summary").waitFor();
      assert.ok(await inView(page.locator(".search-summary")), name);
      assert.deepEqual(await sideScroll(page), { scroll: 0, wide: [] }, name);
      await page.screenshot({ path: join(shots, `phone-search-${name}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("has no serious accessibility fault on a desktop or a phone", async () => {
    for (const viewport of [DESKTOP, PHONE]) {
      const size = `${viewport.width}x${viewport.height}`;
      const { page, context } = await newPage({ viewport });
      await page.goto(base + "/");
      await page.locator(".spec-title").waitFor();
      for (const button of await page.locator(".proof-toggle").all()) await button.click();
      assert.deepEqual(await seriousViolations(page), [], `${size} spec with proofs open`);
      // Chips in both states, hits, the count.
      await page.locator(".chip").first().click();
      assert.deepEqual(await seriousViolations(page), [], `${size} chip on`);
      await page.locator(".chip").first().click();
      await page.locator("input.search-input").fill("token");
      await page.locator(".hit").first().waitFor();
      assert.deepEqual(await seriousViolations(page), [], `${size} search`);
      // The count is announced where screen readers listen for it.
      const status = page.locator("[aria-live='polite']");
      assert.equal(await status.count(), 1);
      assert.match(await status.innerText(), /results for “token”/);
      assert.equal(await page.locator("[role='search'] input.search-input").count(), 1);
      assert.equal(await page.locator("[role='search'] .chip").count(), await page.locator(".chip").count());
      // Code blocks can be reached, and so scrolled, by keyboard.
      await page.locator("input.search-input").fill("");
      await page.locator(".spec-title").waitFor();
      await page.locator(".proof-toggle").first().click();
      const tabbable = await page.locator("pre.code").evaluateAll((els) => els.every((e) => e.tabIndex === 0));
      assert.ok(tabbable);
      await context.close();
    }
    // The skip link comes first and takes the keyboard to the content.
    const { page, context } = await newPage();
    await page.goto(base + "/");
    await page.locator(".spec-title").waitFor();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Skip to content");
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.id), "main");
    await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => document.getElementById("main").contains(document.activeElement)));
    await context.close();
  });
});
