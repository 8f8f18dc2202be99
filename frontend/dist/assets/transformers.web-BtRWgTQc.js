// Tokenizer and pipeline entry (stand-in): pseudonymisation is unavailable without the model.
export async function pipeline(task) {
  throw new Error(`pipeline ${task} indisponible : modèle non embarqué`);
}
