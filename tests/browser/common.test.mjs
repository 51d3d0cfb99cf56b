// The extension's shared module under node, against a fake `chrome`.
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {test} from "node:test";

// Storage and messaging that the module reaches through `chrome`; each test sets what it needs.
const fake = {
  local: {},
  session: {},
  native: async () => ({type: "hello", state: "unlocked"}),
  tabMessage: async () => true,
  sentToTabs: [],
};

function area(name) {
  return {
    get: async (key) => (key in fake[name] ? {[key]: fake[name][key]} : {}),
    set: async (items) => Object.assign(fake[name], items),
    remove: async (key) => {
      delete fake[name][key];
    },
  };
}

globalThis.chrome = {
  storage: {local: area("local"), session: area("session")},
  runtime: {
    sendNativeMessage: (host, request) => fake.native(host, request),
    lastError: undefined,
  },
  tabs: {
    sendMessage: (tabId, message, options) => {
      fake.sentToTabs.push({tabId, message, options});
      return fake.tabMessage(tabId, message, options);
    },
  },
};

const common = await import("../../apps/pass/extension/common.js");

test("pairingCode equals the hub's code for the shared vectors", () => {
  const vectors = readFileSync(new URL("../../apps/pass/link/tests/data/pairing_codes.txt", import.meta.url), "utf8")
                      .split("\n")
                      .filter((line) => line.trim() !== "");
  assert.ok(vectors.length >= 5);
  for (const line of vectors) {
    const [token, first, last] = line.split(" ");
    assert.equal(common.pairingCode(token), `${first} ${last}`, token);
  }
});

test("pairingCode takes only 64 lowercase hex digits", () => {
  const good = "ab".repeat(32);
  for (const token of [null, undefined, 42, "", good.slice(2), `${good}00`, good.toUpperCase(), `${good.slice(1)}g`,
                       ` ${good.slice(1)}`]) {
    assert.equal(common.pairingCode(token), null, String(token));
  }
});

test("newToken makes 64 lowercase hex digits, new each time", () => {
  const a = common.newToken();
  const b = common.newToken();
  assert.match(a, /^[0-9a-f]{64}$/);
  assert.notEqual(a, b);
  assert.notEqual(common.pairingCode(a), null);
});

test("badgeText counts logins up to 9+", () => {
  const logins = (n) => ({type: "logins", logins: Array.from({length: n}, (_, i) => ({id: String(i)}))});
  const cases = [
    [logins(0), ""],
    [logins(1), "1"],
    [logins(9), "9"],
    [logins(10), "9+"],
    [logins(250), "9+"],
    [{type: "locked"}, ""],
    [{type: "error", message: "x"}, ""],
    [{type: "logins"}, ""],
    [null, ""],
  ];
  for (const [answer, text] of cases) {
    assert.equal(common.badgeText(answer), text, JSON.stringify(answer));
  }
});

test("sections group by server in first-seen order and keep the order inside", () => {
  const list = [
    {id: "1", server: "work"},
    {id: "2"},
    {id: "3", server: "work"},
    {id: "4", server: "home, shared"},
    {id: "5", server: ""},
  ];
  assert.deepEqual(common.sections(list).map((g) => [g.server, g.entries.map((e) => e.id)]),
                   [["work", ["1", "3"]], ["", ["2", "5"]], ["home, shared", ["4"]]]);
  assert.deepEqual(common.sections([]), []);
});

test("quietOffers keeps what the allow list names, all when it is empty", () => {
  const passkeys = [{id: "a"}, {id: "b"}, {id: "c"}];
  const cases = [
    [{}, ["a", "b", "c"]],
    [{allow: []}, ["a", "b", "c"]],
    [{allow: ["c", "a"]}, ["a", "c"]],
    [{allow: ["z"]}, []],
    [undefined, ["a", "b", "c"]],
  ];
  for (const [options, ids] of cases) {
    assert.deepEqual(common.quietOffers(passkeys, options).map((p) => p.id), ids, JSON.stringify(options));
  }
  assert.deepEqual(common.quietOffers(undefined, {}), []);
});

test("pageOrigin takes the frame's origin only when it is the tab's", () => {
  const tab = {id: 7, url: "https://login.example.com:8443/sign-in?next=/"};
  const cases = [
    [{origin: "https://login.example.com:8443", tab}, "https://login.example.com:8443"],
    [{origin: "https://login.example.com", tab}, null],
    [{origin: "https://ads.example.net", tab}, null],
    [{origin: "null", tab}, null],
    [{tab}, null],
    [{origin: "https://login.example.com:8443"}, null],
    [{origin: "https://a.test", tab: {id: 1, url: "not a url"}}, null],
    [{origin: "http://localhost:3000", tab: {id: 1, url: "http://localhost:3000/"}}, "http://localhost:3000"],
  ];
  for (const [sender, origin] of cases) {
    assert.equal(common.pageOrigin(sender), origin, JSON.stringify(sender));
  }
});

test("passkeyRequest names the tab, frame and page-side id, and sends only what the hub reads", () => {
  const sender = {origin: "https://a.test", tab: {id: 12, url: "https://a.test/x"}, frameId: 3};
  const options = {challenge: "AAEC", rp_name: "A"};
  assert.equal(JSON.stringify(common.passkeyRequest("t", sender, {kind: "create", id: "k-0", request: options})),
               '{"type":"passkey-create","token":"t","request":"12/3/k-0","origin":"https://a.test",' +
                   '"options":{"challenge":"AAEC","rp_name":"A"}}');
  assert.equal(JSON.stringify(common.passkeyRequest("t", {...sender, frameId: undefined},
                                                    {kind: "cancel", id: "k-1", request: {}})),
               '{"type":"passkey-cancel","token":"t","request":"12/0/k-1"}');
  assert.equal(common.passkeyRequest("t", sender, {kind: "get", id: "k-2", request: options}).type, "passkey-get");
  assert.equal(common.passkeyRequest("t", sender, {kind: "quiet", id: "k-3"}), null);
  assert.equal(common.passkeyRequest("t", {...sender, origin: "https://b.test"}, {kind: "create", id: "k-4"}), null);
});

test("ask turns a failed or empty native call into one error shape", async () => {
  const cases = [
    [async () => ({type: "logins", logins: []}), {type: "logins", logins: []}],
    [async () => {
      throw new Error("Specified native messaging host not found.");
    }, {type: "error", message: "Specified native messaging host not found."}],
    [async () => undefined, {type: "error"}],
    [async () => "text", {type: "error"}],
  ];
  for (const [native, answer] of cases) {
    fake.native = native;
    assert.deepEqual(await common.ask({type: "hello", token: null}), answer);
  }
});

test("quietWaiting keeps a waiting entry and drops one whose frame gave up", async () => {
  const entry = {frameId: 2, id: "k-5", origin: "https://a.test", options: {challenge: "AA"}};
  const cases = [
    [async () => true, entry],
    [async () => false, null],
    [async () => undefined, null],
    [async () => {
      throw new Error("Could not establish connection. Receiving end does not exist.");
    }, null],
  ];
  for (const [answer, result] of cases) {
    fake.session = {[common.quietKey(4)]: entry};
    fake.sentToTabs = [];
    fake.tabMessage = answer;
    assert.deepEqual(await common.quietWaiting(4), result);
    assert.deepEqual(fake.sentToTabs,
                     [{tabId: 4, message: {type: "passkey-quiet-waiting", id: "k-5"}, options: {frameId: 2}}]);
    assert.equal(common.quietKey(4) in fake.session, result !== null);
  }
  fake.session = {};
  fake.sentToTabs = [];
  assert.equal(await common.quietWaiting(4), null);
  assert.deepEqual(fake.sentToTabs, []);
});

test("storedToken reads the local token", async () => {
  fake.local = {};
  assert.equal(await common.storedToken(), null);
  fake.local = {token: "ab".repeat(32)};
  assert.equal(await common.storedToken(), "ab".repeat(32));
});
