// The window metadata: on this platform every window has one web view, labelled as the window.
(function (label) {
  Object.defineProperty(window.__UVANTO_HOST__, "metadata", {
    value: { currentWindow: { label }, currentWebview: { windowLabel: label, label } },
  });
})
