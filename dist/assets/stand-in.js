// Shows whether the native side's bridge is present and answers a command.
const bridgeText = document.getElementById("bridge");
const languageText = document.getElementById("language");

function show(element, text, kind) {
  element.textContent = text;
  element.className = kind;
}

const bridge = window.cairn;
if (!bridge || typeof bridge.invoke !== "function") {
  show(bridgeText, "not connected (no window.cairn)", "failed");
} else {
  show(bridgeText, "connected", "ok");
  show(languageText, "asking\u2026", "");
  bridge
    .invoke("set_language", { language: "da" })
    .then((value) => show(languageText, "answered " + JSON.stringify(value ?? null), "ok"))
    .catch((error) => show(languageText, "refused: " + String(error), "failed"));
}
