// The panel in Debian's headless Chromium, driven by puppeteer-core, against machctl serve with
// the emulated deck on a pseudo-terminal behind it: the page shows the timecode advancing while
// the deck plays, a click on stop stops the deck, and the deck unplugged (the emulator's
// pseudo-terminal closed) shows as lost. Then the Host and Origin refusals as a browser would
// meet them; a second deck, whose device is not there, shows as absent. Every wait is bounded; the test ends its own processes.
//
//   node panel-test.mjs MACHCTL MACHCTL_DECK PANEL_DIR [--screenshot PNG]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [machctl, machctlDeck, panelDirectory] = process.argv.slice(2, 5);
const shotAt = process.argv.indexOf("--screenshot");
const screenshot = shotAt > 0 ? process.argv[shotAt + 1] : null;
const CHROMIUM = "/usr/bin/chromium";
const WAIT_MS = 15000;

const children = [];
let browser = null;
const directory = mkdtempSync(join(tmpdir(), "machctl-panel-"));

function fail(message) {
  throw new Error(message);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts a program; resolves with the child once a line of its output matches.
function start(program, args, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    let output = "";
    const timer = setTimeout(
        () => reject(new Error(program + " did not start: " + output)), WAIT_MS);
    const take = (chunk) => {
      output += chunk;
      const match = pattern.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match, output: () => output });
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.once("exit", (code) => reject(new Error(program + " ended (" + code + "): " + output)));
  });
}

function request(port, method, path, headers = {}, body = "") {
  return new Promise((resolve, reject) => {
    const asked = http.request(
        { host: "127.0.0.1", port, method, path, headers: { ...headers } }, (response) => {
          let text = "";
          response.on("data", (chunk) => (text += chunk));
          response.on("end", () => resolve({ status: response.statusCode, body: JSON.parse(text) }));
        });
    asked.on("error", reject);
    asked.end(body);
  });
}

async function until(what, check) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      fail("timed out waiting for " + what);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGTERM");
  }
}

async function main() {
  const deck = await start(machctlDeck, [], /on (\/dev\/pts\/\d+)/);
  const pty = deck.match[1];
  const port = await freePort();
  // The decks' HyperDeck ports too, never the default ones another server may hold.
  const textPorts = [await freePort(), await freePort()];
  const config = join(directory, "serve.toml");
  writeFileSync(config, [
    "[server]",
    `http = ["127.0.0.1:${port}"]`,
    `token_file = "${join(directory, "serve.token")}"`,
    `panel = "${panelDirectory}"`,
    "[[deck]]",
    'name = "vtr1"',
    `device = "${pty}"`,
    `hyperdeck = ["127.0.0.1:${textPorts[0]}"]`,
    "[[deck]]",
    'name = "vtr2"',
    `device = "${join(directory, "unplugged")}"`,
    `hyperdeck = ["127.0.0.1:${textPorts[1]}"]`,
    "",
  ].join("\n"));
  await start(machctl, ["serve", config], /web: listening on/);
  const base = `http://127.0.0.1:${port}`;
  await until("the deck to answer", async () =>
      (await request(port, "GET", "/api/decks/vtr1")).body.deck.line === "answering");

  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 560 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(base + "/", { waitUntil: "load", timeout: WAIT_MS });
  const card = '[data-deck="vtr1"]';
  await page.waitForSelector(`${card}[data-line="answering"]`, { timeout: WAIT_MS });
  // All decks on one page: the one whose device is not there shows as absent.
  await page.waitForSelector('[data-deck="vtr2"][data-line="absent"]', { timeout: WAIT_MS });
  await page.waitForFunction(
      () => document.getElementById("stream").dataset.state === "open", { timeout: WAIT_MS });

  const timecode = () => page.$eval(`${card} .timecode`, (element) => element.textContent);
  await page.click(`${card} button[data-command="play"]`);
  await page.waitForFunction(
      (selector) => document.querySelector(selector + " .state").textContent === "play",
      { timeout: WAIT_MS }, card);
  // The page's timecode moves on by itself, from the stream: a few readings, each later.
  const seen = [await timecode()];
  await until("the timecode to advance on the page", async () => {
    const now = await timecode();
    if (now !== seen[seen.length - 1]) {
      seen.push(now);
    }
    return seen.length >= 4;
  });
  for (let i = 1; i < seen.length; i++) {
    if (!(seen[i] > seen[i - 1])) {
      fail("the timecode went " + seen.join(" -> "));
    }
  }
  if (screenshot) {
    await page.screenshot({ path: screenshot });
  }

  await page.click(`${card} button[data-command="stop"]`);
  await page.waitForFunction(
      (selector) => document.querySelector(selector + " .state").textContent === "stop",
      { timeout: WAIT_MS }, card);
  await until("the deck to stop", async () =>
      (await request(port, "GET", "/api/decks/vtr1")).body.deck.state === "stop");
  const outcome = await page.$eval(`${card} .outcome`, (element) => element.textContent);
  if (!/stop: done/.test(outcome)) {
    fail("the page said " + JSON.stringify(outcome) + " for stop");
  }

  // Unplugged: the emulator ends and its pseudo-terminal is gone.
  stopChild(deck.child);
  await page.waitForSelector(`${card}[data-line="lost"], ${card}[data-line="absent"]`,
                             { timeout: WAIT_MS });
  const stopDisabled = await page.$eval(`${card} button[data-command="stop"]`,
                                        (element) => element.disabled);
  if (!stopDisabled) {
    fail("the buttons of a lost deck are still enabled");
  }

  // A page of another origin, a name that rebinds to the loopback address: refused.
  const foreign = await request(port, "POST", "/api/decks/vtr1/play",
                                { Origin: "http://evil.example" });
  const rebound = await request(port, "GET", "/api/decks",
                                { Host: `rebind.attacker.example:${port}` });
  if (foreign.status !== 403 || foreign.body.error !== "foreign_origin") {
    fail("a foreign origin got " + foreign.status);
  }
  if (rebound.status !== 403 || rebound.body.error !== "unknown_host") {
    fail("an unknown Host got " + rebound.status);
  }
  // And a script of another site's page cannot read the API either (no CORS granted).
  const crossRead = await page.evaluate(async (url) => {
    try {
      await fetch(url, { mode: "cors" });
      return "read";
    } catch (error) {
      return "refused";
    }
  }, `http://localhost:${port}/api/decks`);
  if (crossRead !== "refused") {
    fail("a page of another origin read the API");
  }
  if (problems.length > 0) {
    fail("the page threw: " + problems.join("; "));
  }
  console.log("panel: timecode " + seen.join(" -> ") + "; stop done; unplugged shows lost");
}

let status = 0;
try {
  await main();
} catch (error) {
  console.error("panel test: " + error.message);
  status = 1;
} finally {
  if (browser) {
    await browser.close().catch(() => {});
  }
  children.forEach(stopChild);
  rmSync(directory, { recursive: true, force: true });
}
process.exit(status);
