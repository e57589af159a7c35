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
