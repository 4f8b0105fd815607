// Time to the first drawn spec of `quarn view` in headless Chromium, and to
// a spec far down the list once it is chosen, on a generated project of 300
// specs and 15,000 clauses whose python test files hold a whole section each
// (targets: the first spec within 2 s of the navigation's start, the chosen
// one within 300 ms of the click). Run by `make bench` (scripts/run-bench).
//
//   node bench/viewer_first_paint.mjs <quarn binary> [runs] [--own-files]
//
// With --own-files every clause's test is a file of its own instead, so each
// clause's proof is its own test alone, as when the proofs are cut out of the
// section files: a document about a tenth of the size.
//
// Chromium asks for every request with its own Accept-Encoding ("gzip,
// deflate, br"), as a user's browser does. Each run opens a fresh browser
// context (no cache), on a desktop (1440×900) and on a phone (390×844), and
// reports, from the start of the navigation: the first paint (the page's
// frame), the time at which the first spec's title and clauses are on
// screen, and the time at which the spec list is (it comes with the whole
// document); then, from the click on the spec list's link to the spec 250 places
// down (the list unfolded first on the phone), the time at which that spec is
// on screen. /api/specs is also fetched alone, with the same Accept-Encoding,
// for its size and time. Needs tests/e2e/browser's npm packages
// (scripts/install-deps --bench) and Debian's chromium.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(join(here, "../tests/e2e/browser/node_modules/playwright-core/index.mjs"));

const quarn = process.argv[2] && resolve(process.argv[2]);
const runs = Number(process.argv[3] || 5);
const ownFiles = process.argv.includes("--own-files");
if (!quarn) {
  console.error("usage: node bench/viewer_first_paint.mjs <quarn binary> [runs]");
  process.exit(2);
}
const CHROMIUM = process.env.QUARN_CHROMIUM || "/usr/bin/chromium";
const SPECS = 300;
const SECTIONS = 5;
const CLAUSES = 10; // per section: 300 × 5 × 10 = 15,000
const WORDS = ["accept", "refuse", "report", "store", "send", "keep", "show", "count", "check", "retry", "close", "open"];
const NOUNS = ["order", "invoice", "token", "session", "payment", "basket", "account", "message", "refund", "receipt"];

function writeProject(root) {
  writeFileSync(join(root, "quarn.toml"), '[project]\nname = "large"\n\n[generator]\n\n[runner.python]\ntest_dir = "tests"\n');
  for (let s = 0; s < SPECS; s++) {
    const slug = `area${s}`;
    let spec = `# Area${s}\n\ncontext: generated for the first-paint benchmark\n`;
    mkdirSync(join(root, "tests", slug), { recursive: true });
    mkdirSync(join(root, "quarn"), { recursive: true });
    for (let k = 0; k < SECTIONS; k++) {
      const section = `part${k}`;
      spec += `\n## Part${k}\n\nWhat part ${k} of area ${s} does.\n\n`;
      const header = `"""Tests of area ${s}, part ${k}."""\n\nfrom app.area${s} import part${k}\n`;
      let tests = header;
      for (let c = 0; c < CLAUSES; c++) {
        const text = `${WORDS[(s + c) % WORDS.length]} the ${NOUNS[(k + c) % NOUNS.length]} number ${c}`;
        spec += `- **MUST** ${text}\n`;
        const name = `test_${slug}__${section}__must_${text.replaceAll(" ", "_")}`;
        const test =
          `\n\ndef ${name}():\n` +
          `    """The part ${k} ${text.split(" ")[0]}s it."""\n` +
          `    subject = part${k}.make(${c}, name="${NOUNS[c % NOUNS.length]}")\n` +
          `    result = subject.${WORDS[(s + c) % WORDS.length]}()\n` +
          `    assert result.ok, f"expected success, got {result.error!r}"\n` +
          `    assert result.count == ${c}\n` +
          `    assert subject.history[-1] == "${WORDS[(s + c) % WORDS.length]}"\n`;
        tests += test;
        if (ownFiles) {
          mkdirSync(join(root, "tests", slug, section), { recursive: true });
          writeFileSync(join(root, "tests", slug, section, `must_${text.replaceAll(" ", "_")}_test.py`), header + test);
        }
      }
      if (!ownFiles) writeFileSync(join(root, "tests", slug, `${section}_test.py`), tests);
    }
    writeFileSync(join(root, "quarn", `${slug}.quarn.md`), spec);
  }
}

function startViewer(root) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(quarn, ["--config", "quarn.toml", "view", "--no-open", "--port", "0"], {
      cwd: root,
      stdio: ["ignore", "ignore", "pipe"],
    });
    let err = "";
    child.stderr.on("data", (d) => {
      err += d;
      const m = err.match(/Serving quarn viewer at (http:\/\/\S+)\n/);
      if (m) resolveStart({ child, url: m[1] });
    });
    child.on("exit", (code) => reject(new Error(`quarn view ended with ${code}: ${err}`)));
  });
}

// The viewer's minor page faults so far: field 10 of /proc/<pid>/stat,
// counted after the command name, which may hold spaces.
function serverFaults(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[7]);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${Math.round(x)} ms`;

const root = mkdtempSync(join(tmpdir(), "quarn-first-paint-"));
let viewer;
let browser;
try {
  writeProject(root);
  viewer = await startViewer(root);
  console.log(`quarn view start-up: ${serverFaults(viewer.child.pid)} page faults`);
  // Every host but this one fails to resolve (the page asks for web fonts),
  // without routing each request through this script, which would add its
  // own round trips to every figure.
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });

  const apiFaults = serverFaults(viewer.child.pid);
  const apiStart = performance.now();
  const api = await fetch(viewer.url + "/api/specs", { headers: { "Accept-Encoding": "gzip, deflate, br" } });
  const body = await api.arrayBuffer();
  const apiTime = performance.now() - apiStart;
  const wire = Number(api.headers.get("content-length") || body.byteLength);
  console.log(
    `/api/specs: ${(wire / 1e6).toFixed(1)} MB on the wire, content-encoding ${api.headers.get("content-encoding") || "none"}, ${ms(apiTime)}, ` +
      `${serverFaults(viewer.child.pid) - apiFaults} page faults in the viewer`,
  );

  const FAR = 250;
  for (const [label, viewport] of [["1440x900", { width: 1440, height: 900 }], ["390x844", { width: 390, height: 844 }]]) {
    const paints = [];
    const drawn = [];
    const lists = [];
    const chosen = [];
    const faults = [];
    for (let i = 0; i < runs; i++) {
      const faultsBefore = serverFaults(viewer.child.pid);
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      // Noted inside the page as it happens, at the frame that draws the
      // spec: the main thread may be busy for seconds after it (reading the
      // rest of the document), and anything asked from outside waits.
      await page.addInitScript(() => {
        const seen = new MutationObserver(() => {
          if (!document.querySelector(".spec-title")) return;
          seen.disconnect();
          requestAnimationFrame(() => (window.__firstSpecDrawn = performance.now()));
        });
        seen.observe(document, { childList: true, subtree: true });
      });
      await page.goto(viewer.url + "/", { waitUntil: "commit" });
      await page.waitForFunction(() => window.__firstSpecDrawn !== undefined, null, { timeout: 120000 });
      const times = await page.evaluate(() => {
        const paint = performance.getEntriesByName("first-paint")[0];
        return { drawn: window.__firstSpecDrawn, paint: paint ? paint.startTime : NaN };
      });
      // The spec list comes with the whole document.
      await page.locator(".spec-item").first().waitFor({ state: "attached", timeout: 120000 });
      const listed = await page.evaluate(() => performance.now());
      // A user unfolds the list on a phone before choosing from it.
      const toggle = page.locator(".spec-list-toggle");
      if (await toggle.isVisible()) await toggle.click();
      const name = `Area${FAR}`;
      const link = page.locator(".spec-link", { has: page.locator(".spec-name", { hasText: new RegExp(`^${name}$`) }) });
      await link.scrollIntoViewIfNeeded();
      const choose = await link.evaluate(
        (a, wanted) =>
          new Promise((done) => {
            const start = performance.now();
            a.click();
            const title = document.querySelector(".spec-title");
            if (!title || title.textContent !== wanted) done(NaN);
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
          }),
        name,
      );
      paints.push(times.paint);
      drawn.push(times.drawn);
      lists.push(listed);
      chosen.push(choose);
      faults.push(serverFaults(viewer.child.pid) - faultsBefore);
      console.log(
        `${label} run ${i + 1}: first paint ${ms(times.paint)}, first spec drawn ${ms(times.drawn)}, ` +
          `spec list ${ms(listed)}, ${name} drawn ${ms(choose)} after its click, ` +
          `${faults[i]} page faults in the viewer`,
      );
      await context.close();
    }
    console.log(
      `${label} median of ${runs}: first paint ${ms(median(paints))}, first spec drawn ${ms(median(drawn))} (target 2000 ms), ` +
        `spec list ${ms(median(lists))}, a spec far down ${ms(median(chosen))} after its click (target 300 ms), ` +
        `${median(faults)} page faults in the viewer a page load`,
    );
  }
} finally {
  if (browser) await browser.close();
  if (viewer) viewer.child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
