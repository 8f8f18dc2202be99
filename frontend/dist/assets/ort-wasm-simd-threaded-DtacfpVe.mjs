// Loader of the inference runtime's WebAssembly module (stand-in: no model is shipped).
export default async function createRuntime(options = {}) {
  const url = options.wasmUrl ?? new URL("./ort-wasm-simd-threaded-WzsEQwTo.wasm", import.meta.url);
  const { instance } = await WebAssembly.instantiateStreaming(fetch(url), {});
  return { instance, threaded: false };
}
