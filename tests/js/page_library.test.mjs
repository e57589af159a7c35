// The page-side library (uvanto/js) over the host's injected scripts, in this process standing in
// for a page of window "window-2":  node page_library.test.mjs <print_page_script executable>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import vm from "node:vm";

const printer = process.argv[2];

// The host as far as the library needs it: the event service's answers, every request recorded.
const requests = [];
let refuse = null;  // a text: the next call is refused with it
globalThis.window = globalThis;
globalThis.fetch = async (url, init) => {
  const command = decodeURIComponent(new URL(url).pathname.slice(1));
  const body = typeof init.body === "string" ? JSON.parse(init.body) : init.body;
  requests.push({ command, body, headers: init.headers });
  const answer = (value, marker = "ok") =>
    new Response(JSON.stringify(value), { headers: { "Content-Type": "application/json", "Uvanto-Response": marker } });
  if (refuse !== null) {
    const text = refuse;
    refuse = null;
    return answer(text, "error");
  }
  if (command === "plugin:event|listen") return answer(body.handler);
  if (command === "plugin:image|rgba") {
    return new Response(new Uint8Array([1, 2, 3, 255]), {
      headers: { "Content-Type": "application/octet-stream", "Uvanto-Response": "ok" },
    });
  }
  return answer(null);
};
vm.runInThisContext(execFileSync(printer, ["KEY", "window-2"], { encoding: "utf8" }));
const host = window.__UVANTO_HOST__;
const library = await import(new URL("../../uvanto/js/index.js", import.meta.url));

const last = () => requests[requests.length - 1];

test("the window's label comes from the host's metadata", () => {
  assert.equal(library.currentWindowLabel(), "window-2");
});

test("listen registers a lasting callback, filters on its own window and stops with unlisten", async () => {
  const got = [];
  const before = host.callbacks.size;
  const stop = await library.listen("order-ready", (event) => got.push(event));
  const { handler, ...rest } = last().body;
  assert.deepEqual(rest, { event: "order-ready", target: "window-2" });
  assert.equal(host.callbacks.size, before + 1);

  host.dispatchEvent({ event: "order-ready", payload: 1 }, [handler]);
  host.dispatchEvent({ event: "order-ready", payload: 2 }, [handler]);
  assert.deepEqual(got, [
    { event: "order-ready", payload: 1, id: handler },
    { event: "order-ready", payload: 2, id: handler },
  ]);

  await stop();
  assert.deepEqual([last().command, last().body], ["plugin:event|unlisten", { event: "order-ready", eventId: handler }]);
  assert.equal(host.callbacks.size, before);
  host.dispatchEvent({ event: "order-ready", payload: 3 }, [handler]);
  assert.equal(got.length, 2);
});

test("a listener for any window, and a refused listen leaves no callback behind", async () => {
  await library.listen("tick", () => {}, { target: null });
  assert.equal(last().body.target, null);
  const before = host.callbacks.size;
  refuse = 'illegal event name "a b"';
  await assert.rejects(library.listen("a b", () => {}), (error) => error === 'illegal event name "a b"');
  assert.equal(host.callbacks.size, before);
});

test("once hears one event and then stops listening", async () => {
  const got = [];
  await library.once("app-ready", (event) => got.push(event.payload));
  const handler = last().body.handler;
  host.dispatchEvent({ event: "app-ready", payload: null }, [handler]);
  host.dispatchEvent({ event: "app-ready", payload: "again" }, [handler]);
  assert.deepEqual(got, [null]);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual([last().command, last().body], ["plugin:event|unlisten", { event: "app-ready", eventId: handler }]);
});

test("emit and emitTo name the event service's operations and arguments", async () => {
  await library.emit("order-ready", { table: 4 });
  assert.deepEqual([last().command, last().body], ["plugin:event|emit", { event: "order-ready", payload: { table: 4 } }]);
  await library.emitTo("main", "order-ready", [1]);
  assert.deepEqual(
    [last().command, last().body],
    ["plugin:event|emit_to", { target: "main", event: "order-ready", payload: [1] }],
  );
});

test("a channel travels as its callback and hands on its messages in the host's order", async () => {
  const got = [];
  const channel = new library.Channel((message) => got.push(message));
  await library.invoke("plugin:updater|download", { rid: 1, onEvent: channel });
  assert.deepEqual(last().body, { rid: 1, onEvent: `__CHANNEL__:${channel.id}` });

  // Message 1 arrives first (message 0, large, is still being fetched).
  host.runCallback(channel.id, { index: 1, message: { event: "Progress" } });
  assert.deepEqual(got, []);
  host.runCallback(channel.id, { index: 0, message: { event: "Started" } });
  host.runCallback(channel.id, { index: 2, message: { event: "Finished" } });
  assert.deepEqual(got, [{ event: "Started" }, { event: "Progress" }, { event: "Finished" }]);
});

test("picture, menu, tray, path and process calls name their operations with camelCase arguments", async () => {
  const item = { rid: 3, id: "tray-quit", kind: "item" };
  const cases = [
    [() => library.image.new(new Uint8Array([1, 2, 3, 4]), 1, 1), "plugin:image|new", { rgba: [1, 2, 3, 4], width: 1, height: 1 }],
    [() => library.image.fromBytes(new Uint8Array([137, 80]).buffer), "plugin:image|from_bytes", { bytes: [137, 80] }],
    [() => library.image.fromPath("/data/tray.png"), "plugin:image|from_path", { path: "/data/tray.png" }],
    [() => library.image.size({ rid: 1 }), "plugin:image|size", { rid: 1 }],
    [() => library.menu.new("menu", { id: "bar", items: [item, 4] }), "plugin:menu|new", { kind: "menu", id: "bar", items: [3, 4] }],
    [() => library.menu.new("icon", { text: "A", icon: { rid: 1 } }), "plugin:menu|new", { kind: "icon", text: "A", icon: 1 }],
    [() => library.menu.new("predefined", { item: "quit" }), "plugin:menu|new", { kind: "predefined", item: "quit" }],
    [() => library.menu.append(2, item), "plugin:menu|append", { rid: 2, items: [3] }],
    [() => library.menu.insert({ rid: 2 }, [item], 1), "plugin:menu|insert", { rid: 2, items: [3], position: 1 }],
    [() => library.menu.remove(2, item), "plugin:menu|remove", { rid: 2, item: 3 }],
    [() => library.menu.removeAt(2, 0), "plugin:menu|remove_at", { rid: 2, position: 0 }],
    [() => library.menu.popup(2, { x: 4, y: 5 }), "plugin:menu|popup", { rid: 2, at: { x: 4, y: 5 } }],
    [() => library.menu.popup(2), "plugin:menu|popup", { rid: 2, at: null }],
    [() => library.menu.setAsWindowMenu(2, "window-0"), "plugin:menu|set_as_window_menu", { rid: 2, label: "window-0" }],
    [() => library.menu.setAsWindowMenu(2), "plugin:menu|set_as_window_menu", { rid: 2 }],
    [() => library.menu.setAccelerator(item, null), "plugin:menu|set_accelerator", { rid: 3, accelerator: null }],
    [() => library.menu.setIcon(item, null), "plugin:menu|set_icon", { rid: 3, icon: null }],
    [() => library.tray.new({ id: "t", icon: { rid: 1 }, menu: 2, menuOnLeftClick: false }), "plugin:tray|new",
      { id: "t", icon: 1, menu: 2, menuOnLeftClick: false }],
    [() => library.tray.setMenu({ rid: 5 }, null), "plugin:tray|set_menu", { rid: 5, menu: null }],
    [() => library.tray.setShowMenuOnLeftClick(5, true), "plugin:tray|set_show_menu_on_left_click", { rid: 5, onLeft: true }],
    [() => library.tray.setIconWithAsTemplate(5, 1, true), "plugin:tray|set_icon_with_as_template",
      { rid: 5, icon: 1, asTemplate: true }],
    [() => library.tray.removeById("t"), "plugin:tray|remove_by_id", { id: "t" }],
    [() => library.path.resolveDirectory(library.BaseDirectory.AppData, "icons"), "plugin:path|resolve_directory",
      { directory: 14, path: "icons" }],
    [() => library.path.join("/a", "b"), "plugin:path|join", { paths: ["/a", "b"] }],
    [() => library.path.basename("/a/b.png", ".png"), "plugin:path|basename", { path: "/a/b.png", ext: ".png" }],
    [() => library.process.restart(), "plugin:process|restart", {}],
  ];
  for (const [call, command, body] of cases) {
    await call();
    assert.deepEqual([last().command, last().body], [command, body]);
  }
});

test("a picture's pixels come back as bytes", async () => {
  const pixels = await library.image.rgba({ rid: 1 });
  assert.ok(pixels instanceof Uint8Array);
  assert.deepEqual(Array.from(pixels), [1, 2, 3, 255]);
  assert.deepEqual(last().body, { rid: 1 });
});
