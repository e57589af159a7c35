// The marker global and the host page object. Both globals are read-only, and every member that the
// later scripts hang on the object is read-only and non-enumerable (Object.defineProperty's
// defaults), so page code can neither replace the bridge nor stumble over it when it walks objects.
(function () {
  Object.defineProperty(window, "__UVANTO__", { value: true });
  Object.defineProperty(window, "__UVANTO_HOST__", { value: {} });
})
