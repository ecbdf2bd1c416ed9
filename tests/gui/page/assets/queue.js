// Queues `notes` notes for indexing and, once every one is accepted, opens a detached window labelled
// `detached` when given one, then asks for a restart (then=restart), closes its own window
// (then=close) or writes the file `marker` for the test, which then ends the run its own way. Without
// `notes`, as in the detached window, the page only shows.
const invoke = (cmd, args) => window.cairn.invoke(cmd, args);
const query = new URLSearchParams(location.search);
const status = document.getElementById("status");

(async () => {
  if (!query.has("notes")) return;
  const notes = Number(query.get("notes"));
  const accepted = [];
  for (let note = 0; note < notes; ++note) {
    accepted.push(
      invoke("queue_note_indexing", { noteId: `n${note}`, title: "T", content: `ord${note} tekst`, updatedAt: 1 }),
    );
  }
  await Promise.all(accepted);
  status.textContent = "queued";
  const detached = query.get("detached");
  if (detached) {
    await invoke("plugin:webview|create_webview_window", { options: { label: detached, url: "queue.html" } });
  }
  const then = query.get("then");
  if (then === "restart") {
    await invoke("plugin:process|restart", {});
  } else if (then === "close") {
    await invoke("plugin:window|close", {});
  } else {
    await invoke("plugin:fs|write_text_file", { path: query.get("marker"), data: `${notes}` });
  }
})().catch((error) => {
  status.textContent = String(error);
});
