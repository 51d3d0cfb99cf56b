// Shared by the background service worker and the popup.

// The native-messaging host; the host manifest that tovarn-pass writes carries the same name.
export const HOST = "dev.tovarn.pass";

// Shown on the toolbar while a page waits quietly for a passkey.
export const PASSKEY_BADGE = "\u{1F511}";

export function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function newToken() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  const token = toHex(bytes);
  bytes.fill(0);
  return token;
}

// The six digits both sides show while pairing, so the user can see that they hold one token.
export function pairingCode(token) {
  if (typeof token !== "string" || !/^[0-9a-f]{64}$/.test(token)) {
    return null;
  }
  const digits = String(parseInt(token.slice(0, 8), 16) % 1000000).padStart(6, "0");
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export function errorText(error) {
  if (error && typeof error.message === "string") {
    return error.message;
  }
  return String(error);
}

// A failure of the browser's call becomes an error answer, so callers handle one shape.
function answerOf(message) {
  return message !== null && typeof message === "object" && typeof message.type === "string"
      ? message
      : {type: "error"};
}

export async function ask(request) {
  try {
    return answerOf(await chrome.runtime.sendNativeMessage(HOST, request));
  } catch (error) {
    return {type: "error", message: errorText(error)};
  }
}

// For an answer that waits on the user: a connection of its own keeps the service worker alive
// while the hub asks.
export function askLong(request) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (answer) => {
      if (!settled) {
        settled = true;
        resolve(answer);
      }
    };
    let port;
    try {
      port = chrome.runtime.connectNative(HOST);
    } catch (error) {
      settle({type: "error", message: errorText(error)});
      return;
    }
    port.onMessage.addListener((message) => {
      settle(answerOf(message));
      port.disconnect();
    });
    port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      settle({type: "error", message: error && error.message ? error.message : "the bridge went away"});
    });
    try {
      port.postMessage(request);
    } catch (error) {
      settle({type: "error", message: errorText(error)});
      port.disconnect();
    }
  });
}

// The origin a passkey is made for comes from the browser, never from the page; a frame of
// another origin than its tab is left to the browser.
export function pageOrigin(sender) {
  const origin = sender ? sender.origin : undefined;
  const url = sender && sender.tab ? sender.tab.url : undefined;
  if (typeof origin !== "string" || origin === "" || origin === "null" || typeof url !== "string") {
    return null;
  }
  let tabOrigin;
  try {
    tabOrigin = new URL(url).origin;
  } catch {
    return null;
  }
  return origin === tabOrigin ? origin : null;
}

export function passkeyRequest(token, sender, message) {
  const origin = pageOrigin(sender);
  if (origin === null) {
    return null;
  }
  const request = `${sender.tab.id}/${sender.frameId ?? 0}/${message.id}`;
  switch (message.kind) {
    case "create":
      return {type: "passkey-create", token, request, origin, options: message.request};
    case "get":
      return {type: "passkey-get", token, request, origin, options: message.request};
    case "cancel":
      return {type: "passkey-cancel", token, request};
    default:
      return null;
  }
}

export function quietOffers(passkeys, options) {
  const list = Array.isArray(passkeys) ? passkeys : [];
  const allow = options && Array.isArray(options.allow) ? options.allow : [];
  if (allow.length === 0) {
    return list.slice();
  }
  return list.filter((passkey) => allow.includes(passkey.id));
}

export function quietKey(tabId) {
  return `quiet-${tabId}`;
}

// The stored quiet request of a tab, when its frame still waits for it; an entry whose page went
// away is dropped here.
export async function quietWaiting(tabId) {
  const key = quietKey(tabId);
  const stored = (await chrome.storage.session.get(key))[key];
  if (!stored) {
    return null;
  }
  let waiting = false;
  try {
    waiting = await chrome.tabs.sendMessage(
        tabId, {type: "passkey-quiet-waiting", id: stored.id}, {frameId: stored.frameId});
  } catch {
    waiting = false;
  }
  if (waiting === true) {
    return stored;
  }
  // A newer quiet request may have replaced the entry meanwhile; leave that one.
  const now = (await chrome.storage.session.get(key))[key];
  if (now && now.id === stored.id && now.frameId === stored.frameId) {
    await chrome.storage.session.remove(key);
  }
  return null;
}

export function badgeText(answer) {
  if (!answer || answer.type !== "logins" || !Array.isArray(answer.logins)) {
    return "";
  }
  const count = answer.logins.length;
  if (count === 0) {
    return "";
  }
  return count > 9 ? "9+" : String(count);
}

// Groups by "server" in the order of first appearance, keeping the list's order in each group.
export function sections(list) {
  const groups = [];
  const byServer = new Map();
  for (const entry of Array.isArray(list) ? list : []) {
    const server = typeof entry.server === "string" ? entry.server : "";
    let group = byServer.get(server);
    if (!group) {
      group = {server, entries: []};
      byServer.set(server, group);
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups;
}

export async function storedToken() {
  const {token} = await chrome.storage.local.get("token");
  return typeof token === "string" ? token : null;
}
