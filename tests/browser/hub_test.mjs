// Debian's Chromium with the extension, the real tovarn-pass-bridge and the real tovarn-hub with
// two servers' vaults, answered as a user answers it: the pairing question, the offer to save and
// the passkey window clicked and typed into with xdotool, found over the accessibility bus.
// A relying party on @simplewebauthn/server checks the passkeys the hub makes and signs with.
//
//   node hub_test.mjs --launcher PATH/tovarn-pass --hub PATH/tovarn-hub --cli PATH/tovarn
//                     --tool PATH/tovarn_hub_profile_tool [--shots DIR] [--keep 1]
//
// --shots (or TOVARN_SHOTS) names a folder for the passkey window's screenshot with two vaults
// unlocked; --keep keeps the temporary files.
//
// Run on a private session bus under Xvfb (apps/hub/src/main/tests/run.sh), with no window
// manager: the hub starts in the background beside a tray, as at login, and tovarn pass opens its
// vault window. Windows stay stacked as they opened, so the user's part here brings the hub's
// window up before answering in it, as a click on its flashing task bar entry would.
import assert from "node:assert/strict";
import {execFileSync, spawn} from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import {
  generateAuthenticationOptions,
  generateRegistrationOptions,
  verifyAuthenticationResponse,
  verifyRegistrationResponse,
} from "@simplewebauthn/server";

import {here, parseArguments, popupText, Run, startWebServer, until, waitBadge} from "./harness.mjs";

const options = parseArguments(process.argv.slice(2));
const run = new Run(options);
// Where the passkey window's screenshot goes for a person to look at; none when unset.
const shots = options.shots ?? process.env.TOVARN_SHOTS;
const PASSWORD = "correct horse";
const desktopScript = path.join(here, "desktop.py");
const hubEnv = {
  ...run.env,
  XDG_CONFIG_HOME: path.join(run.home, ".config"),
  XDG_DATA_HOME: path.join(run.home, ".local/share"),
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "1",
};
const profileDir = path.join(hubEnv.XDG_CONFIG_HOME, "tovarn");
const dataDir = path.join(hubEnv.XDG_DATA_HOME, "tovarn");

// --- the desktop: xdotool, and the hub's windows over the accessibility bus ---

function desktop(...args) {
  return execFileSync("/usr/bin/python3", ["-B", desktopScript, ...args], {env: run.env, stdio: "pipe"}).toString();
}

function xdotool(...args) {
  return execFileSync("xdotool", args, {env: run.env}).toString().trim();
}

function windowsNamed(name) {
  try {
    return xdotool("search", "--onlyvisible", "--name", `^${name}$`).split("\n").filter((id) => id !== "");
  } catch {
    return [];  // xdotool search exits with 1 when nothing fits
  }
}

function shownNames(window) {
  return JSON.parse(desktop("names", String(hub.pid), ...(window ? ["--in", window] : [])));
}

async function waitShown(text, timeout = 15000) {
  try {
    return await until(`the hub to show "${text}"`, () => shownNames().find((name) => name.includes(text)), timeout);
  } catch (error) {
    error.message += `; it shows ${desktop("names", String(hub.pid), "--roles")}`;
    throw error;
  }
}

function vaultWindow() {
  return until("the vault window", () => windowsNamed("tovarn pass").at(-1), 30000);
}

// Without a window manager a window asking for attention stays where it is, under Chromium's
// when that opened later: the user brings it up, as a click on its flashing task bar entry would.
function bringUp(window) {
  xdotool("windowraise", window);
  xdotool("windowfocus", "--sync", window);
}

// Clicks what the hub shows with that name in the window, once it shows.
async function clickShown(window, name) {
  bringUp(window);
  const title = xdotool("getwindowname", window);
  await until(`"${name}" to click`, () => {
    try {
      desktop("click", String(hub.pid), title, name);
      return true;
    } catch {
      return false;
    }
  }, 15000);
}

// Keys as X input to the focused window: Qt takes no keys sent to a window (XSendEvent).
function typeInto(window, ...keys) {
  bringUp(window);
  for (const key of keys) {
    if (key.text !== undefined) {
      xdotool("type", "--delay", "10", key.text);
    } else {
      xdotool("key", key);
    }
  }
}

// The promise's value, or an error naming what it waited for.
function within(what, promise, timeout = 20000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeout);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// --- the servers and the hub ---

// A test server named `name` on loopback with an invitation for bob; its JSON line.
async function startServer(name) {
  const state = path.join(run.temp, `server-${name}`);
  const child = spawn("/usr/bin/python3", [path.join(here, "../peer/tovarn-test-server"), "--state", state, "--listen",
                                           "127.0.0.1:0", "--exit-on-stdin-eof", "--name", name, "--invite", "bob"],
                      {stdio: ["pipe", "pipe", "inherit"]});
  run.cleanups.push(() => child.stdin.end());
  const [line] = await Promise.race([
    readline.createInterface({input: child.stdout})[Symbol.asyncIterator]().next().then((r) => [r.value]),
    new Promise((_, reject) => child.once("exit", (code) => reject(new Error(`the ${name} server ended: ${code}`)))),
  ]);
  return JSON.parse(line);
}

// Bob's laptop joins the server and makes its vault; the server's folder name.
function join(server) {
  const before = fs.existsSync(path.join(profileDir, "servers")) ? fs.readdirSync(path.join(profileDir, "servers")) : [];
  execFileSync(options.cli, ["join", server.invite, "laptop"], {env: hubEnv, stdio: ["ignore", "ignore", "inherit"]});
  const [folder] = fs.readdirSync(path.join(profileDir, "servers")).filter((f) => !before.includes(f));
  execFileSync(options.tool, ["vault", profileDir, dataDir, folder, PASSWORD], {stdio: ["ignore", "ignore", "inherit"]});
  return folder;
}

let hub = null;
let hubErrors = "";

// The hub as started at login: in the background beside a tray, with no window.
async function startHub() {
  const watcher = spawn("/usr/bin/python3", [path.join(here, "../../ui/desktop/qt/tests/fake_watcher.py")],
                        {env: run.env, stdio: "ignore"});
  run.cleanups.push(() => watcher.kill());
  await until("the tray watcher", () => {
    try {
      return execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                    "org.kde.StatusNotifierWatcher"], {env: run.env})
          .toString()
          .startsWith("(true");
    } catch {
      return false;
    }
  });
  hub = spawn(options.hub, ["--background"], {env: hubEnv, stdio: ["ignore", "ignore", "pipe"]});
  hub.stderr.on("data", (chunk) => {
    hubErrors = (hubErrors + chunk).slice(-8000);
  });
  run.cleanups.push(() => stopHub());
  await until("the hub's socket", () => fs.existsSync(path.join(run.runtime, "tovarn/pass.sock")), 30000);
}

async function stopHub() {
  if (!hub || hub.exitCode !== null || hub.signalCode !== null) {
    return;
  }
  const ended = new Promise((resolve) => hub.once("exit", resolve));
  hub.kill("SIGTERM");
  await ended;
}

function liveLogins(folder) {
  const db = path.join(dataDir, "servers", folder, "pass.db");
  return Number(execFileSync("sqlite3", [db, "select count(*) from items where namespace='pass' and deleted=0"])
                    .toString()
                    .trim());
}

// The vault window's lock form has the focus: the password and Enter unlock the vault shown.
async function unlockShown() {
  const window = await vaultWindow();
  await waitShown("Unlock your vault");
  typeInto(window, {text: PASSWORD}, "Return");
  await until("the vault to unlock", () => !shownNames().includes("Unlock your vault"), 30000);
}

// --- the relying party ---

const RP_PAGE = `<!doctype html><title>Passkeys</title><p>passkeys</p>
<script>
  async function post(path, body) {
    const response = await fetch(path, {method: "POST", headers: {"content-type": "application/json"},
                                        body: JSON.stringify(body ?? {})});
    return response.json();
  }
  const bytes = (text) => Uint8Array.from(atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
  // The outcome as plain data: the relying party's verdict, or the error's name and message.
  async function ceremony(kind, user) {
    try {
      const options = await post("/" + kind + "/options", {user});
      const publicKey = {...options, challenge: bytes(options.challenge)};
      let credential;
      if (kind === "register") {
        publicKey.user = {...options.user, id: bytes(options.user.id)};
        publicKey.excludeCredentials = [];
        credential = await navigator.credentials.create({publicKey});
      } else {
        publicKey.allowCredentials = [];
        credential = await navigator.credentials.get({publicKey});
      }
      return await post("/" + kind + "/verify", credential.toJSON());
    } catch (error) {
      return {error: [error.name, error.message]};
    }
  }
</script>`;

async function readJson(request) {
  let body = "";
  for await (const chunk of request) {
    body += chunk;
  }
  return JSON.parse(body || "{}");
}

// The relying party's four routes on the page's own origin; false for any other path.
function relyingParty(site) {
  const challenges = new Map();   // ceremony → the challenge the page was last given
  const credentials = new Map();  // credential id → the registered credential
  return async (request, response) => {
    const route = new URL(request.url, "http://x").pathname;
    const reply = (value) => {
      response.writeHead(200, {"content-type": "application/json"});
      response.end(JSON.stringify(value));
      return true;
    };
    try {
      switch (route) {
        case "/register/options": {
          const {user} = await readJson(request);
          const made = await generateRegistrationOptions({
            rpName: "Example", rpID: "localhost", userName: user, userDisplayName: user,
            authenticatorSelection: {residentKey: "required", userVerification: "required"},
          });
          challenges.set("register", made.challenge);
          return reply(made);
        }
        case "/register/verify": {
          const verdict = await verifyRegistrationResponse({
            response: await readJson(request), expectedChallenge: challenges.get("register"),
            expectedOrigin: site, expectedRPID: "localhost", requireUserVerification: true,
          });
          const info = verdict.registrationInfo;
          if (verdict.verified) {
            credentials.set(info.credential.id, info.credential);
          }
          return reply({verified: verdict.verified, id: info?.credential.id, uv: info?.userVerified});
        }
        case "/login/options": {
          const made = await generateAuthenticationOptions({rpID: "localhost", userVerification: "required"});
          challenges.set("login", made.challenge);
          return reply(made);
        }
        case "/login/verify": {
          const answer = await readJson(request);
          const credential = credentials.get(answer.id);
          if (!credential) {
            return reply({verified: false, error: `no credential ${answer.id}`});
          }
          const verdict = await verifyAuthenticationResponse({
            response: answer, expectedChallenge: challenges.get("login"), expectedOrigin: site,
            expectedRPID: "localhost", credential, requireUserVerification: true,
          });
          return reply({verified: verdict.verified, id: answer.id, uv: verdict.authenticationInfo.userVerified});
        }
        default:
          return false;
      }
    } catch (error) {
      return reply({verified: false, error: String(error.message ?? error)});
    }
  };
}

// --- the web pages ---

const PAGES = {
  "/login": `<!doctype html><title>Sign in</title>
<form id="login" action="/login" method="post">
  <input id="user" name="user" autocomplete="username">
  <input id="password" type="password" name="password">
  <button id="send">Sign in</button>
</form>
<script>
  document.getElementById("login").addEventListener("submit", (event) => event.preventDefault());
</script>`,
  "/passkey": RP_PAGE,
};

// --- the run ---

// Each step builds on the ones before: the first failure ends the run.
async function step(name, body) {
  const failures = run.failures;
  await run.check(name, body);
  if (run.failures > failures) {
    // What the hub showed then, beside the kept files.
    for (const window of [...windowsNamed("tovarn pass"), ...windowsNamed("tovarn pass: passkey")]) {
      desktop("shot", window, path.join(run.temp, `failed-${window}.png`));
    }
    throw new Error("a step failed; the ones after it need it");
  }
}

async function main() {
  const a11y = path.join(run.temp, "a11y");
  fs.mkdirSync(a11y, {mode: 0o700});
  desktop("a11y", a11y);
  const [home, work] = await Promise.all([startServer("home"), startServer("work")]);
  const folders = {home: join(home), work: join(work)};
  // The vault window opens on the first vault in its order; the other is unlocked later.
  let first;
  let second;
  run.install();
  let rp = null;
  const webServer = await startWebServer(PAGES, (request, response) => rp?.(request, response));
  const port = webServer.address().port;
  const site = `http://localhost:${port}`;
  rp = relyingParty(site);
  run.cleanups.push(() => webServer.close());

  await startHub();
  const {context, worker, page} = await run.startChromium();
  await run.assignShortcut(worker, page);
  await page.goto(`${site}/login`);

  await step("pairing: with every vault locked the hub asks nothing and the popup says it failed", async () => {
    const popup = await run.openPopup(context);
    await popup.getByRole("button", {name: "Pair"}).click();
    await popupText(popup, "Pairing failed.");
    assert.deepEqual(await worker.evaluate(() => chrome.storage.local.get("token")), {});
    assert.deepEqual(windowsNamed("tovarn pass"), []);
    await popup.close();
  });

  await step("tovarn pass, started from the menu, opens the running hub's vault window; it unlocks", async () => {
    execFileSync(options.launcher, [], {env: hubEnv, stdio: ["ignore", "ignore", "inherit"], timeout: 30000});
    await unlockShown();
    [first, second] = shownNames().includes("home (locked)") ? ["work", "home"] : ["home", "work"];
  });

  await step("pairing: the hub's question shows the popup's code and Allow pairs", async () => {
    const popup = await run.openPopup(context);
    await popupText(popup, "Pair this browser with tovarn pass, so it can fill your logins.");
    await popup.getByRole("button", {name: "Pair"}).click();
    await popupText(popup, "In tovarn pass, allow the pairing if it shows this code:");
    const code = await popup.locator(".code").innerText();
    await waitShown(`Brave wants to fill logins from this vault. Allow it only if the tovarn pass extension shows the code ${code}.`);
    await clickShown(await vaultWindow(), "Allow");
    const browsers = path.join(dataDir, "pass.browsers");
    await until("the pairing in pass.browsers", () => fs.existsSync(browsers) && fs.readFileSync(browsers, "utf8"));
    assert.match(fs.readFileSync(browsers, "utf8"), /^[0-9a-f]{64} Brave\n$/);
    // Paired: the popup starts over.
    await popupText(popup, `No logins for localhost:${port}.`);
    await popup.close();
  });

  async function submitAndSave(user, password) {
    const before = liveLogins(folders[first]);
    await page.goto(`${site}/login`);
    await page.fill("#user", user);
    await page.fill("#password", password);
    await page.click("#send");
    await waitBadge(worker, page, "?");
    await waitShown(`Save the login for localhost (${user}) to ${first}?`);
    await clickShown(await vaultWindow(), "Save");
    await until("the saved login in pass.db", () => liveLogins(folders[first]) === before + 1, 15000);
  }

  await step("a sent login form, saved from the hub's offer, is one more login in pass.db", async () => {
    await submitAndSave("grace", "hopper 1906");
  });

  await step("a page with a saved login: the badge counts it and the popup fills it", async () => {
    await page.goto(`${site}/login`);
    await waitBadge(worker, page, "1");
    const popup = await run.openPopup(context);
    await popupText(popup, "grace");
    await popup.locator("button.entry").first().click();
    await until("the fill", async () => (await page.inputValue("#password")) === "hopper 1906");
    assert.equal(await page.inputValue("#user"), "grace");
  });

  await step("a second new login is saved beside it", async () => {
    await submitAndSave("ada", "analytical engine");
    await page.goto(`${site}/login`);
    await waitBadge(worker, page, "2");
  });

  // Passkeys: the page's calls wait on the passkey window, which the user answers.
  await page.goto(`${site}/passkey`);
  const ceremony = (kind, user) => page.evaluate(([k, u]) => ceremony(k, u), [kind, user]);
  const passkeyWindow = () => until("the passkey window", () => windowsNamed("tovarn pass: passkey")[0], 15000);
  const madeIds = {};

  await step("passkeys: a creation answered with Enter passes verifyRegistrationResponse", async () => {
    const result = ceremony("register", "grace");
    const window = await passkeyWindow();
    await waitShown("As grace");
    typeInto(window, "Return");
    const verdict = await within("the page's outcome", result);
    assert.equal(verdict.verified, true, JSON.stringify(verdict));
    assert.equal(verdict.uv, true);
    madeIds.grace = verdict.id;
  });

  await step("passkeys: a sign-in answered with Enter passes verifyAuthenticationResponse", async () => {
    const result = ceremony("login");
    const window = await passkeyWindow();
    await waitShown("Sign in to localhost");
    typeInto(window, "Return");
    const verdict = await within("the page's outcome", result);
    assert.equal(verdict.verified, true, JSON.stringify(verdict));
    assert.deepEqual([verdict.id, verdict.uv], [madeIds.grace, true]);
  });

  await step("passkeys: with two vaults unlocked, one kept on the other server", async () => {
    await clickShown(await vaultWindow(), `${second} (locked)`);
    await unlockShown();
    const before = liveLogins(folders[second]);
    const result = ceremony("register", "lin");
    await passkeyWindow();
    await waitShown("Keep it on");
    await clickShown(await passkeyWindow(), second);
    typeInto(await passkeyWindow(), "Return");
    const verdict = await within("the page's outcome", result);
    assert.equal(verdict.verified, true, JSON.stringify(verdict));
    madeIds.lin = verdict.id;
    assert.equal(liveLogins(folders[second]), before + 1);
  });

  await step("passkeys: the list heads each server's rows; the chosen row signs in", async () => {
    const result = ceremony("login");
    const window = await passkeyWindow();
    const shown = await until("both servers' passkeys", () => {
      const names = shownNames("tovarn pass: passkey");
      return names.includes("lin") && names;
    });
    // Each server's name heads its rows, in the vaults' order.
    const rows = shown.filter((name) => ["home", "work", "grace", "lin"].includes(name));
    assert.deepEqual(rows, [first, "grace", second, "lin"]);
    typeInto(window, "Down");
    // A question to the hub's window thread, answered after the key that came before it.
    shownNames("tovarn pass: passkey");
    if (shots) {
      desktop("shot", window, path.join(shots, "hub-passkey-two-vaults.png"));
    }
    typeInto(window, "Return");
    const verdict = await within("the page's outcome", result);
    assert.equal(verdict.verified, true, JSON.stringify(verdict));
    assert.equal(verdict.id, madeIds.lin);
  });

  await step("passkeys: with the hub stopped, the browser's own authenticator takes over", async () => {
    await stopHub();
    const session = await context.newCDPSession(page);
    await session.send("WebAuthn.enable", {enableUI: false});
    const {authenticatorId} = await session.send("WebAuthn.addVirtualAuthenticator", {
      options: {
        protocol: "ctap2",
        transport: "internal",
        hasResidentKey: true,
        hasUserVerification: true,
        isUserVerified: true,
        automaticPresenceSimulation: true,
      },
    });
    const made = await ceremony("register", "ada");
    assert.equal(made.verified, true, JSON.stringify(made));
    const {credentials} = await session.send("WebAuthn.getCredentials", {authenticatorId});
    assert.equal(credentials.length, 1);
    assert.equal(made.id, Buffer.from(credentials[0].credentialId, "base64").toString("base64url"));
    const signed = await ceremony("login");
    assert.equal(signed.verified, true, JSON.stringify(signed));
    assert.equal(signed.id, made.id);
    await session.detach();
  });
}

try {
  await main();
  if (run.failures > 0 && hubErrors) {
    console.log(`the hub's standard error:\n${hubErrors}`);
  }
  await run.finish();
} catch (error) {
  if (hubErrors) {
    console.log(`the hub's standard error:\n${hubErrors}`);
  }
  await run.finish(error);
}
