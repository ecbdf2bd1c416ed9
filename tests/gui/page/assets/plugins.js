// Runs the steps the test hands out one at a time: a command with its arguments, or a set of links to
// place on the page. Each outcome goes back to the test before the next step is asked for.
const invoke = (cmd, args) => window.cairn.invoke(cmd, args);
const status = document.getElementById("status");

// Places the links in a row and answers where the centre of each is, in the page's pixels.
function placeLinks(links) {
  return links.map((link, index) => {
    const anchor = document.createElement("a");
    anchor.href = link.href;
    if (link.target) anchor.target = link.target;
    anchor.textContent = link.href;
    anchor.style.left = `${20 + index * 170}px`;
    anchor.style.top = "100px";
    document.body.appendChild(anchor);
    const box = anchor.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  });
}

(async () => {
  for (;;) {
    const step = await invoke("test_next", {});
    if (step === null) break;
    status.textContent = step.cmd || "links";
    let outcome;
    if (step.links) {
      outcome = { ok: placeLinks(step.links) };
    } else {
      try {
        outcome = { ok: await invoke(step.cmd, step.args) };
      } catch (error) {
        outcome = { err: String(error) };
      }
    }
    await invoke("test_result", { outcome });
  }
  status.textContent = "done";
})();
