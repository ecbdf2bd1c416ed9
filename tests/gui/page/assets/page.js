// Drives the bridge from the page side and reports each step to the test through `test_report`.
const report = (step, value) => window.cairn.invoke("test_report", { step, value });
const status = document.getElementById("status");

(async () => {
  try {
    const answer = await window.cairn.invoke("set_language", { language: "da" });
    let refused = null;
    try {
      await window.cairn.invoke("set_language", {});
    } catch (error) {
      refused = error;
    }
    let unknown = null;
    try {
      await window.cairn.invoke("no_such_command", {});
    } catch (error) {
      unknown = error;
    }
    let notGranted = null;
    try {
      await window.cairn.invoke("plugin:event|emit", { event: "x" });
    } catch (error) {
      notGranted = error;
    }
    await window.cairn.listen("test-event", (event) => {
      status.textContent = "event " + JSON.stringify(event.payload);
      report("event", event.payload);
    });
    status.textContent = "ready";
    await report("ready", { answer, refused, unknown, notGranted });
  } catch (error) {
    report("error", String(error));
  }
})();
