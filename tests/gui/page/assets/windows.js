// One page for every window of a test: it names itself by the "w" of its address ("main" without one),
// asks the test for its steps one at a time and reports each outcome, and passes on every event it was
// told to listen to.
const me = new URLSearchParams(location.search).get("w") || "main";
const invoke = (cmd, args) => window.cairn.invoke(cmd, args);
const status = document.getElementById("status");

(async () => {
  for (;;) {
    const step = await invoke("test_next", { window: me });
    if (step === null) break;
    status.textContent = `${me}: ${step.cmd || "listen " + step.listen}`;
    let outcome;
    try {
      if (step.listen) {
        await window.cairn.listen(step.listen, (event) =>
          invoke("test_event", { window: me, event: event.event, payload: event.payload }));
        outcome = { ok: null };
      } else {
        outcome = { ok: await invoke(step.cmd, step.args) };
      }
    } catch (error) {
      outcome = { err: String(error) };
    }
    await invoke("test_result", { window: me, outcome });
  }
  status.textContent = `${me}: done`;
})();
