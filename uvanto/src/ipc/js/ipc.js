// The dispatch function of the plain pattern: no isolation frame sits between page and transport.
(function () {
  const host = window.__UVANTO_HOST__;
  Object.defineProperty(host, "ipc", {
    value: function ipc(message) {
      host.postMessage(message);
    },
  });
})
