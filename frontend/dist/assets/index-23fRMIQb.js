// Main window of the stand-in front end: shows the window mode the back end reports and loads
// the audio worklet that hands microphone samples to the page.
const root = document.getElementById("root");
const status = document.createElement("p");
status.className = "status";
status.textContent = "Tevra IA";
root.append(status);

const invoke = (cmd, args) => window.__LUVEX__?.core.invoke(cmd, args);

async function showWindowMode() {
  try {
    const state = await invoke("get_window_mode");
    status.textContent = `Tevra IA — ${state?.mode ?? "normal"}`;
  } catch (error) {
    status.textContent = `Tevra IA — ${error}`;
  }
}

async function loadAudio() {
  const context = new AudioContext({ sampleRate: 16000 });
  await context.audioWorklet.addModule("/audio-processor.js");
  return context;
}

window.addEventListener("DOMContentLoaded", showWindowMode);
export { loadAudio };
