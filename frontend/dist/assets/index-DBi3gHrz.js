// Word-suggestion popup of the stand-in front end: lists the words the back end proposes and
// reports the one picked.
const list = document.getElementById("suggestions");
const invoke = (cmd, args) => window.__LUVEX__?.core.invoke(cmd, args);

export function showSuggestions(words) {
  list.replaceChildren(
    ...words.map((word, index) => {
      const item = document.createElement("li");
      item.role = "option";
      item.textContent = word;
      item.addEventListener("click", () => invoke("pick_suggestion", { index }));
      return item;
    }),
  );
}
