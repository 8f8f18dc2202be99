// PDF viewer entry (stand-in): starts the worker and forwards documents to it.
export function openDocument(bytes) {
  const worker = new Worker(new URL("./pdf.worker-Da3rbj2e.js", import.meta.url), { type: "module" });
  return new Promise((resolve, reject) => {
    worker.onmessage = (event) => resolve(event.data);
    worker.onerror = reject;
    worker.postMessage(bytes, [bytes.buffer]);
  });
}
