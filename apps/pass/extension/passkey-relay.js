// Carries passkey requests between the page's own world (passkey.js) and the background.
(() => {
  const MARK = "tovarn-passkey";
  const open = new Set();
  const quiet = new Set();

  function forget(id) {
    open.delete(id);
    quiet.delete(id);
  }

  function post(id, answer) {
    window.postMessage({[MARK]: "answer", id, answer}, "*");
  }

  async function relay(kind, id, request) {
    let answer;
    try {
      answer = await chrome.runtime.sendMessage({type: "passkey", kind, id, request});
    } catch (error) {
      // The extension was updated or reloaded: the browser's own handling takes over.
      if (kind !== "cancel") {
        forget(id);
        post(id, {type: "error", message: error && error.message ? error.message : String(error)});
      }
      return;
    }
    if (kind === "cancel") {
      return;
    }
    if (answer && answer.type === "waiting") {
      quiet.add(id);
      return;
    }
    forget(id);
    post(id, answer);
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window) {
      return;
    }
    const data = event.data;
    if (data === null || typeof data !== "object" || data[MARK] !== "ask") {
      return;
    }
    const {id, kind, request} = data;
    if (typeof id !== "string" || typeof kind !== "string") {
      return;
    }
    if (kind === "cancel") {
      forget(id);
    } else if (kind === "create" || kind === "get") {
      open.add(id);
    }
    relay(kind, id, request);
  });

  window.addEventListener("pagehide", (event) => {
    if (event.persisted) {
      return;
    }
    for (const id of [...open, ...quiet]) {
      forget(id);
      const failed = () => console.warn("tovarn pass: could not give up a passkey request");
      try {
        chrome.runtime.sendMessage({type: "passkey", kind: "cancel", id, request: {}}).catch(failed);
      } catch {
        failed();
      }
    }
  });

  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (message === null || typeof message !== "object") {
      return false;
    }
    if (message.type === "passkey-quiet-waiting") {
      sendResponse(quiet.has(message.id));
    } else if (message.type === "passkey-quiet-answer") {
      if (!quiet.has(message.id)) {
        sendResponse(false);
        return false;
      }
      forget(message.id);
      post(message.id, message.answer);
      sendResponse(true);
    }
    return false;
  });
})();
