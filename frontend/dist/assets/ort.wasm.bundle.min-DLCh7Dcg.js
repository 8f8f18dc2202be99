// Entry of the inference runtime (stand-in): reports that no named-entity model is available.
import createRuntime from "./ort-wasm-simd-threaded-DtacfpVe.mjs";
export const env = { wasm: { numThreads: 1 } };
export async function createSession() {
  await createRuntime();
  throw new Error("modèle de pseudonymisation absent");
}
