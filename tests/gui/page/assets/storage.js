// Reads the entry "library" of the page's local storage, stores `write` in it when the query gives
// one, and reports what it found before, or "(none)", in the file `report` for the test.
const invoke = (cmd, args) => window.cairn.invoke(cmd, args);
const query = new URLSearchParams(location.search);
const status = document.getElementById("status");

(async () => {
  const found = localStorage.getItem("library") ?? "(none)";
  if (query.has("write")) localStorage.setItem("library", query.get("write"));
  await invoke("plugin:fs|write_text_file", { path: query.get("report"), data: found });
  status.textContent = "reported";
})().catch((error) => {
  status.textContent = String(error);
});
