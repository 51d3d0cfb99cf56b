// The background service worker. Its state lives only in extension storage: the browser may stop
// and restart it at any time.
import {
  ask,
  askLong,
  badgeText,
  pageOrigin,
  PASSKEY_BADGE,
  passkeyRequest,
  quietKey,
  quietOffers,
  quietWaiting,
  storedToken,
} from "./common.js";

const DECLINED = {type: "passkey-declined"};

chrome.action.setBadgeBackgroundColor({color: "#2b6fd6"});

async function setBadge(tabId, text) {
  try {
    await chrome.action.setBadgeText({tabId, text});
  } catch {
    // The tab closed meanwhile.
  }
}

async function countBadge(tabId, url) {
  const token = await storedToken();
  const answer = token === null ? null : await ask({type: "logins", token, url});
  const quiet = await quietWaiting(tabId);
  await setBadge(tabId, quiet ? PASSKEY_BADGE : badgeText(answer));
}

function text(value) {
  return typeof value === "string" ? value : "";
}

async function offerSave(tab, message) {
  const token = await storedToken();
  if (token === null) {
    return;
  }
  const answer = await ask({
    type: "save",
    token,
    url: tab.url,
    username: text(message.username),
    password: text(message.password),
  });
  if (answer.type === "asked") {
    await setBadge(tab.id, "?");
  }
}

async function storedQuiet(tabId) {
  const key = quietKey(tabId);
  return (await chrome.storage.session.get(key))[key];
}

async function answerPasskey(message, sender) {
  const token = await storedToken();
  const tabId = sender.tab.id;
  const frameId = sender.frameId ?? 0;
  switch (message.kind) {
    case "available": {
      if (token === null || pageOrigin(sender) === null) {
        return {available: false};
      }
      const answer = await ask({type: "hello", token});
      return {
        available: answer.type === "hello" && (answer.state === "locked" || answer.state === "unlocked"),
      };
    }
    case "quiet": {
      const origin = pageOrigin(sender);
      if (token === null || origin === null) {
        return DECLINED;
      }
      const options = message.request !== null && typeof message.request === "object" ? message.request : {};
      const request = {type: "passkeys", token, origin};
      if (typeof options.rp_id === "string") {
        request.rp_id = options.rp_id;
      }
      const answer = await ask(request);
      // A locked vault cannot tell whether it holds a fitting passkey, so it keeps the request.
      const keep = answer.type === "locked" ||
          (answer.type === "passkeys" && quietOffers(answer.passkeys, options).length > 0);
      if (!keep) {
        return DECLINED;
      }
      await chrome.storage.session.set({[quietKey(tabId)]: {frameId, id: message.id, origin, options}});
      await setBadge(tabId, PASSKEY_BADGE);
      return {type: "waiting"};
    }
    case "cancel": {
      const stored = await storedQuiet(tabId);
      if (stored && stored.id === message.id && stored.frameId === frameId) {
        await chrome.storage.session.remove(quietKey(tabId));
        await countBadge(tabId, sender.tab.url);
        return {type: "cancelled"};
      }
      break;
    }
  }
  if (token === null) {
    return DECLINED;
  }
  const request = passkeyRequest(token, sender, message);
  if (request === null) {
    return DECLINED;
  }
  if (request.type === "passkey-cancel") {
    return ask(request);
  }
  return askLong(request);
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!sender.tab || typeof sender.tab.url !== "string" || sender.tab.url === "") {
    return false;
  }
  if (message === null || typeof message !== "object") {
    return false;
  }
  switch (message.type) {
    case "page":
      countBadge(sender.tab.id, sender.tab.url).catch(() => {});
      return false;
    case "save":
      offerSave(sender.tab, message).catch(() => {});
      return false;
    case "passkey":
      answerPasskey(message, sender).then(sendResponse, (error) => {
        console.error("tovarn pass: a passkey request failed", error);
        sendResponse(DECLINED);
      });
      return true;
    default:
      return false;
  }
});

chrome.tabs.onRemoved.addListener((tabId) => {
  chrome.storage.session.remove(quietKey(tabId));
});
