// The toolbar button's popup. It keeps nothing between openings: each one starts with "hello".
import {
  ask,
  badgeText,
  errorText,
  newToken,
  pairingCode,
  PASSKEY_BADGE,
  quietKey,
  quietOffers,
  quietWaiting,
  sections,
  storedToken,
} from "./common.js";

const content = document.getElementById("content");

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

function show(...nodes) {
  content.replaceChildren(...nodes.filter((node) => node));
}

function answerError(answer) {
  return typeof answer.message === "string" ? answer.message : `tovarn pass answered: ${answer.type}`;
}

function entry(first, second, onClick) {
  const button = element("button", "entry");
  button.type = "button";
  button.append(element("span", "first", first), element("span", "second", second));
  button.addEventListener("click", onClick);
  return button;
}

async function setBadge(tabId, text) {
  try {
    await chrome.action.setBadgeText({tabId, text});
  } catch {
    // The tab closed meanwhile.
  }
}

async function start() {
  const [tab] = await chrome.tabs.query({active: true, currentWindow: true});
  const token = await storedToken();
  const answer = await ask({type: "hello", token});
  const state = answer.type === "hello" ? answer.state : answer.type;
  switch (state) {
    case "unlocked":
      await loginsView(tab, token);
      return;
    case "locked": {
      const quiet = tab ? await quietWaiting(tab.id) : null;
      show(element("p", "", quiet ? "Unlock tovarn pass to sign in with a passkey, then open this again."
                                  : "Unlock tovarn pass to fill logins."));
      return;
    }
    case "unpaired": {
      const pair = element("button", "action", "Pair");
      pair.type = "button";
      pair.addEventListener("click", () => pairBrowser());
      show(element("p", "", "Pair this browser with tovarn pass, so it can fill your logins."), pair);
      pair.focus();
      return;
    }
    case "not-running":
      show(element("p", "", "tovarn pass is not running. Start it, then open this again."));
      return;
    default:
      show(element("p", "error", typeof answer.message === "string" ? answer.message : "tovarn pass did not answer."),
           element("p", "dim", "Was it set up for Brave? Run: tovarn-pass --install-browser"));
  }
}

async function pairBrowser() {
  // Stored at once: the popup closes when the user switches to tovarn pass to allow the pairing,
  // and the next "hello" tells whether it was allowed.
  const token = newToken();
  await chrome.storage.local.set({token});
  show(element("p", "", "In tovarn pass, allow the pairing if it shows this code:"),
       element("p", "code", pairingCode(token)), element("p", "dim", "Then open this again."));
  const answer = await ask({type: "pair", token, browser: "Brave"});
  if (answer.type === "paired") {
    await start();
    return;
  }
  await chrome.storage.local.remove("token");
  const message = answer.type === "refused"                 ? "Pairing was refused."
                  : typeof answer.message === "string" ? answer.message
                                                           : "Pairing failed.";
  show(element("p", "error", message));
}

async function loginsView(tab, token) {
  const url = tab ? tab.url : undefined;
  if (typeof url !== "string" || !(url.startsWith("http:") || url.startsWith("https:"))) {
    show(element("p", "dim", "Open a website to fill a login."));
    return;
  }
  const host = new URL(url).host;
  const quiet = await quietWaiting(tab.id);
  const passkeys = quiet ? await passkeySection(tab, token, quiet) : null;
  const answer = await ask({type: "logins", token, url});
  await setBadge(tab.id, quiet ? PASSKEY_BADGE : badgeText(answer));
  if (answer.type !== "logins") {
    show(element("p", "error", answerError(answer)));
    return;
  }
  const nodes = [element("p", "dim", host), passkeys];
  const logins = Array.isArray(answer.logins) ? answer.logins : [];
  if (logins.length === 0) {
    nodes.push(element("p", "dim", `No logins for ${host}.`));
  }
  for (const group of sections(logins)) {
    if (group.server !== "") {
      nodes.push(element("div", "server", group.server));
    }
    for (const login of group.entries) {
      nodes.push(entry(login.title || host, login.username || "no username", () => fill(tab, token, login)));
    }
  }
  show(...nodes);
  const first = content.querySelector("button");
  if (first) {
    first.focus();
  }
}

async function passkeySection(tab, token, quiet) {
  const request = {type: "passkeys", token, origin: quiet.origin};
  if (typeof quiet.options.rp_id === "string") {
    request.rp_id = quiet.options.rp_id;
  }
  const answer = await ask(request);
  if (answer.type !== "passkeys") {
    return element("p", "error", answerError(answer));
  }
  const offers = quietOffers(answer.passkeys, quiet.options);
  if (offers.length === 0) {
    return null;
  }
  const host = new URL(quiet.origin).host;
  const section = element("section", "passkeys");
  section.append(element("h2", "", "Sign in with passkey"));
  for (const group of sections(offers)) {
    if (group.server !== "") {
      section.append(element("div", "server", group.server));
    }
    for (const passkey of group.entries) {
      section.append(entry(passkey.user_name || "no user name", passkey.display_name || host,
                           () => usePasskey(tab, token, quiet, passkey)));
    }
  }
  return section;
}

// Extension storage sorts an object's members; the hub's messages keep the declared order.
function signInOptions(stored) {
  const options = {challenge: stored.challenge};
  if (stored.rp_id !== undefined) {
    options.rp_id = stored.rp_id;
  }
  options.allow = stored.allow;
  if (stored.timeout !== undefined) {
    options.timeout = stored.timeout;
  }
  return options;
}

async function usePasskey(tab, token, quiet, passkey) {
  // The click is the user's consent: the hub asks nothing further.
  const answer = await ask(
      {type: "passkey-use", token, origin: quiet.origin, options: signInOptions(quiet.options), id: passkey.id});
  if (answer.type !== "passkey-asserted") {
    show(element("p", "error", answerError(answer)));
    return;
  }
  let delivered;
  try {
    delivered = await chrome.tabs.sendMessage(tab.id, {type: "passkey-quiet-answer", id: quiet.id, answer},
                                              {frameId: quiet.frameId});
  } catch (error) {
    await chrome.storage.session.remove(quietKey(tab.id));
    show(element("p", "error", `The page went away: ${errorText(error)}`));
    return;
  }
  await chrome.storage.session.remove(quietKey(tab.id));
  if (delivered !== true) {
    show(element("p", "error", "The page no longer waits for a passkey."));
    return;
  }
  await setBadge(tab.id, "");
  window.close();
}

async function fill(tab, token, login) {
  const answer = await ask({type: "fill", token, url: tab.url, id: login.id});
  if (answer.type !== "fill") {
    show(element("p", "error", answerError(answer)));
    return;
  }
  // The hub checked this address; the page may have navigated elsewhere since.
  const origin = new URL(tab.url).origin;
  let filled = false;
  try {
    const [result] = await chrome.scripting.executeScript({
      target: {tabId: tab.id},
      func: fillPage,
      args: [origin, String(answer.username ?? ""), String(answer.password ?? ""), answer.totp ?? null],
    });
    filled = result !== undefined && result.result === true;
  } catch {
    filled = false;
  }
  if (filled) {
    window.close();
    return;
  }
  show(element("p", "error", "No login form on this page."));
}

// Runs in the page's top frame, on its own: it sees nothing of this module.
export function fillPage(origin, username, password, totp) {
  if (location.origin !== origin) {
    return false;
  }
  const visible = (input) => input.offsetParent !== null || input.getClientRects().length > 0;
  const textLike = (input) => ["text", "email", "tel"].includes(input.type);
  const valueSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  // As typing would: through the element's own setter and with the events frameworks listen to.
  const set = (input, value) => {
    input.focus();
    valueSetter.call(input, value);
    input.dispatchEvent(new Event("input", {bubbles: true}));
    input.dispatchEvent(new Event("change", {bubbles: true}));
  };
  const inputs = Array.from(document.querySelectorAll("input"));
  const passwordField = inputs.find((input) => input.type === "password" && visible(input)) ?? null;
  if (passwordField === null && typeof totp === "string" && totp !== "") {
    const pattern = /one.?time|otp|2fa|mfa|two.?factor|verification|auth.*code|security.?code/i;
    const codeField = inputs.find((input) => {
      if (!visible(input)) {
        return false;
      }
      const words = [input.name, input.id, input.placeholder, input.getAttribute("aria-label") ?? ""].join(" ");
      return input.autocomplete === "one-time-code" || pattern.test(words);
    });
    if (codeField) {
      set(codeField, totp);
      return true;
    }
  }
  const scope = passwordField !== null && passwordField.form !== null
                    ? Array.from(passwordField.form.elements).filter((e) => e instanceof HTMLInputElement)
                    : inputs;
  const users = scope.filter((input) => textLike(input) && visible(input) &&
                                        (passwordField === null ||
                                         (input.compareDocumentPosition(passwordField) &
                                          Node.DOCUMENT_POSITION_FOLLOWING) !== 0));
  const userField = users.length > 0 ? users[users.length - 1] : null;
  if (passwordField === null && userField === null) {
    return false;
  }
  if (passwordField !== null && userField !== null && username !== "") {
    set(userField, username);
  }
  if (passwordField !== null) {
    set(passwordField, password);
  }
  return true;
}

start().catch((error) => {
  show(element("p", "error", errorText(error)));
});
