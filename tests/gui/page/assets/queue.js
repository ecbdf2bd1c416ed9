// Queues `notes` notes for indexing and, once every one is accepted, either asks for a restart
// (then=restart) or writes the file `marker` for the test, which then ends the run its own way.
const invoke = (cmd, args) => window.cairn.invoke(cmd, args);
const query = new URLSearchParams(location.search);
const status = document.getElementById("status");

(async () => {
  const notes = Number(query.get("notes"));
  const accepted = [];
  for (let note = 0; note < notes; ++note) {
    accepted.push(
      invoke("queue_note_indexing", { noteId: `n${note}`, title: "T", content: `ord${note} tekst`, updatedAt: 1 }),
    );
  }
  await Promise.all(accepted);
  status.textContent = "queued";
  if (query.get("then") === "restart") {
    await invoke("plugin:process|restart", {});
  } else {
    await invoke("plugin:fs|write_text_file", { path: query.get("marker"), data: `${notes}` });
  }
})().catch((error) => {
  status.textContent = String(error);
});
