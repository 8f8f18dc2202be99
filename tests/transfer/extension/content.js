// Finds, fills and highlights the form fields of the page for the service worker.
const FIELD_SELECTOR = 'input:not([type=hidden]):not([type=submit]):not([type=button]), textarea, select';

function labelsOf(el) {
  const labels = [];
  for (const label of el.labels ?? []) {
    const text = label.textContent.trim();
    if (text) labels.push({ text, source: 'label', weight: 1.0 });
  }
  const aria = el.getAttribute('aria-label');
  if (aria) labels.push({ text: aria, source: 'aria-label', weight: 0.9 });
  if (el.placeholder) labels.push({ text: el.placeholder, source: 'placeholder', weight: 0.6 });
  return labels;
}

function kindOf(el) {
  if (el.tagName === 'TEXTAREA') return 'textarea';
  if (el.tagName === 'SELECT') return 'select';
  return el.type || 'text';
}

function scan() {
  const fields = [...document.querySelectorAll(FIELD_SELECTOR)]
    .filter((el) => el.id)
    .map((el) => ({
      frameId: 0,
      fieldId: el.id,
      kind: kindOf(el),
      labels: labelsOf(el),
      currentValue: el.value,
      signature: `${location.pathname}#${el.id}`,
      options: el.tagName === 'SELECT' ? [...el.options].map((o) => o.text) : [],
    }));
  return { host: location.host, fields };
}

function fill(assignments) {
  const results = assignments.map((a) => {
    const el = document.getElementById(a.fieldId);
    if (!el || !el.matches(FIELD_SELECTOR)) return { fieldId: a.fieldId, ok: false };
    el.value = a.mode === 'append' && el.value ? `${el.value}\n${a.value}` : a.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { fieldId: a.fieldId, ok: true };
  });
  return { results };
}

function highlight(fieldId) {
  const el = document.getElementById(fieldId);
  if (!el) return { error: `champ introuvable : ${fieldId}` };
  for (const old of document.querySelectorAll('.tevra-highlight')) old.classList.remove('tevra-highlight');
  el.classList.add('tevra-highlight');
  el.scrollIntoView({ block: 'center' });
  return { ok: true };
}

chrome.runtime.onMessage.addListener((request, _sender, sendResponse) => {
  switch (request.type) {
    case 'scan': sendResponse(scan()); break;
    case 'fill': sendResponse(fill(request.assignments ?? [])); break;
    case 'highlight': sendResponse(highlight(request.fieldId)); break;
    default: sendResponse({ error: `type inconnu : ${request.type}` });
  }
});
