// PDF worker (stand-in): answers with the page count found in the document's text.
self.onmessage = (event) => {
  const text = new TextDecoder("latin1").decode(event.data);
  const pages = (text.match(/\/Type\s*\/Page[^s]/g) ?? []).length;
  self.postMessage({ pages });
};
