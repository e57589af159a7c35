// Callbacks, invoke, event dispatch and the object on which services hang their members.
(function () {
  const host = window.__UVANTO_HOST__;
  const define = (name, value) => Object.defineProperty(host, name, { value });

  const callbacks = new Map();
  const randomId = () => window.crypto.getRandomValues(new Uint32Array(1))[0];

  function registerCallback(fn, once) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(
      id,
      once
        ? (value) => {
            callbacks.delete(id);
            return fn(value);
          }
        : fn,
    );
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const fn = callbacks.get(id);
    if (fn) fn(value);
    else console.warn("[uvanto] callback " + id + " not found: the page was reloaded while the host worked on the call");
  }

  // Calls made before the dispatch function exists wait here; the page looks for it every 50 ms.
  const queue = [];
  let polling = null;
  function dispatch(message) {
    if (typeof host.ipc === "function") {
      host.ipc(message);
      return;
    }
    queue.push(message);
    if (polling !== null) return;
    polling = setInterval(() => {
      if (typeof host.ipc !== "function") return;
      clearInterval(polling);
      polling = null;
      for (const queued of queue.splice(0)) host.ipc(queued);
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = registerCallback((value) => {
        resolve(value);
        unregisterCallback(error);
      }, true);
      const error = registerCallback((value) => {
        reject(value);
        unregisterCallback(callback);
      }, true);
      dispatch({ cmd, callback, error, payload, options });
    });
  }

  // A listener's id is the id of the callback it was registered with, so the page needs no table
  // of its own to find the callback. Each listener gets its own copy of the event object.
  function dispatchEvent(eventObject, listenerIds) {
    for (const id of listenerIds) {
      const fn = callbacks.get(id);
      if (fn) fn(Object.assign({}, eventObject, { id }));
    }
  }

  define("callbacks", callbacks);
  define("registerCallback", registerCallback);
  define("unregisterCallback", unregisterCallback);
  define("runCallback", runCallback);
  define("invoke", invoke);
  define("dispatchEvent", dispatchEvent);
  define("services", {});
})
