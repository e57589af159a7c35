// The scripts the host injects, run in a fake page (a fresh JavaScript realm with a recording fetch,
// a recording script message handler and hand-driven timers):
//   node page_scripts.test.mjs <print_page_script executable>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const printer = process.argv[2];
const scriptsDir = new URL("../../uvanto/src/ipc/js/", import.meta.url);
const KEY = "k!Y.0-9:+=^*?&<>()[]";

function makePage({ answer = okJson(null), services = [], script } = {}) {
  const page = { requests: [], posted: [], warnings: [], errors: [], timers: [] };
  const context = vm.createContext({
    console: {
      warn: (...parts) => page.warnings.push(parts.join(" ")),
      error: (...parts) => page.errors.push(parts.join(" ")),
      log() {},
    },
    crypto: globalThis.crypto,
    Headers,
    fetch: async (url, init) => {
      page.requests.push({ url, init });
      return answer(url, init);
    },
    setInterval: (fn, ms) => page.timers.push({ fn, ms, cleared: false }),
    clearInterval: (id) => {
      page.timers[id - 1].cleared = true;
    },
    __posted: page.posted,
  });
  vm.runInContext(
    "globalThis.window = globalThis;" +
      "window.webkit = { messageHandlers: { ipc: { postMessage: (text) => __posted.push(text) } } };",
    context,
  );
  const text = script ?? execFileSync(printer, [KEY, "window-2", ...services], { encoding: "utf8" });
  vm.runInContext(text, context);
  page.run = (code) => vm.runInContext(code, context);
  page.host = page.run("window.__UVANTO_HOST__");
  return page;
}

const response = (body, headers, status = 200) => new Response(body, { status, headers });
function okJson(value) {
  return () => response(JSON.stringify(value), { "Content-Type": "application/json", "Uvanto-Response": "ok" });
}
// Lets the page's promise chains run until `done()` holds (a few turns of the event loop at most).
async function until(done) {
  for (let turn = 0; turn < 100 && !done(); turn += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(done(), "the page did not get there");
}

// The realm's values become plain ones of this realm, so deepEqual compares content only.
const plain = (value) => JSON.parse(JSON.stringify(value));

test("the globals and the host object's members are read-only and hidden from enumeration", () => {
  const page = makePage();
  assert.equal(page.run("window.__UVANTO__"), true);
  page.run("window.__UVANTO__ = false; window.__UVANTO_HOST__ = {}; window.__UVANTO_HOST__.invoke = null;");
  assert.equal(page.run("window.__UVANTO__"), true);
  assert.equal(typeof page.run("window.__UVANTO_HOST__.invoke"), "function");
  assert.equal(page.run("Object.keys(window.__UVANTO_HOST__).length"), 0);
  const members = [
    "postMessage", "localAddress", "os", "fetchChannelData", "metadata", "ipc", "callbacks",
    "registerCallback", "unregisterCallback", "runCallback", "invoke", "dispatchEvent", "services",
  ];
  for (const name of members) {
    const d = page.run(`Object.getOwnPropertyDescriptor(window.__UVANTO_HOST__, ${JSON.stringify(name)})`);
    assert.ok(d, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }
  assert.equal(page.host.os, "linux");
  assert.deepEqual(plain(page.host.metadata), {
    currentWindow: { label: "window-2" },
    currentWebview: { windowLabel: "window-2", label: "window-2" },
  });
  assert.equal(page.host.localAddress("plugin:a|b c", "ipc"), "ipc://localhost/plugin%3Aa%7Cb%20c");
  assert.ok(page.run("Object.isFrozen(window.ipc)"));
});

test("the services' scripts run last, with the whole host object in place", () => {
  const page = makePage({
    services: ["window.__UVANTO_HOST__.services.first = typeof window.__UVANTO_HOST__.invoke", "window.order = 2"],
  });
  assert.equal(page.host.services.first, "function");
  assert.equal(page.run("window.order"), 2);
});

test("invoke sends one POST to the call address with the bridge's headers over the page's own", async () => {
  const page = makePage({ answer: okJson({ listening: 1 }) });
  const result = await page.run(`window.__UVANTO_HOST__.invoke("plugin:event|listen", { event: "a" }, {
      headers: { "X-Page": "mine", "Uvanto-Invoke-Key": "forged", "Content-Type": "text/plain" } })`);
  assert.deepEqual(plain(result), { listening: 1 });
  assert.equal(page.requests.length, 1);
  const { url, init } = page.requests[0];
  assert.equal(url, "ipc://localhost/plugin%3Aevent%7Clisten");
  assert.equal(init.method, "POST");
  assert.equal(init.headers.get("X-Page"), "mine");
  assert.equal(init.headers.get("Uvanto-Invoke-Key"), KEY);
  assert.equal(init.headers.get("Content-Type"), "application/json");
  const ids = [init.headers.get("Uvanto-Callback"), init.headers.get("Uvanto-Error")];
  for (const id of ids) assert.match(id, /^\d+$/);
  assert.notEqual(ids[0], ids[1]);
  assert.equal(init.body, '{"event":"a"}');
  assert.equal(page.host.callbacks.size, 0, "both one-shot callbacks are gone once the call settled");
});

test("bytes go raw, everything else as JSON with the replacements", async () => {
  const cases = [
    { payload: "new Uint8Array([1, 2, 255])", type: "application/octet-stream", bytes: [1, 2, 255] },
    { payload: "new Uint8Array([7, 8]).buffer", type: "application/octet-stream", bytes: [7, 8] },
    { payload: "new Int16Array([1, -1])", type: "application/octet-stream", bytes: [1, 0, 255, 255] },
    { payload: "[1, 2, 3]", type: "application/octet-stream", array: [1, 2, 3] },
    {
      payload: `({ m: new Map([["k", 1]]), u: new Uint8Array([4, 5]), b: new Uint8Array([6]).buffer,
                   c: { __UVANTO_TO_IPC__: () => "__CHANNEL__:9" }, n: null })`,
      type: "application/json",
      json: '{"m":{"k":1},"u":[4,5],"b":[6],"c":"__CHANNEL__:9","n":null}',
    },
    { payload: '"text"', type: "application/json", json: '"text"' },
    { payload: "undefined", type: "application/json", json: "{}" },
  ];
  for (const c of cases) {
    const page = makePage();
    await page.run(`window.__UVANTO_HOST__.invoke("cmd", ${c.payload})`);
    const { init } = page.requests[0];
    assert.equal(init.headers.get("Content-Type"), c.type, c.payload);
    if (c.json !== undefined) assert.equal(init.body, c.json, c.payload);
    if (c.array !== undefined) {
      assert.ok(Array.isArray(init.body), c.payload);
      assert.deepEqual([...init.body], c.array);
    }
    if (c.bytes !== undefined) {
      const view = ArrayBuffer.isView(init.body) ? init.body : new Uint8Array(init.body);
      assert.deepEqual([...new Uint8Array(view.buffer, view.byteOffset, view.byteLength)], c.bytes, c.payload);
    }
  }
});

test("answers are read by the first piece of their content type and settle the promise", async () => {
  const cases = [
    { answer: ['{"x":1}', { "Content-Type": "application/json", "Uvanto-Response": "ok" }], resolves: { x: 1 } },
    { answer: ['{"x":1}', { "Content-Type": "application/json, text/plain", "Uvanto-Response": "ok" }], resolves: { x: 1 } },
    {
      answer: ['"Command plugin:window|hide not allowed by ACL"', { "Content-Type": "application/json", "Uvanto-Response": "error" }],
      rejects: "Command plugin:window|hide not allowed by ACL",
    },
    { answer: ["unknown content type", { "Content-Type": "text/plain" }, 500], rejects: "unknown content type" },
    { answer: ["only POST and OPTIONS are allowed", { "Content-Type": "text/plain" }, 405], rejects: "only POST and OPTIONS are allowed" },
    { answer: [new Uint8Array([9, 8]), { "Content-Type": "application/octet-stream", "Uvanto-Response": "ok" }], bytes: [9, 8] },
  ];
  for (const c of cases) {
    const page = makePage({ answer: () => response(...c.answer) });
    const call = page.run('window.__UVANTO_HOST__.invoke("cmd")');
    if (c.rejects !== undefined) {
      await assert.rejects(call, (error) => error === c.rejects);
      continue;
    }
    const value = await call;
    if (c.bytes !== undefined) {
      assert.ok(value instanceof ArrayBuffer);
      assert.deepEqual([...new Uint8Array(value)], c.bytes);
    } else {
      assert.deepEqual(plain(value), c.resolves);
    }
  }
});

test("a failed fetch moves the page to web messages for good, and the call is not lost", async () => {
  const failures = [
    () => Promise.reject(new TypeError("Load failed")),
    () => response("{not json", { "Content-Type": "application/json", "Uvanto-Response": "ok" }),
  ];
  for (const answer of failures) {
    const page = makePage({ answer });
    const first = page.run(
      'window.__UVANTO_HOST__.invoke("plugin:x|y", new Uint8Array([1, 2, 3]), { headers: { "X-Page": "1" } })',
    );
    await until(() => page.posted.length === 1);
    assert.equal(page.warnings.length, 1);
    const message = JSON.parse(page.posted[0]);
    const init = page.requests[0].init;
    assert.deepEqual(message, {
      cmd: "plugin:x|y",
      callback: Number(init.headers.get("Uvanto-Callback")),
      error: Number(init.headers.get("Uvanto-Error")),
      payload: [1, 2, 3],
      options: { headers: { "X-Page": "1" }, customProtocolIpcBlocked: true },
      invokeKey: KEY,
    });
    // The host answers the fallback call by evaluating the callback runner.
    page.run(`window.__UVANTO_HOST__.runCallback(${message.callback}, 42)`);
    assert.equal(await first, 42);

    // Later calls go straight to web messages.
    page.run('window.__UVANTO_HOST__.invoke("plugin:x|z", { a: new Uint8Array([5]) })');
    assert.equal(page.requests.length, 1);
    assert.equal(page.posted.length, 2);
    assert.deepEqual(JSON.parse(page.posted[1]).payload, { a: [5] });
  }
});

test("the callback runner warns about an id it does not know and calls nothing", () => {
  const page = makePage();
  page.run("window.hits = 0; window.known = window.__UVANTO_HOST__.registerCallback(() => window.hits++, false)");
  page.run("window.__UVANTO_HOST__.runCallback(window.known + 1, 'x')");
  assert.equal(page.run("window.hits"), 0);
  assert.equal(page.warnings.length, 1);
  assert.match(page.warnings[0], new RegExp(String(page.run("window.known + 1"))));
  page.run("window.__UVANTO_HOST__.runCallback(window.known, 'x'); window.__UVANTO_HOST__.runCallback(window.known, 'y')");
  assert.equal(page.run("window.hits"), 2, "a lasting callback runs every time");
  page.run("window.once = window.__UVANTO_HOST__.registerCallback(() => window.hits++, true)");
  page.run("window.__UVANTO_HOST__.runCallback(window.once, 1); window.__UVANTO_HOST__.runCallback(window.once, 2)");
  assert.equal(page.run("window.hits"), 3, "a one-shot callback runs once");
  assert.equal(page.warnings.length, 2);
});

test("calls made before the dispatch function exists wait, and go out in order once it does", () => {
  // The same scripts without the dispatch function's.
  const source = (name) => readFileSync(new URL(name + ".js", scriptsDir), "utf8");
  const script =
    `${source("host")}();\n${source("transport")}(${JSON.stringify(KEY)}, "linux", "plugin:__uvanto_channel__|fetch");\n` +
    `${source("metadata")}("main");\n${source("core")}();\n`;
  const page = makePage({ script });
  page.run('window.__UVANTO_HOST__.invoke("first"); window.__UVANTO_HOST__.invoke("second")');
  assert.equal(page.timers.length, 1, "one poll for all the waiting calls");
  assert.equal(page.timers[0].ms, 50);
  page.timers[0].fn();
  assert.equal(page.requests.length, 0);
  page.run(`Object.defineProperty(window.__UVANTO_HOST__, "ipc", {
      value: (message) => window.__UVANTO_HOST__.postMessage(message) })`);
  assert.equal(page.requests.length, 0, "nothing goes before the next poll");
  page.timers[0].fn();
  assert.deepEqual(page.requests.map((r) => r.url), ["ipc://localhost/first", "ipc://localhost/second"]);
  assert.equal(page.timers[0].cleared, true);
  page.run('window.__UVANTO_HOST__.invoke("third")');
  assert.equal(page.requests.length, 3, "once it exists, calls go at once");
});

test("the event-dispatch function gives each listener its own event object with its id", () => {
  const page = makePage();
  page.run(`window.got = [];
    window.a = window.__UVANTO_HOST__.registerCallback((e) => window.got.push(e), false);
    window.b = window.__UVANTO_HOST__.registerCallback((e) => window.got.push(e), false);
    window.__UVANTO_HOST__.dispatchEvent({ event: "tick", payload: { n: 1 } }, [window.a, 4294967295, window.b]);`);
  const [a, b] = [page.run("window.a"), page.run("window.b")];
  assert.deepEqual(plain(page.run("window.got")), [
    { event: "tick", payload: { n: 1 }, id: a },
    { event: "tick", payload: { n: 1 }, id: b },
  ]);
  assert.equal(page.warnings.length, 0, "a listener that is going away is skipped quietly");
});

test("held channel data is fetched under its id and handed to the channel's callback", async () => {
  const page = makePage({
    answer: () => response(new Uint8Array([1, 2, 3]), { "Content-Type": "application/octet-stream", "Uvanto-Response": "ok" }),
  });
  page.run(`window.got = [];
    window.channel = window.__UVANTO_HOST__.registerCallback((m) => window.got.push(m), false);
    window.__UVANTO_HOST__.fetchChannelData(window.channel, 3, 17);`);
  await until(() => page.run("window.got.length") === 1);
  const { url, init } = page.requests[0];
  assert.equal(url, "ipc://localhost/plugin%3A__uvanto_channel__%7Cfetch");
  assert.equal(init.headers.get("Uvanto-Channel-Id"), "17");
  const got = page.run("window.got");
  assert.equal(got[0].index, 3);
  assert.deepEqual([...new Uint8Array(got[0].message)], [1, 2, 3]);
});
