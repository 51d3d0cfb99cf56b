// What the Chromium runs share: the checks' bookkeeping, a temporary home with the browser side
// set up, Debian's Chromium with the extension, and the extension's popup and badge.
//
//   const run = new Run(options);              // options.launcher or options.bridge, options.keep
//   run.install();
//   const {browser, context, worker} = await run.startChromium();
//   await run.check("name", async () => { ... });
//   await run.finish();                        // ends what it started; exits 0 or 1
//
// Chromium runs headful under a private X server, since the popup opens only from its keyboard
// command sent as X input, which is also what grants the popup the page (activeTab).
import {execFileSync, spawn} from "node:child_process";
import {createHash} from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";

import {chromium} from "playwright-core";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const extensionSource = path.join(here, "../../apps/pass/extension");

export function parseArguments(argv) {
  const result = {};
  for (let i = 0; i < argv.length; i += 2) {
    result[argv[i].replace(/^--/, "")] = argv[i + 1];
  }
  return result;
}

export async function until(what, probe, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) {
      return last;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function extensionId(key) {
  const digest = createHash("sha256").update(Buffer.from(key, "base64")).digest("hex").slice(0, 32);
  return Array.from(digest, (c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

// A web server on loopback: `pages` maps a path to its HTML; `handle`, when given, may answer a
// request itself (returning true).
export function startWebServer(pages, handle) {
  const server = http.createServer(async (request, response) => {
    if (handle && await handle(request, response)) {
      return;
    }
    const page = pages[new URL(request.url, "http://x").pathname];
    response.writeHead(page ? 200 : 404, {"content-type": "text/html; charset=utf-8"});
    response.end(page ?? "not here");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export class Run {
  constructor(options) {
    this.options = options;
    this.failures = 0;
    this.temp = fs.mkdtempSync(path.join(os.tmpdir(), "tovarn-browser-"));
    this.home = path.join(this.temp, "home");
    this.runtime = path.join(this.temp, "run");
    this.data = path.join(this.temp, "d");
    this.profile = path.join(this.temp, "profile");
    for (const folder of [this.home, this.runtime, this.profile]) {
      fs.mkdirSync(folder, {mode: 0o700});
    }
    this.env = {...process.env, HOME: this.home, XDG_RUNTIME_DIR: this.runtime, XDG_CONFIG_HOME: ""};
    this.manifestPath =
        path.join(this.home, ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/dev.tovarn.pass.json");
    this.extensionDir = path.join(this.data, "brave-extension");
    this.browserProcess = null;
    // Run at the end, last added first: what the run started besides Chromium.
    this.cleanups = [];
  }

  async check(name, body) {
    const started = Date.now();
    try {
      await body();
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      this.failures++;
      console.log(`FAIL ${name}\n     ${String(error.stack ?? error).split("\n").join("\n     ")}`);
    }
  }

  // The browser side as `tovarn-pass --install-browser` writes it, or by hand without the launcher.
  install() {
    if (this.options.launcher) {
      execFileSync(this.options.launcher, ["--install-browser", "--data", this.data],
                   {env: this.env, stdio: ["ignore", "inherit", "inherit"]});
      return;
    }
    fs.mkdirSync(this.extensionDir, {recursive: true});
    for (const name of fs.readdirSync(extensionSource)) {
      fs.copyFileSync(path.join(extensionSource, name), path.join(this.extensionDir, name));
    }
    const key = JSON.parse(fs.readFileSync(path.join(extensionSource, "manifest.json"), "utf8")).key;
    fs.mkdirSync(path.dirname(this.manifestPath), {recursive: true});
    fs.writeFileSync(this.manifestPath, JSON.stringify({
      name: "dev.tovarn.pass",
      description: "tovarn pass: fills logins from your tovarn vault",
      path: path.resolve(this.options.bridge),
      type: "stdio",
      allowed_origins: [`chrome-extension://${extensionId(key)}/`],
    }, null, 2) + "\n");
  }

  // Chromium with the extension, its debugging connection, and the extension's service worker.
  async startChromium() {
    const profile = this.profile;
    fs.mkdirSync(path.join(profile, "NativeMessagingHosts"), {recursive: true});
    // Unchanged: Chromium reads a profile's own host manifests there.
    fs.copyFileSync(this.manifestPath, path.join(profile, "NativeMessagingHosts", "dev.tovarn.pass.json"));
    const child = spawn("/usr/bin/chromium", [
      `--user-data-dir=${profile}`,
      `--load-extension=${this.extensionDir}`,
      `--disable-extensions-except=${this.extensionDir}`,
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      "--no-default-browser-check",
      "--password-store=basic",
      "--remote-debugging-port=0",
      "--window-position=0,0",
      "--window-size=1000,700",
      "about:blank",
    ], {env: this.env, stdio: ["ignore", "ignore", "pipe"]});
    this.browserProcess = child;
    let errors = "";
    child.stderr.on("data", (chunk) => {
      errors = (errors + chunk).slice(-4000);
    });
    child.once("exit", (code) => {
      if (code !== null && code !== 0) {
        console.log(`chromium ended with ${code}:\n${errors}`);
      }
    });
    const portFile = path.join(profile, "DevToolsActivePort");
    const port = await until("Chromium's debugging port", () => {
      return fs.existsSync(portFile) ? fs.readFileSync(portFile, "utf8").split("\n")[0] : null;
    }, 30000);
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const context = browser.contexts()[0];
    context.debuggingUrl = `http://127.0.0.1:${port}`;
    const worker = await until("the extension's service worker",
                               () => context.serviceWorkers().find((w) => w.url().endsWith("/background.js")), 30000);
    const page = context.pages().find((p) => p.url() === "about:blank") ?? await context.newPage();
    return {browser, context, worker, page};
  }

  // The browser window, not one of its popups: its title ends in the program's name.
  chromiumWindow() {
    const ids = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--class", "chromium"], {env: this.env})
                    .toString()
                    .trim()
                    .split("\n");
    const named = ids.filter((id) => {
      return execFileSync("xdotool", ["getwindowname", id], {env: this.env}).toString().trim().endsWith("Chromium");
    });
    return (named.length > 0 ? named : ids).at(-1);
  }

  // Chromium keeps Ctrl+Shift+L for itself and so leaves the extension's suggested key unassigned;
  // the user then assigns it on the shortcuts page, as done here.
  async assignShortcut(worker, page) {
    const [command] = await worker.evaluate(() => chrome.commands.getAll());
    if (command.shortcut === "Ctrl+Shift+L") {
      return;
    }
    await page.goto("chrome://extensions/shortcuts");
    await page.locator("cr-shortcut-input #edit").first().click();
    await page.keyboard.press("Control+Shift+L");
    await until("the shortcut", async () => (await worker.evaluate(() => chrome.commands.getAll()))[0].shortcut ===
                                           "Ctrl+Shift+L");
  }

  // A connection made before the popup opened does not see it, so each popup gets its own.
  async openPopup(context) {
    const debugging = context.debuggingUrl;
    const popups = async () => {
      const targets = await (await fetch(`${debugging}/json/list`)).json();
      return targets.filter((t) => t.type === "page" && t.url.endsWith("/popup.html"));
    };
    await until("no popup", async () => (await popups()).length === 0);
    // The browser window in front with the focus, as after the user comes back to it from another.
    const window = this.chromiumWindow();
    execFileSync("xdotool", ["windowraise", window], {env: this.env});
    execFileSync("xdotool", ["windowfocus", "--sync", window], {env: this.env});
    execFileSync("xdotool", ["key", "--window", window, "ctrl+shift+l"], {env: this.env});
    await until("the popup", async () => (await popups()).length === 1);
    const connection = await chromium.connectOverCDP(debugging);
    const popup = await until("the popup's page",
                              () => connection.contexts()[0].pages().find((page) => page.url().endsWith("/popup.html")));
    await popup.waitForLoadState("domcontentloaded");
    popup.once("close", () => connection.close().catch(() => {}));
    return popup;
  }

  // Ends Chromium and what the run started, removes the temporary files when every check passed,
  // and exits with the outcome.
  async finish(error) {
    if (error) {
      this.failures++;
      console.log(`FAIL the run stopped: ${error.stack ?? error}`);
    }
    const child = this.browserProcess;
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill();
      await ended;
    }
    for (const cleanup of this.cleanups.reverse()) {
      try {
        await cleanup();
      } catch (failure) {
        console.log(`a clean-up failed: ${failure.stack ?? failure}`);
      }
    }
    if (this.failures === 0 && !this.options.keep) {
      // Chromium's helper processes may still write into the profile for a moment after the
      // browser itself has ended.
      try {
        fs.rmSync(this.temp, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
      } catch (failure) {
        // The checks have run; a profile Chromium still holds is left behind, not a failure.
        console.log(`could not remove ${this.temp}: ${failure.message}`);
      }
    } else {
      console.log(`files kept in ${this.temp}`);
    }
    process.exit(this.failures === 0 ? 0 : 1);
  }
}

export async function popupText(popup, text) {
  await until(`the popup to show "${text}"`, async () => (await popup.locator("#content").innerText()).includes(text));
  return popup.locator("#content").innerText();
}

export async function badge(worker, page) {
  return worker.evaluate(async (url) => {
    const tabs = await chrome.tabs.query({});
    const tab = tabs.find((t) => t.url === url) ?? tabs.find((t) => t.active);
    return chrome.action.getBadgeText({tabId: tab.id});
  }, page.url());
}

export async function waitBadge(worker, page, text, timeout = 10000) {
  await until(`the badge "${text}"`, async () => (await badge(worker, page)) === text, timeout);
}
