// The page-side library of the Tavolix desktop host: what a page's own code uses to call host
// operations, to listen for and send events, and to receive a channel's messages. It is a thin layer
// over the host page object that the host injects into every page before the page's scripts run.

function host() {
  const object = window.__UVANTO_HOST__;
  if (!object) throw new Error("not running inside the desktop host");
  return object;
}

// Calls a host operation ("plugin:<service>|<operation>"). Resolves with its answer; rejects with
// the error the host gives (a text for refusals and failures).
export function invoke(command, payload = {}, options) {
  return host().invoke(command, payload, options);
}

// The label of the page's window ("main", "window-0", ...).
export function currentWindowLabel() {
  return host().metadata.currentWindow.label;
}

// Listens for `event`. The handler gets {event, payload, id}. A listener's target filter is a window
// label or null: an event sent with emit reaches every listener; one sent with emitTo(label) reaches
// the listeners whose filter is that label or null. By default a listener filters on its own
// window. Resolves with a function that stops the listener.
export async function listen(event, handler, options = {}) {
  const object = host();
  const target = options.target === undefined ? currentWindowLabel() : options.target;
  const id = object.registerCallback(handler, false);
  try {
    await invoke("plugin:event|listen", { event, target, handler: id });
  } catch (error) {
    object.unregisterCallback(id);
    throw error;
  }
  return () => unlisten(event, id);
}

// Like listen, for the next event only.
export async function once(event, handler, options = {}) {
  let stop = null;
  let done = false;
  stop = await listen(
    event,
    (eventObject) => {
      if (done) return;
      done = true;
      if (stop) stop();
      handler(eventObject);
    },
    options,
  );
  // The event may have come before listen resolved.
  if (done) stop();
  return stop;
}

// Stops listener `id` (the id that the handler's event objects carry).
export async function unlisten(event, id) {
  host().unregisterCallback(id);
  await invoke("plugin:event|unlisten", { event, eventId: id });
}

// Sends `event` to every listener, in every window.
export function emit(event, payload) {
  return invoke("plugin:event|emit", { event, payload });
}

// Sends `event` to the listeners that filter on window `target` (and to those without a filter).
export function emitTo(target, event, payload) {
  return invoke("plugin:event|emit_to", { target, event, payload });
}

// A stream of messages from a host operation to this page: pass the channel as an argument of the
// call. `onmessage` gets each message in the order the host sent them: a JSON value, or an
// ArrayBuffer for bytes.
export class Channel {
  #id;
  #next = 0;
  #waiting = new Map();

  constructor(onmessage) {
    this.onmessage = onmessage || (() => {});
    this.#id = host().registerCallback(({ index, message }) => this.#receive(index, message), false);
  }

  get id() {
    return this.#id;
  }

  // Messages may arrive out of order (a large one is fetched while smaller ones come directly).
  #receive(index, message) {
    this.#waiting.set(index, message);
    while (this.#waiting.has(this.#next)) {
      const next = this.#waiting.get(this.#next);
      this.#waiting.delete(this.#next);
      this.#next += 1;
      this.onmessage(next);
    }
  }

  // The form in which the host reads a channel among a call's arguments.
  __UVANTO_TO_IPC__() {
    return `__CHANNEL__:${this.#id}`;
  }
}

// ---- updater ---------------------------------------------------------------------------------

// Request headers as the host takes them: a list of [name, value] pairs (from a list of pairs, a
// Headers object or a plain object).
function headerPairs(headers) {
  if (headers === undefined || headers === null) return undefined;
  const entries =
    Array.isArray(headers) ? headers
    : typeof headers.entries === "function" && !(headers.constructor === Object) ? Array.from(headers.entries())
    : Object.entries(headers);
  return entries.map(([name, value]) => [String(name), String(value)]);
}

// The members of `options` that are given, under the names the host reads.
function requestOptions(options, names) {
  const out = {};
  for (const name of names) {
    if (options[name] === undefined) continue;
    out[name] = name === "headers" ? headerPairs(options[name]) : options[name];
  }
  return out;
}

const DOWNLOAD_OPTIONS = ["headers", "timeout"];

// An update that a check found. The host keeps its record for this window until close().
export class Update {
  #downloaded = null; // the host's id of the downloaded, verified package

  constructor(metadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  // Downloads the package and checks its signature; the host keeps the bytes for install().
  // onEvent gets {event: "Started", data: {contentLength}}, then {event: "Progress", data:
  // {chunkLength}} for every chunk, then {event: "Finished"}.
  async download(onEvent, options = {}) {
    const channel = new Channel(onEvent);
    const bytesRid = await invoke("plugin:updater|download", {
      rid: this.rid,
      onEvent: channel,
      ...requestOptions(options, DOWNLOAD_OPTIONS),
    });
    const previous = this.#downloaded;
    this.#downloaded = bytesRid;
    if (previous !== null) await invoke("plugin:resources|close", { rid: previous }).catch(() => {});
  }

  // Hands over to the downloaded package's installer; the program ends, so on success this never
  // settles. Rejects with a text when nothing was downloaded or the installation fails.
  async install() {
    if (this.#downloaded === null) throw "the update has not been downloaded";
    await invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: this.#downloaded });
  }

  // download() and install() in one call.
  async downloadAndInstall(onEvent, options = {}) {
    await invoke("plugin:updater|download_and_install", {
      rid: this.rid,
      onEvent: new Channel(onEvent),
      ...requestOptions(options, DOWNLOAD_OPTIONS),
    });
  }

  // Lets the host drop the update's record and any downloaded bytes.
  async close() {
    if (this.#downloaded !== null) {
      const bytesRid = this.#downloaded;
      this.#downloaded = null;
      await invoke("plugin:resources|close", { rid: bytesRid });
    }
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

export const updater = {
  // Asks the update server whether a newer version exists. Resolves with an Update, or null when
  // there is none. Options: headers, timeout (milliseconds), proxy (a URL), target (a platform key
  // such as "windows-x86_64-msi"), allowDowngrades.
  async check(options = {}) {
    const metadata = await invoke(
      "plugin:updater|check",
      requestOptions(options, ["headers", "timeout", "proxy", "target", "allowDowngrades"]),
    );
    return metadata ? new Update(metadata) : null;
  },
};

// ---- the application, its windows and their web views

const windowCall = (operation, args) => invoke(`plugin:window|${operation}`, args);

// The attribute that marks the areas of a frameless window that move it ("", "true", "deep" or
// "false"; see the reference page).
export function dragRegionAttribute() {
  return host().services.window.dragRegionAttribute;
}

// A window of the application, by its label; the page's own window by default. Sizes and positions
// are physical pixels ({width, height}, {x, y}); a monitor is {name, position, size, scaleFactor}.
export class AppWindow {
  constructor(label = currentWindowLabel()) {
    this.label = label;
  }

  #call(operation, args = {}) {
    return windowCall(operation, { ...args, label: this.label });
  }

  title() { return this.#call("title"); }
  setTitle(title) { return this.#call("set_title", { title }); }
  innerPosition() { return this.#call("inner_position"); }
  outerPosition() { return this.#call("outer_position"); }
  innerSize() { return this.#call("inner_size"); }
  outerSize() { return this.#call("outer_size"); }
  scaleFactor() { return this.#call("scale_factor"); }
  isMaximized() { return this.#call("is_maximized"); }
  isMinimized() { return this.#call("is_minimized"); }
  isFullscreen() { return this.#call("is_fullscreen"); }
  isFocused() { return this.#call("is_focused"); }
  isDecorated() { return this.#call("is_decorated"); }
  isResizable() { return this.#call("is_resizable"); }
  isMaximizable() { return this.#call("is_maximizable"); }
  isMinimizable() { return this.#call("is_minimizable"); }
  isClosable() { return this.#call("is_closable"); }
  isVisible() { return this.#call("is_visible"); }
  isEnabled() { return this.#call("is_enabled"); }
  isAlwaysOnTop() { return this.#call("is_always_on_top"); }
  // "light" or "dark", as the desktop prefers.
  theme() { return this.#call("theme"); }
  // The monitor that holds most of the window, or null.
  currentMonitor() { return this.#call("current_monitor"); }
  minimize() { return this.#call("minimize"); }
  toggleMaximize() { return this.#call("toggle_maximize"); }
  // A close request, as the user's: the application may keep the window (the main window hides).
  close() { return this.#call("close"); }
  // The window manager's move, while the mouse button of the press that called this is held.
  startDragging() { return this.#call("start_dragging"); }
}

export const windows = {
  current: () => new AppWindow(),
  // Every window's label, in the order they were built.
  labels: () => windowCall("get_all_windows"),
  availableMonitors: () => windowCall("available_monitors"),
  primaryMonitor: () => windowCall("primary_monitor"),
  // The monitor that holds the point (physical pixels), or null.
  monitorFromPoint: (x, y) => windowCall("monitor_from_point", { x, y }),
  cursorPosition: () => windowCall("cursor_position"),
};

export const webviews = {
  // [{label, windowLabel}], one web view per window.
  all: () => invoke("plugin:webview|get_all_webviews"),
  // Where the web view sits in its window's client area, and its size.
  position: (label = currentWindowLabel()) => invoke("plugin:webview|webview_position", { label }),
  size: (label = currentWindowLabel()) => invoke("plugin:webview|webview_size", { label }),
  // Opens or closes the web inspector (only in builds made for development).
  toggleDevtools: (label = currentWindowLabel()) => invoke("plugin:webview|internal_toggle_devtools", { label }),
};

export const app = {
  version: () => invoke("plugin:app|version"),
  name: () => invoke("plugin:app|name"),
  identifier: () => invoke("plugin:app|identifier"),
  uvantoVersion: () => invoke("plugin:app|uvanto_version"),
  // The kind of installer this build came in ("deb", "rpm", "appimage", "msi", "nsis"), or null.
  bundleType: () => invoke("plugin:app|bundle_type"),
  supportsMultipleWindows: () => invoke("plugin:app|supports_multiple_windows"),
  // Listens for the application's own event `event`: the handler gets {event, payload}. Resolves
  // with a function that stops the listener.
  async onEvent(event, handler) {
    const channel = new Channel(handler);
    await invoke("plugin:app|register_listener", { event, handler: channel });
    return () => invoke("plugin:app|remove_listener", { event, handler: channel });
  },
};
