// Debian's Chromium with the extension and the host manifest as `tovarn-pass --install-browser`
// wrote them, the real tovarn-pass-bridge, and scripted_hub.py in the hub's place.
//
//   node browser_test.mjs --launcher PATH/tovarn-pass [--screenshot FILE]
//   node browser_test.mjs --bridge PATH/tovarn-pass-bridge   (no launcher: set up as it would)
//
// Run under a private X server (tests/support/with-xvfb.sh): Chromium runs headful, since the
// popup opens only from its keyboard command sent as X input, which is also what grants the popup
// the page (activeTab).
import assert from "node:assert/strict";
import {execFileSync, spawn} from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {badge, extensionSource, here, parseArguments, popupText, Run, startWebServer, until, waitBadge} from "./harness.mjs";

const options = parseArguments(process.argv.slice(2));
const run = new Run(options);
const {env, temp, extensionDir, manifestPath} = run;
const check = (name, body) => run.check(name, body);
const openPopup = (context) => run.openPopup(context);

// --- the scripted hub ---

const hubScript = path.join(temp, "hub-script.json");
const hubLog = path.join(temp, "hub-log.jsonl");
let hub = null;

function script(value) {
  fs.writeFileSync(hubScript, JSON.stringify(value));
}

function hubRequests(type) {
  if (!fs.existsSync(hubLog)) {
    return [];
  }
  return fs.readFileSync(hubLog, "utf8")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => JSON.parse(line))
      .filter((entry) => entry.request && (type === undefined || entry.request.type === type));
}

async function startHub() {
  hub = spawn("/usr/bin/python3", [path.join(here, "scripted_hub.py"), "--script", hubScript, "--log", hubLog],
              {env, stdio: ["ignore", "pipe", "inherit"]});
  await new Promise((resolve, reject) => {
    hub.stdout.once("data", resolve);
    hub.once("exit", (code) => reject(new Error(`the scripted hub ended with ${code}`)));
  });
}

// --- the web pages ---

const PAGES = {
  "/login": `<!doctype html><title>Sign in</title>
<form id="login" action="/login" method="post">
  <input id="search" type="search" name="q">
  <input id="user" name="user" autocomplete="username">
  <input id="password" type="password" name="password">
  <button id="send">Sign in</button>
</form>
<script>
  // Sends from script, as many sites do: the page stays.
  document.getElementById("login").addEventListener("submit", (event) => event.preventDefault());
</script>`,
  "/code": `<!doctype html><title>Code</title>
<form><input id="otp" name="otp" inputmode="numeric"><button type="button">Go</button></form>`,
  "/password": `<!doctype html><title>Password</title>
<form><p>Welcome back, ada</p><input id="password" type="password"><button type="button">Go</button></form>`,
  "/passkey": `<!doctype html><title>Passkey</title><p>passkeys</p>
<input id="user" autocomplete="username webauthn">`,
};

// --- the run ---

const TEN_LOGINS = Array.from({length: 10}, (_, i) => ({
  id: String(i + 1).padStart(32, "0"),
  title: i === 1 ? "" : `Login ${i + 1}`,
  username: i === 2 ? "" : `user${i + 1}`,
}));

function base64url(text) {
  return Buffer.from(text).toString("base64url");
}

const CREATED = {
  id: base64url("credential-1"),
  client_data_json: base64url('{"type":"webauthn.create"}'),
  attestation_object: base64url("attestation"),
  authenticator_data: base64url("authenticator data"),
  public_key: base64url("public key"),
};

const ASSERTED = {
  id: CREATED.id,
  client_data_json: base64url('{"type":"webauthn.get"}'),
  authenticator_data: base64url("authenticator data 2"),
  signature: base64url("signature"),
  user_handle: base64url("user-7"),
};

// In the page: a creation with the options every check uses; the outcome as plain data.
function createInPage(credProps) {
  return navigator.credentials.create({
    publicKey: {
      challenge: new TextEncoder().encode("challenge-1"),
      rp: {name: "Example", id: "localhost"},
      user: {id: new TextEncoder().encode("user-7"), name: "ada", displayName: "Ada Lovelace"},
      pubKeyCredParams: [{type: "public-key", alg: -7}, {type: "public-key", alg: -257}, {type: "x", alg: 3}],
      authenticatorSelection: {residentKey: "required", userVerification: "required"},
      timeout: 60000.4,
      extensions: credProps ? {credProps: true} : {},
    },
  }).then((credential) => ({
    json: credential.toJSON(),
    rawId: Array.from(new Uint8Array(credential.rawId)),
    algorithm: credential.response.getPublicKeyAlgorithm(),
    isCredential: credential instanceof PublicKeyCredential,
    extensions: credential.getClientExtensionResults(),
  }), (error) => ({error: [error.constructor.name, error.name, error.message]}));
}

async function passkeyChecks(context, worker, page, site) {
  const base = JSON.parse(fs.readFileSync(hubScript, "utf8"));
  await page.goto(`${site}/passkey`);
  await waitBadge(worker, page, "9+");

  await check("passkeys: declined, the browser's own authenticator takes the creation", async () => {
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
    const result = await page.evaluate(createInPage, false);
    assert.equal(result.error, undefined, JSON.stringify(result.error));
    const {credentials} = await session.send("WebAuthn.getCredentials", {authenticatorId});
    assert.equal(credentials.length, 1);
    assert.equal(result.json.id, Buffer.from(credentials[0].credentialId, "base64").toString("base64url"));
    const asked = hubRequests("passkey-create").at(-1).request;
    assert.equal(asked.origin, site);
    assert.match(asked.request, /^\d+\/0\/[0-9a-z]+-\d+$/);
    assert.equal(JSON.stringify(asked.options),
                 JSON.stringify({
                   challenge: base64url("challenge-1"),
                   rp_id: "localhost",
                   rp_name: "Example",
                   user_id: base64url("user-7"),
                   user_name: "ada",
                   display_name: "Ada Lovelace",
                   algorithms: [-7, -257],
                   exclude: [],
                   timeout: 60000,
                 }));
    await session.send("WebAuthn.removeVirtualAuthenticator", {authenticatorId});
    await session.detach();
  });

  await check("passkeys: failed reaches the page with the hub's name and message", async () => {
    script({...base, answers: {"passkey-create": {type: "passkey-failed", name: "InvalidStateError",
                                                  message: "ada has a passkey here already."}}});
    const result = await page.evaluate(createInPage, false);
    assert.deepEqual(result.error, ["DOMException", "InvalidStateError", "ada has a passkey here already."]);
  });

  await check("passkeys: created resolves with the hub's credential", async () => {
    script({...base, answers: {"passkey-create": {type: "passkey-created", credential: CREATED}}});
    const result = await page.evaluate(createInPage, true);
    assert.equal(result.error, undefined, JSON.stringify(result.error));
    assert.equal(result.isCredential, true);
    assert.equal(result.algorithm, -7);
    assert.deepEqual(result.rawId, Array.from(Buffer.from("credential-1")));
    assert.deepEqual(result.extensions, {credProps: {rk: true}});
    assert.deepEqual(result.json, {
      id: CREATED.id,
      rawId: CREATED.id,
      type: "public-key",
      authenticatorAttachment: "platform",
      response: {
        clientDataJSON: CREATED.client_data_json,
        attestationObject: CREATED.attestation_object,
        authenticatorData: CREATED.authenticator_data,
        publicKey: CREATED.public_key,
        publicKeyAlgorithm: -7,
        transports: ["hybrid", "internal"],
      },
      clientExtensionResults: {credProps: {rk: true}},
    });
  });

  const quietGet = () => {
    window.quietAbort = new AbortController();
    window.quiet = navigator.credentials
                       .get({
                         publicKey: {challenge: new TextEncoder().encode("challenge-2"), rpId: "localhost"},
                         mediation: "conditional",
                         signal: window.quietAbort.signal,
                       })
                       .then((credential) => credential.toJSON(), (error) => ({error: error.name}));
  };

  await check("passkeys: an aborted quiet request gives the badge back to the logins", async () => {
    script({...base, passkeys: [{id: CREATED.id, user_name: "ada", display_name: "Ada Lovelace"}]});
    assert.equal(await page.evaluate(() => PublicKeyCredential.isConditionalMediationAvailable()), true);
    await page.evaluate(quietGet);
    await waitBadge(worker, page, "\u{1F511}");
    await page.evaluate(() => window.quietAbort.abort());
    assert.deepEqual(await page.evaluate(() => window.quiet), {error: "AbortError"});
    await waitBadge(worker, page, "9+");
  });

  await check("passkeys: a quiet request shows the key badge and signs in from the popup", async () => {
    script({...base, passkeys: [{id: CREATED.id, user_name: "ada", display_name: "Ada Lovelace"},
                                {id: base64url("other"), user_name: "", server: "Work"}],
           answers: {"passkey-use": {type: "passkey-asserted", credential: ASSERTED}}});
    await page.evaluate(quietGet);
    await waitBadge(worker, page, "\u{1F511}");
    const quiet = hubRequests("passkeys").at(-1).request;
    assert.deepEqual([quiet.origin, quiet.rp_id], [site, "localhost"]);
    const popup = await openPopup(context);
    const text = await popupText(popup, "Sign in with passkey");
    assert.ok(text.includes("ada\nAda Lovelace"), text);
    assert.ok(text.includes("Work\nno user name\nlocalhost"), text);
    assert.ok(text.indexOf("Sign in with passkey") < text.indexOf("Login 1"), text);
    if (options.screenshot) {
      await popup.screenshot({path: options.screenshot.replace(/\.png$/, "-passkey.png")});
    }
    await popup.locator("button.entry").first().click();
    const json = await page.evaluate(() => window.quiet);
    assert.equal(json.id, ASSERTED.id);
    assert.deepEqual(json.response, {
      clientDataJSON: ASSERTED.client_data_json,
      authenticatorData: ASSERTED.authenticator_data,
      signature: ASSERTED.signature,
      userHandle: ASSERTED.user_handle,
    });
    const use = hubRequests("passkey-use").at(-1).request;
    assert.equal(JSON.stringify(use), JSON.stringify({
      type: "passkey-use",
      token: use.token,
      origin: site,
      options: {challenge: base64url("challenge-2"), rp_id: "localhost", allow: []},
      id: CREATED.id,
    }));
    await waitBadge(worker, page, "");
  });
}

async function main() {
  run.install();
  const webServer = await startWebServer(PAGES);
  const port = webServer.address().port;
  const site = `http://localhost:${port}`;
  script({});
  const {browser, context, worker, page} = await run.startChromium();

  await check("the browser side holds the extension's thirteen files as they are here", async () => {
    const source = extensionSource;
    const names = fs.readdirSync(source).sort();
    assert.equal(names.length, 13);
    assert.deepEqual(fs.readdirSync(extensionDir).sort(), names);
    for (const name of names) {
      assert.ok(fs.readFileSync(path.join(extensionDir, name)).equals(fs.readFileSync(path.join(source, name))), name);
    }
  });

  await check("the extension id from the key is the host manifest's and Chromium's", async () => {
    const key = JSON.parse(fs.readFileSync(path.join(extensionDir, "manifest.json"), "utf8")).key;
    const derived = execFileSync("/usr/bin/python3", ["-c",
      "import base64,hashlib,sys;" +
      "print(''.join('abcdefghijklmnop'[int(c,16)] for c in hashlib.sha256(base64.b64decode(sys.argv[1])).hexdigest()[:32]))",
      key]).toString().trim();
    const host = JSON.parse(fs.readFileSync(manifestPath, "utf8"));
    assert.deepEqual(host.allowed_origins, [`chrome-extension://${derived}/`]);
    assert.equal(new URL(worker.url()).host, derived);
  });

  await run.assignShortcut(worker, page);

  await check("with no hub the popup says tovarn pass is not running", async () => {
    await page.goto(`${site}/login`);
    const popup = await openPopup(context);
    await popupText(popup, "tovarn pass is not running. Start it, then open this again.");
    await popup.close();
  });

  await startHub();
  script({
    logins: {[`localhost:${port}`]: TEN_LOGINS},
    fills: {[TEN_LOGINS[0].id]: {username: "ada@example.com", password: "correct horse"}},
    delays: {pair: 1.5},
  });

  await check("a refused pairing says so and keeps no token", async () => {
    script({...JSON.parse(fs.readFileSync(hubScript, "utf8")), pair: "refuse"});
    const popup = await openPopup(context);
    await popupText(popup, "Pair this browser with tovarn pass, so it can fill your logins.");
    await popup.getByRole("button", {name: "Pair"}).click();
    await popupText(popup, "Pairing was refused.");
    assert.deepEqual(await worker.evaluate(() => chrome.storage.local.get("token")), {});
    await popup.close();
  });

  await check("the unpaired popup pairs and shows the hub's code", async () => {
    script({...JSON.parse(fs.readFileSync(hubScript, "utf8")), pair: "allow"});
    const popup = await openPopup(context);
    await popupText(popup, "Pair this browser with tovarn pass, so it can fill your logins.");
    await popup.getByRole("button", {name: "Pair"}).click();
    const shown = await popupText(popup, "In tovarn pass, allow the pairing if it shows this code:");
    const code = await popup.locator(".code").innerText();
    assert.match(code, /^\d{3} \d{3}$/);
    assert.ok(shown.includes("Then open this again."));
    if (options.screenshot) {
      await popup.screenshot({path: options.screenshot.replace(/\.png$/, "-pairing.png")});
    }
    await until("the pair request", () => hubRequests("pair").length === 2);
    const pair = hubRequests("pair").at(-1);
    assert.equal(pair.code, code);
    assert.equal(pair.request.browser, "Brave");
    // Paired: the popup starts over and lists the page's logins.
    await popupText(popup, "Login 1");
    await popup.close();
  });

  await check("a login page's badge shows the hub's count, 9+ for ten", async () => {
    await page.reload();
    await waitBadge(worker, page, "9+");
  });

  await check("the popup lists the logins and fills user and password", async () => {
    const popup = await openPopup(context);
    const text = await popupText(popup, "Login 1");
    assert.ok(text.startsWith(`localhost:${port}`), text);
    assert.ok(text.includes("no username"), "an empty user name");
    assert.ok(text.includes(`localhost:${port}\nuser2`), "an empty title shows the host");
    if (options.screenshot) {
      await popup.screenshot({path: options.screenshot});
      await popup.emulateMedia({colorScheme: "dark"});
      await popup.screenshot({path: options.screenshot.replace(/\.png$/, "-dark.png")});
      await popup.emulateMedia({colorScheme: "light"});
    }
    const focused = await popup.evaluate(() => document.activeElement.textContent);
    assert.ok(focused.startsWith("Login 1"), focused);
    await popup.locator("button.entry").first().click();
    await until("the fill", async () => (await page.inputValue("#password")) === "correct horse");
    assert.equal(await page.inputValue("#user"), "ada@example.com");
    assert.equal(await page.inputValue("#search"), "");
    const fill = hubRequests("fill").at(-1).request;
    assert.equal(fill.url, `${site}/login`);
    assert.equal(fill.id, TEN_LOGINS[0].id);
  });

  await check("the fill procedure given another origin fills nothing", async () => {
    await page.fill("#user", "");
    await page.fill("#password", "");
    const popup = await openPopup(context);
    await popupText(popup, "Login 1");
    const result = await popup.evaluate(async () => {
      const {fillPage} = await import("./popup.js");
      const [tab] = await chrome.tabs.query({active: true, lastFocusedWindow: true});
      const [{result}] = await chrome.scripting.executeScript({
        target: {tabId: tab.id},
        func: fillPage,
        args: ["http://127.0.0.1:1", "mallory", "stolen", null],
      });
      return result;
    });
    assert.equal(result, false);
    assert.equal(await page.inputValue("#user"), "");
    assert.equal(await page.inputValue("#password"), "");
    // And through the popup: the tab moves to another origin while the hub answers.
    script({...JSON.parse(fs.readFileSync(hubScript, "utf8")), delays: {fill: 1.5}});
    await popup.locator("button.entry").first().click();
    await page.goto(`http://127.0.0.1:${port}/login`);
    await popupText(popup, "No login form on this page.");
    assert.equal(await page.inputValue("#password"), "");
    await popup.close();
  });

  await check("a sent login form reaches the hub as save and the badge shows ?", async () => {
    script({...JSON.parse(fs.readFileSync(hubScript, "utf8")), delays: {}});
    await page.goto(`${site}/login`);
    await waitBadge(worker, page, "9+");
    await page.fill("#search", "find me");
    await page.fill("#user", "grace");
    await page.fill("#password", "hopper 1906");
    await page.click("#send");
    await until("the save request", () => hubRequests("save").length > 0);
    const save = hubRequests("save").at(-1).request;
    assert.deepEqual([save.url, save.username, save.password], [`${site}/login`, "grace", "hopper 1906"]);
    await waitBadge(worker, page, "?");
  });

  await check("a page with only a code field gets the login's code", async () => {
    script({...JSON.parse(fs.readFileSync(hubScript, "utf8")),
            fills: {[TEN_LOGINS[0].id]: {username: "ada", password: "pw", totp: "123456"}}});
    await page.goto(`${site}/code`);
    const popup = await openPopup(context);
    await popupText(popup, "Login 1");
    await popup.locator("button.entry").first().click();
    await until("the code", async () => (await page.inputValue("#otp")) === "123456");
  });

  await check("a page with only a password field gets the password", async () => {
    await page.goto(`${site}/password`);
    const popup = await openPopup(context);
    await popupText(popup, "Login 1");
    await popup.locator("button.entry").first().click();
    await until("the password", async () => (await page.inputValue("#password")) === "pw");
  });

  await check("pages without logins: no badge, and the popup says why", async () => {
    await page.goto(`http://127.0.0.1:${port}/login`);
    await waitBadge(worker, page, "");
    let popup = await openPopup(context);
    await popupText(popup, `No logins for 127.0.0.1:${port}.`);
    await popup.close();
    await page.goto("about:blank");
    popup = await openPopup(context);
    await popupText(popup, "Open a website to fill a login.");
    await popup.close();
  });

  await passkeyChecks(context, worker, page, site);

  await browser.close().catch(() => {});
  webServer.close();
}

run.cleanups.push(() => hub?.kill());
try {
  await main();
  await run.finish();
} catch (error) {
  await run.finish(error);
}
