// What a page of the web application may and may not do through the bridge, as the page sees it.
import * as host from "/bridge/uvanto.js";

const report = (what, data) =>
  fetch("/bridge/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ what, window: host.currentWindowLabel(), href: location.href, data }),
  });

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: String(error) };
  }
}

const address = (command) => "ipc://localhost/" + encodeURIComponent(command);

async function run() {
  const out = {};
  // A listener registered now: the start-up event has been sent before any page could listen.
  const seen = [];
  await host.listen("app-ready", () => seen.push("app-ready"));
  const probed = new Promise((resolve) => host.listen("probe", (event) => resolve(event.payload)));

  out.hide = await settle(host.invoke("plugin:window|hide"));
  out.dragging = await settle(host.invoke("plugin:window|start_dragging"));
  out.permissionState = await settle(host.invoke("plugin:notification|permission_state"));

  const get = await fetch(address("plugin:event|emit"));
  const options = await fetch(address("plugin:event|emit"), { method: "OPTIONS" });
  out.get = { status: get.status, body: await get.text() };
  out.options = { status: options.status };

  // A call with a key that is not the page's: the host drops it, and the page waits for ever.
  const wrongKey = fetch(address("plugin:event|emit"), {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "Uvanto-Callback": "1",
      "Uvanto-Error": "2",
      "Uvanto-Invoke-Key": "0000000000000000000a",
    },
    body: JSON.stringify({ event: "probe", payload: "wrong key" }),
  }).then(() => "settled", () => "settled");

  await host.emit("probe", "from the page");
  out.probe = await probed;
  // The wrong-key call had as long as every call above and this event took, and then some.
  out.wrongKey = await Promise.race([wrongKey, new Promise((resolve) => setTimeout(() => resolve("pending"), 3000))]);
  out.appReady = seen;
  await report("admission", out);
  location.href = "https://127.0.0.1/bridge/outside";
}

run().catch((error) => report("failed", { error: String(error) }));
