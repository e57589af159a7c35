// The page's Notification interface, answered by the host's notification service. Notifications go
// to the desktop; no event of a notification (show, click, close, error) is ever raised.
(function () {
  var host = window.__UVANTO_HOST__;
  var permission = "default";

  function store(answer) {
    permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }

  function Notification(title, options) {
    var record = options || {};
    record.title = title;
    Object.freeze(record);
    // Shown or not, the page learns nothing of it.
    host.invoke("plugin:notification|notify", { options: record });
  }

  Object.defineProperty(Notification, "requestPermission", {
    configurable: true,
    writable: true,
    value: function requestPermission() {
      return host.invoke("plugin:notification|request_permission").then(function (answer) {
        store(answer);
        return answer;
      });
    },
  });

  Object.defineProperty(Notification, "permission", {
    configurable: true,
    enumerable: true,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error("Readonly property");
    },
  });

  Object.defineProperty(window, "Notification", {
    configurable: true,
    writable: true,
    value: Notification,
  });

  // A page that has not asked reads "denied", from the moment the script's own queued work has settled.
  Promise.resolve().then(function () {
    permission = "denied";
  });
})();
