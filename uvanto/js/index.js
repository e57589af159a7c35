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

// ---- pictures, menus, tray icons, paths and the program itself
//
// What a page builds (a picture, a menu element, a tray icon) lives in its window's resource table:
// the answers carry its `rid`, which later calls name. Wherever a call takes an element or a picture,
// the element object an answer gave ({rid, ...}) serves as well as its rid.

const ridOf = (value) => (value !== null && typeof value === "object" ? value.rid : value);
const ridOrNull = (value) => (value === undefined || value === null ? null : ridOf(value));
const bytesOf = (bytes) => Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes);

export const image = {
  // RGBA pixels (a Uint8Array, an ArrayBuffer or a list of numbers), row by row from the top.
  new: (rgba, width, height) => invoke("plugin:image|new", { rgba: bytesOf(rgba), width, height }),
  // The bytes of a PNG file.
  fromBytes: (bytes) => invoke("plugin:image|from_bytes", { bytes: bytesOf(bytes) }),
  // A PNG file inside the program's data folder or its resource folder (see path.resolveDirectory).
  fromPath: (path) => invoke("plugin:image|from_path", { path }),
  rgba: async (picture) => new Uint8Array(await invoke("plugin:image|rgba", { rid: ridOf(picture) })),
  size: (picture) => invoke("plugin:image|size", { rid: ridOf(picture) }),
};

export const menu = {
  // kind: "menu", "submenu", "item", "check", "icon" or "predefined"; options: id, text, enabled,
  // accelerator, checked (check), icon (icon), item (predefined: "quit"), items.
  new: (kind, options = {}) => {
    const args = { ...options, kind };
    if (options.items !== undefined) args.items = options.items.map(ridOf);
    if (options.icon !== undefined) args.icon = ridOrNull(options.icon);
    return invoke("plugin:menu|new", args);
  },
  createDefault: () => invoke("plugin:menu|create_default", {}),
  append: (parent, items) => invoke("plugin:menu|append", { rid: ridOf(parent), items: [].concat(items).map(ridOf) }),
  prepend: (parent, items) => invoke("plugin:menu|prepend", { rid: ridOf(parent), items: [].concat(items).map(ridOf) }),
  insert: (parent, items, position) =>
    invoke("plugin:menu|insert", { rid: ridOf(parent), items: [].concat(items).map(ridOf), position }),
  remove: (parent, item) => invoke("plugin:menu|remove", { rid: ridOf(parent), item: ridOf(item) }),
  removeAt: (parent, position) => invoke("plugin:menu|remove_at", { rid: ridOf(parent), position }),
  items: (parent) => invoke("plugin:menu|items", { rid: ridOf(parent) }),
  get: (parent, id) => invoke("plugin:menu|get", { rid: ridOf(parent), id }),
  // At {x, y} (logical pixels of the page) or, without, at the pointer; over `label`'s window.
  popup: (element, at = null, label) => invoke("plugin:menu|popup", { rid: ridOf(element), at, label }),
  setAsAppMenu: (element) => invoke("plugin:menu|set_as_app_menu", { rid: ridOf(element) }),
  setAsWindowMenu: (element, label) => invoke("plugin:menu|set_as_window_menu", { rid: ridOf(element), label }),
  setAsHelpMenuForNSApp: (element) => invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: ridOf(element) }),
  setAsWindowsMenuForNSApp: (element) => invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: ridOf(element) }),
  text: (element) => invoke("plugin:menu|text", { rid: ridOf(element) }),
  setText: (element, text) => invoke("plugin:menu|set_text", { rid: ridOf(element), text }),
  isEnabled: (element) => invoke("plugin:menu|is_enabled", { rid: ridOf(element) }),
  setEnabled: (element, enabled) => invoke("plugin:menu|set_enabled", { rid: ridOf(element), enabled }),
  setAccelerator: (element, accelerator) =>
    invoke("plugin:menu|set_accelerator", { rid: ridOf(element), accelerator }),
  isChecked: (element) => invoke("plugin:menu|is_checked", { rid: ridOf(element) }),
  setChecked: (element, checked) => invoke("plugin:menu|set_checked", { rid: ridOf(element), checked }),
  setIcon: (element, icon) => invoke("plugin:menu|set_icon", { rid: ridOf(element), icon: ridOrNull(icon) }),
};

export const tray = {
  // options: id, icon, menu, tooltip, title, menuOnLeftClick, visible, iconAsTemplate, tempDirPath.
  new: (options = {}) => {
    const args = { ...options };
    if (options.icon !== undefined) args.icon = ridOrNull(options.icon);
    if (options.menu !== undefined) args.menu = ridOrNull(options.menu);
    return invoke("plugin:tray|new", args);
  },
  getById: (id) => invoke("plugin:tray|get_by_id", { id }),
  removeById: (id) => invoke("plugin:tray|remove_by_id", { id }),
  setIcon: (icon, picture) => invoke("plugin:tray|set_icon", { rid: ridOf(icon), icon: ridOrNull(picture) }),
  setIconWithAsTemplate: (icon, picture, asTemplate) =>
    invoke("plugin:tray|set_icon_with_as_template", { rid: ridOf(icon), icon: ridOrNull(picture), asTemplate }),
  setIconAsTemplate: (icon, asTemplate) => invoke("plugin:tray|set_icon_as_template", { rid: ridOf(icon), asTemplate }),
  setMenu: (icon, items) => invoke("plugin:tray|set_menu", { rid: ridOf(icon), menu: ridOrNull(items) }),
  setTooltip: (icon, tooltip) => invoke("plugin:tray|set_tooltip", { rid: ridOf(icon), tooltip }),
  setTitle: (icon, title) => invoke("plugin:tray|set_title", { rid: ridOf(icon), title }),
  setVisible: (icon, visible) => invoke("plugin:tray|set_visible", { rid: ridOf(icon), visible }),
  setShowMenuOnLeftClick: (icon, onLeft) =>
    invoke("plugin:tray|set_show_menu_on_left_click", { rid: ridOf(icon), onLeft }),
  setTempDirPath: (icon, path) => invoke("plugin:tray|set_temp_dir_path", { rid: ridOf(icon), path }),
};

// The folders of path.resolveDirectory, by the numbers the host knows them by.
export const BaseDirectory = Object.freeze({
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
  Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
  Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
});

export const path = {
  resolveDirectory: (directory, path) => invoke("plugin:path|resolve_directory", { directory, path }),
  resolve: (...paths) => invoke("plugin:path|resolve", { paths }),
  normalize: (path) => invoke("plugin:path|normalize", { path }),
  join: (...paths) => invoke("plugin:path|join", { paths }),
  dirname: (path) => invoke("plugin:path|dirname", { path }),
  extname: (path) => invoke("plugin:path|extname", { path }),
  basename: (path, ext) => invoke("plugin:path|basename", { path, ext }),
  isAbsolute: (path) => invoke("plugin:path|is_absolute", { path }),
};

export const process = {
  // The program ends its run and starts again with the same arguments.
  restart: () => invoke("plugin:process|restart", {}),
};
