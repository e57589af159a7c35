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
