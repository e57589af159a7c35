// The drag-region script in a fake page, after the host's own scripts: which presses move the
// window, which toggle its maximized state, and which are left to the page.
//   node window_drag.test.mjs <print_page_script executable>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const printer = process.argv[2];
const dragScript = readFileSync(new URL("../../uvanto/src/services/js/window_drag.js", import.meta.url), "utf8");

// The page as far as the script needs it: elements with attributes, other nodes, the document's
// listeners, and the host's calls as the transport sends them.
class Element {
  constructor(tagName, attributes = {}) {
    this.tagName = tagName;
    this.attributes = attributes;
  }
  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
  }
}
class OtherNode {}  // an SVG element, a shadow root, the document, the window

const listeners = [];
const commands = [];
globalThis.window = globalThis;
globalThis.HTMLElement = Element;
globalThis.document = { addEventListener: (type, listener) => listeners.push({ type, listener }) };
globalThis.fetch = async (url) => {
  commands.push(decodeURIComponent(new URL(url).pathname.slice(1)));
  return new Response("null", { headers: { "Content-Type": "application/json", "Uvanto-Response": "ok" } });
};
vm.runInThisContext(
  execFileSync(printer, ["KEY", "main", dragScript + '("data-uvanto-drag-region");'], { encoding: "utf8" }),
);
const attribute = window.__UVANTO_HOST__.services.window.dragRegionAttribute;

const mark = (tagName, value, extra = {}) => new Element(tagName, { [attribute]: value, ...extra });
const plain = (tagName, extra = {}) => new Element(tagName, extra);

// Presses the innermost node of `path` (innermost first).
async function press(path, { button = 0, detail = 1 } = {}) {
  const event = {
    button,
    detail,
    prevented: false,
    stopped: false,
    composedPath: () => path,
    preventDefault() { this.prevented = true; },
    stopImmediatePropagation() { this.stopped = true; },
  };
  const before = commands.length;
  for (const { type, listener } of listeners) if (type === "mousedown") listener(event);
  await new Promise((resolve) => setImmediate(resolve));
  return { event, sent: commands.slice(before) };
}

const START = "plugin:window|start_dragging";
const TOGGLE = "plugin:window|internal_toggle_maximize";

test("the script listens to the document's presses and names its attribute", () => {
  assert.equal(attribute, "data-uvanto-drag-region");
  assert.deepEqual(listeners.map((l) => l.type), ["mousedown"]);
});

test("which presses drag, by the marks on the way out from the pressed element", async () => {
  const body = plain("BODY");
  const deep = mark("DIV", "deep");
  const empty = mark("DIV", "");
  const cases = [
    ["the marked element itself", [empty, body], START],
    ["'true' on the element itself", [mark("HEADER", "true"), body], START],
    ["a child of an empty-marked element", [plain("SPAN"), empty, body], null],
    ["a child of a 'true'-marked element", [plain("SPAN"), mark("DIV", "true"), body], null],
    ["a child deep inside a 'deep' element", [plain("SPAN"), plain("P"), deep, body], START],
    ["a button inside a 'deep' element", [plain("BUTTON"), deep, body], null],
    ["a text inside a button inside a 'deep' element", [plain("SPAN"), plain("BUTTON"), deep, body], null],
    ["a button marked itself", [mark("BUTTON", ""), deep, body], START],
    ["a button marked 'deep' around a span", [plain("SPAN"), mark("BUTTON", "deep"), body], START],
    ["'false' inside a 'deep' element", [plain("SPAN"), mark("DIV", "false"), deep, body], null],
    ["'false' on the pressed element", [mark("DIV", "false"), deep], null],
    ["another value goes on outwards", [mark("SPAN", "maybe"), deep, body], START],
    ["no mark anywhere", [plain("SPAN"), plain("DIV"), body], null],
    ["nodes that are not HTML elements are passed over", [new OtherNode(), plain("SPAN"), deep, new OtherNode()], START],
    ["an SVG node pressed inside an empty-marked element", [new OtherNode(), empty, body], null],
    ["a link", [plain("A", { href: "/x" }), deep], null],
    ["an input", [plain("INPUT"), deep], null],
    ["a select", [plain("SELECT"), deep], null],
    ["a text area", [plain("TEXTAREA"), deep], null],
    ["a label", [plain("LABEL"), deep], null],
    ["a summary", [plain("SUMMARY"), deep], null],
    ["an editable element", [plain("DIV", { contenteditable: "" }), deep], null],
    ["an element made not editable", [plain("DIV", { contenteditable: "false" }), deep], START],
    ["an element in the tab order", [plain("DIV", { tabindex: "0" }), deep], null],
    ["an element out of the tab order", [plain("DIV", { tabindex: "-1" }), deep], START],
    ...["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"].map((role) => [
      `role ${role}`, [plain("DIV", { role }), deep], null,
    ]),
    ["role presentation", [plain("DIV", { role: "presentation" }), deep], START],
  ];
  for (const [what, path, expected] of cases) {
    const { event, sent } = await press(path);
    assert.deepEqual(sent, expected ? [expected] : [], what);
    assert.equal(event.prevented, expected !== null, `${what}: default action`);
    assert.equal(event.stopped, expected !== null, `${what}: propagation`);
  }
});

test("only single and double presses of the primary button count", async () => {
  const region = mark("DIV", "");
  const cases = [
    [{ button: 0, detail: 1 }, [START]],
    [{ button: 0, detail: 2 }, [TOGGLE]],
    [{ button: 0, detail: 3 }, []],
    [{ button: 0, detail: 0 }, []],
    [{ button: 2, detail: 1 }, []],
    [{ button: 1, detail: 1 }, []],
    [{ button: 2, detail: 2 }, []],
  ];
  for (const [how, expected] of cases) {
    const { event, sent } = await press([region], how);
    assert.deepEqual(sent, expected, JSON.stringify(how));
    assert.equal(event.prevented, expected.length > 0, JSON.stringify(how));
  }
});

test("a refused call is kept from the page's unhandled rejections", async () => {
  const rejections = [];
  process.on("unhandledRejection", (reason) => rejections.push(reason));
  const original = globalThis.fetch;
  globalThis.fetch = async (url) => {
    commands.push(decodeURIComponent(new URL(url).pathname.slice(1)));
    return new Response(JSON.stringify("no mouse button is held on the window"), {
      headers: { "Content-Type": "application/json", "Uvanto-Response": "error" },
    });
  };
  const { sent } = await press([mark("DIV", "")]);
  await new Promise((resolve) => setTimeout(resolve, 10));
  globalThis.fetch = original;
  assert.deepEqual(sent, [START]);
  assert.deepEqual(rejections, []);
});
