// Calls an echoing service through whichever transport this page gets, and reports what came back.
// The same script runs on a page that may use the call scheme and on one whose policy blocks it.
import * as host from "/bridge/uvanto.js";

const report = (what, data) =>
  fetch("/bridge/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ what, window: host.currentWindowLabel(), href: location.href, data }),
  });

// An object whose JSON text is exactly `size` bytes and whose first member is named "__proto__": a
// JavaScript literal takes that member as the object's prototype, JSON.parse as a member of its own.
function sized(size) {
  const empty = JSON.stringify({ ["__proto__"]: { marked: true }, pad: "" });
  const value = JSON.parse(empty);
  value.pad = "x".repeat(size - empty.length);
  return value;
}

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: String(error) };
  }
}

async function run() {
  const out = {};
  out.small = await settle(host.invoke("plugin:updater|check", { a: 1, text: "\u00e9\u2603", list: [1, { b: null }] }));
  out.bytes = await settle(host.invoke("plugin:updater|download", new Uint8Array([0, 1, 2, 127, 128, 255])));
  out.buffer = await settle(host.invoke("plugin:updater|download", new Uint8Array(300).fill(7).buffer));
  for (const size of [10240, 10241]) {
    const sent = sized(size);
    const got = await settle(host.invoke("plugin:updater|check", sent));
    const value = got.value;
    out["at" + size] = {
      ok: got.ok,
      ownProto: got.ok && Object.prototype.hasOwnProperty.call(value, "__proto__"),
      inheritedMark: got.ok && Object.getPrototypeOf(value) !== Object.prototype && value.marked === true,
      padLength: got.ok ? value.pad.length : -1,
    };
  }
  out.refused = await settle(host.invoke("plugin:updater|nothing-here", {}));
  if (!location.pathname.endsWith("-fallback")) {
    // The heaviest call the host takes, {"pad":"x…"} of exactly 16 MiB of text, and one a byte heavier;
    // a light call sent behind the heavy one without waiting is answered too.
    const heaviest = 16 * 1024 * 1024 - '{"pad":""}'.length;
    const heavy = settle(host.invoke("plugin:updater|check", { pad: "x".repeat(heaviest) }));
    const behind = settle(host.invoke("plugin:updater|check", { behind: true }));
    const got = await heavy;
    out.heaviest = { ok: got.ok, padLength: got.ok ? got.value.pad.length : String(got.value) };
    out.behind = await behind;
    out.heavier = await settle(host.invoke("plugin:updater|check", { pad: "x".repeat(heaviest + 1) }));
  }
  await report("echo", out);
}

run().catch((error) => report("failed", { error: String(error) }));
