// The viewer page in the system's headless Chromium, against `quarn view` on
// a fixture project.
//
//   node viewer.test.mjs <quarn binary> <project dir> <screenshot dir>
//
// Every request that leaves 127.0.0.1 is aborted, so the page is also checked
// with its web-font host unreachable.

import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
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

let server;
let base;
let browser;
let specs;

function startViewer() {
  return new Promise((resolve, reject) => {
    const child = spawn(quarn, ["--config", "quarn.toml", "view", "--no-open", "--port", "0"], {
      cwd: project,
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

async function newPage({ specsDelayMs = 0 } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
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
    if (url.pathname === "/api/specs" && specsDelayMs) await new Promise((r) => setTimeout(r, specsDelayMs));
    return route.continue();
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => {
    errors.push("dialog: " + d.message());
    d.dismiss();
  });
  return { page, context, external, searches, errors };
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

before(async () => {
  server = await startViewer();
  base = server.url;
  specs = await (await fetch(base + "/api/specs")).json();
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.child.kill("SIGTERM");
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
    const { page, context, external, errors } = await newPage({ specsDelayMs: 700 });
    await page.goto(base + "/", { waitUntil: "domcontentloaded" });
    await page.getByText("Loading specs...").waitFor();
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
    // A whole-file python proof.
    const py = page.locator(".clause", { hasText: "reject a wrong password" });
    await py.locator(".proof-toggle").click();
    assert.equal(await py.locator(".proof-name").innerText(), "test");
    assert.ok((await py.locator(".tok-keyword").allInnerTexts()).includes("def"));
    await clause.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "proofs.png") });
    await context.close();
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
});
