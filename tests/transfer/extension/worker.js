// The extension's side of the bridge: one WebSocket to the application (its origin is this
// extension's, chrome-extension://<id>), reopened when it drops. Each request goes to the content
// script of the loopback page; its answer goes back with "replyTo" set to the request's "id".
importScripts('config.js');  // written by the test: self.TEVRA_BRIDGE_PORT

const RETRY_MS = 200;

async function pageTab() {
  const tabs = await chrome.tabs.query({ url: 'http://127.0.0.1/*' });
  return tabs.find((t) => t.status === 'complete') ?? tabs[0];
}

const PAGE_ATTEMPTS = 20;  // the page's script may still be loading: 20 x 100 ms

async function answer(request) {
  let failure = 'aucune page de dossier patient ouverte';
  for (let attempt = 0; attempt < PAGE_ATTEMPTS; ++attempt) {
    const tab = await pageTab();
    if (tab) {
      try {
        return await chrome.tabs.sendMessage(tab.id, request, { frameId: 0 });
      } catch (e) {
        failure = `page injoignable : ${e.message}`;
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return { error: failure };
}

function connect() {
  const socket = new WebSocket(`ws://127.0.0.1:${self.TEVRA_BRIDGE_PORT}/`);
  socket.onmessage = async (event) => {
    let request;
    try {
      request = JSON.parse(event.data);
    } catch {
      return;
    }
    const reply = await answer(request);
    socket.send(JSON.stringify({ ...reply, replyTo: request.id }));
  };
  socket.onclose = () => setTimeout(connect, RETRY_MS);
}

connect();
