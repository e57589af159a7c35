// What a page sees of its own window through the host, reported to the fixture again and again, so
// that the test can wait for the state the compositor settles on (a maximize is confirmed later than
// the page loads). A report is sent only after the page has drawn a frame: the engine draws none for
// a view that is not on screen.
const host = window.__UVANTO_HOST__;
const call = (operation) => host.invoke('plugin:window|' + operation);
let sequence = 0;

function report(what, data) {
  return fetch('/wayland/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ what, n: ++sequence, window: host.metadata.currentWindow.label, href: location.href, data }),
  });
}

async function facts() {
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const [title, visible, size, maximized, fullscreen, scale] = await Promise.all([call('title'), call('is_visible'),
    call('inner_size'), call('is_maximized'), call('is_fullscreen'), call('scale_factor')]);
  return { title, visible, size, maximized, fullscreen, scale, visibility: document.visibilityState };
}

// Reports the window's facts every half second, and each failure as it comes.
function keepReporting(what) {
  const once = async () => {
    try {
      await report(what, await facts());
    } catch (error) {
      await report('failed', { error: String(error) });
    }
    setTimeout(once, 500);
  };
  once();
}
