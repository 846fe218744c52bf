// Stand-in page: proves the bridge round trip and the drop events.
const call = (cmd, args = {}) => window.webkit.messageHandlers.brenik.postMessage({ cmd, args });

call("get_platform").then((p) => { document.getElementById("platform").textContent = p; });
call("app:version").then((v) => { document.getElementById("version").textContent = v; });
window.addEventListener("brenik:drag-drop", (e) => {
  document.getElementById("dropped").textContent = e.detail.paths.join("\n");
});
