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
const answers = {};  // command -> the host's answer, for the operations that answer more than null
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
  if (command in answers) return answer(answers[command]);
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

// ---- updater

const offer = { rid: 3, currentVersion: "0.3.3", version: "0.4.0", date: null, body: "Notas", rawJson: { version: "v0.4.0" } };

test("check sends only the options given, headers as pairs, and gives an Update or null", async () => {
  answers["plugin:updater|check"] = offer;
  const update = await library.updater.check({ headers: { "X-Station": 4 }, timeout: 5000, allowDowngrades: false });
  assert.deepEqual([last().command, last().body], [
    "plugin:updater|check",
    { headers: [["X-Station", "4"]], timeout: 5000, allowDowngrades: false },
  ]);
  assert.ok(update instanceof library.Update);
  assert.deepEqual({ ...update }, offer);

  for (const [headers, pairs] of [
    [[["Accept", "application/json"]], [["Accept", "application/json"]]],
    [new Headers({ accept: "text/plain" }), [["accept", "text/plain"]]],
    [new Map([["X-A", "1"]]), [["X-A", "1"]]],
  ]) {
    await library.updater.check({ headers, proxy: "http://proxy:3128", target: "windows-x86_64-msi" });
    assert.deepEqual(last().body, { headers: pairs, proxy: "http://proxy:3128", target: "windows-x86_64-msi" });
  }

  answers["plugin:updater|check"] = null;
  assert.equal(await library.updater.check(), null);
  assert.deepEqual(last().body, {});
});

test("download reports through a channel in order, and install names the update and the kept bytes", async () => {
  const update = new library.Update(offer);
  const before = requests.length;
  await assert.rejects(update.install(), (error) => error === "the update has not been downloaded");
  assert.equal(requests.length, before, "nothing reaches the host before a download");

  answers["plugin:updater|download"] = 8;
  const events = [];
  await update.download((event) => events.push(event), { timeout: 1000, headers: [["Authorization", "t"]] });
  const sent = last().body;
  assert.equal(last().command, "plugin:updater|download");
  assert.match(sent.onEvent, /^__CHANNEL__:\d+$/);
  assert.deepEqual({ ...sent, onEvent: "" }, { rid: 3, onEvent: "", timeout: 1000, headers: [["Authorization", "t"]] });
  const channel = Number(sent.onEvent.split(":")[1]);
  host.runCallback(channel, { index: 1, message: { event: "Progress", data: { chunkLength: 4 } } });
  host.runCallback(channel, { index: 0, message: { event: "Started", data: { contentLength: 4 } } });
  host.runCallback(channel, { index: 2, message: { event: "Finished" } });
  assert.deepEqual(events.map((e) => e.event), ["Started", "Progress", "Finished"]);

  await update.install();
  assert.deepEqual([last().command, last().body], ["plugin:updater|install", { updateRid: 3, bytesRid: 8 }]);

  // A second download replaces the kept bytes, and the host may let the first go.
  answers["plugin:updater|download"] = 9;
  await update.download(() => {});
  assert.deepEqual([last().command, last().body], ["plugin:resources|close", { rid: 8 }]);
  await update.close();
  assert.deepEqual(requests.slice(-2).map((r) => [r.command, r.body]), [
    ["plugin:resources|close", { rid: 9 }],
    ["plugin:resources|close", { rid: 3 }],
  ]);
});

test("downloadAndInstall is one call with the channel and the download options", async () => {
  const update = new library.Update(offer);
  await update.downloadAndInstall(() => {}, { timeout: 250 });
  assert.equal(last().command, "plugin:updater|download_and_install");
  assert.deepEqual({ ...last().body, onEvent: "" }, { rid: 3, onEvent: "", timeout: 250 });

  const text = "The signature was created with a different key than the one provided";
  refuse = text;
  await assert.rejects(update.downloadAndInstall(() => {}), (error) => error === text);
});

test("window, web view and application calls name their operations and the window", async () => {
  const own = library.windows.current();
  const other = new library.AppWindow("main");
  const cases = [
    [() => own.title(), "plugin:window|title", { label: "window-2" }],
    [() => other.setTitle("Caixa"), "plugin:window|set_title", { title: "Caixa", label: "main" }],
    [() => other.innerSize(), "plugin:window|inner_size", { label: "main" }],
    [() => own.outerPosition(), "plugin:window|outer_position", { label: "window-2" }],
    [() => own.isMaximized(), "plugin:window|is_maximized", { label: "window-2" }],
    [() => other.toggleMaximize(), "plugin:window|toggle_maximize", { label: "main" }],
    [() => own.close(), "plugin:window|close", { label: "window-2" }],
    [() => own.currentMonitor(), "plugin:window|current_monitor", { label: "window-2" }],
    [() => library.windows.labels(), "plugin:window|get_all_windows", {}],
    [() => library.windows.monitorFromPoint(10, 20), "plugin:window|monitor_from_point", { x: 10, y: 20 }],
    [() => library.webviews.size(), "plugin:webview|webview_size", { label: "window-2" }],
    [() => library.webviews.toggleDevtools("main"), "plugin:webview|internal_toggle_devtools", { label: "main" }],
    [() => library.app.bundleType(), "plugin:app|bundle_type", {}],
    [() => library.app.uvantoVersion(), "plugin:app|uvanto_version", {}],
  ];
  for (const [run, command, body] of cases) {
    await run();
    assert.deepEqual([last().command, last().body], [command, body]);
  }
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

test("an application event listener travels as a channel and is removed with the same one", async () => {
  const got = [];
  const stop = await library.app.onEvent("back", (message) => got.push(message));
  const { event, handler } = last().body;
  assert.equal(last().command, "plugin:app|register_listener");
  assert.equal(event, "back");
  const id = Number(handler.slice("__CHANNEL__:".length));
  host.runCallback(id, { index: 0, message: { event: "back", payload: 1 } });
  assert.deepEqual(got, [{ event: "back", payload: 1 }]);
  await stop();
  assert.deepEqual([last().command, last().body], ["plugin:app|remove_listener", { event: "back", handler }]);
});

test("a picture's pixels come back as bytes", async () => {
  const pixels = await library.image.rgba({ rid: 1 });
  assert.ok(pixels instanceof Uint8Array);
  assert.deepEqual(Array.from(pixels), [1, 2, 3, 255]);
  assert.deepEqual(last().body, { rid: 1 });
});
