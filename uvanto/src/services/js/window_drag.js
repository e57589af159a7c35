// Drag regions: a page marks the areas of a frameless window that move it with an attribute (its
// name is the argument). A primary-button press on a drag region starts the window manager's move; a
// double press toggles the window's maximized state. The attribute's values: present and empty, or
// "true", the element itself (not its children); "deep", the element and everything inside it;
// "false", no drag region here and none further out.
(function (attribute) {
  var host = window.__UVANTO_HOST__;
  var HTMLElementType = window.HTMLElement;
  var clickableTags = ["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"];
  var clickableRoles = ["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"];

  Object.defineProperty(host.services, "window", { value: Object.freeze({ dragRegionAttribute: attribute }) });

  // An element that does something of its own when pressed.
  function clickable(element) {
    if (clickableTags.indexOf(element.tagName) !== -1) return true;
    var editable = element.getAttribute("contenteditable");
    if (editable !== null && editable !== "false") return true;
    var tabindex = element.getAttribute("tabindex");
    if (tabindex !== null && tabindex !== "-1") return true;
    var role = element.getAttribute("role");
    return role !== null && clickableRoles.indexOf(role) !== -1;
  }

  function isDrag(event) {
    var path = event.composedPath();
    var pressed = path[0];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!(node instanceof HTMLElementType)) continue;
      var value = node.getAttribute(attribute);
      if (value === null) {
        if (clickable(node)) return false;
        continue;
      }
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return node === pressed;
    }
    return false;
  }

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDrag(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var operation = event.detail === 1 ? "plugin:window|start_dragging" : "plugin:window|internal_toggle_maximize";
    // The page's error callback gets a failure; nothing here waits for the answer.
    host.invoke(operation).catch(function () {});
  });
})
