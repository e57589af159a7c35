// The transport: how one call record reaches the host. The primary road is a POST to the call
// scheme; once a fetch of this page has failed (the scheme blocked or unreachable), every later call
// goes through the script message handler instead, until the page is replaced.
(function (invokeKey, osName, channelFetchCommand) {
  const host = window.__UVANTO_HOST__;
  const define = (name, value) => Object.defineProperty(host, name, { value });

  let primaryFailed = false;

  // JSON.stringify hands the replacer each value after toJSON; the four replacements below are the
  // forms the host reads back (byte arrays as arrays of numbers, maps as objects).
  function replacer(_key, value) {
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof Map) return Object.fromEntries(value);
    if (value !== null && typeof value === "object" && typeof value.__UVANTO_TO_IPC__ === "function") {
      return value.__UVANTO_TO_IPC__();
    }
    return value;
  }
  const serialize = (value) => JSON.stringify(value, replacer);

  function localAddress(path, scheme) {
    return scheme + "://localhost/" + encodeURIComponent(path);
  }

  // Bytes travel as they are; an array goes as the browser's text form of it. A Blob body is never
  // built: the engine's scheme handler cannot read one.
  function requestBody(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { body: payload, type: "application/octet-stream" };
    }
    return { body: serialize(payload), type: "application/json" };
  }

  function readAnswer(response) {
    const type = (response.headers.get("Content-Type") || "").split(",")[0].trim();
    if (type === "application/json") return response.json();
    if (type === "text/plain") return response.text();
    return response.arrayBuffer();
  }

  function sendFallback(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: true });
    window.ipc.postMessage(
      serialize({
        cmd: message.cmd,
        callback: message.callback,
        error: message.error,
        payload: message.payload,
        options,
        invokeKey,
      }),
    );
  }

  function sendPrimary(message) {
    const { body, type } = requestBody(message.payload);
    // The page's own headers first, so that the bridge's replace same-named ones.
    const headers = new Headers((message.options && message.options.headers) || {});
    headers.set("Content-Type", type);
    headers.set("Uvanto-Callback", String(message.callback));
    headers.set("Uvanto-Error", String(message.error));
    headers.set("Uvanto-Invoke-Key", invokeKey);
    fetch(localAddress(message.cmd, "ipc"), { method: "POST", body, headers })
      .then((response) => {
        const id = response.headers.get("Uvanto-Response") === "ok" ? message.callback : message.error;
        return readAnswer(response).then((value) => ({ id, value }));
      })
      .then(
        // Outside the failure road: a callback that throws must not send the call a second time.
        ({ id, value }) => host.runCallback(id, value),
        () => {
          console.warn("[uvanto] the call scheme failed; calls of this page go through web messages from now on");
          primaryFailed = true;
          sendFallback(message);
        },
      );
  }

  define("postMessage", function postMessage(message) {
    if (primaryFailed) sendFallback(message);
    else sendPrimary(message);
  });
  define("localAddress", localAddress);
  define("os", osName);

  // Channel data too large to be written into the page is held by the host; the page fetches it and
  // hands it to the channel's callback as if it had come directly.
  define("fetchChannelData", function fetchChannelData(callbackId, index, dataId) {
    host
      .invoke(channelFetchCommand, {}, { headers: { "Uvanto-Channel-Id": String(dataId) } })
      .then(
        (message) => host.runCallback(callbackId, { index, message }),
        (error) => console.error("[uvanto] channel data " + dataId + " could not be fetched:", error),
      );
  });

  // The fallback road's page global: the script message handler that the host registered.
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({
      postMessage: (text) => window.webkit.messageHandlers.ipc.postMessage(text),
    }),
  });
})
