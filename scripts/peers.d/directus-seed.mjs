// Seeds a fresh Directus for the integration tests: the collections the content back-end client
// reads and writes, a physician role that sees only its own items and files, two physicians with
// static tokens, and webhook flows. Writes the shell variables the tests read to $DX_OUT.
//
// Environment: DX_URL, DX_OUT, ADMIN_EMAIL, ADMIN_PASSWORD.
import { randomBytes, randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';

const base = process.env.DX_URL;
const hex = (n) => randomBytes(n).toString('hex');

async function api(method, path, token, body) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const reply = await fetch(base + path, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${text.slice(0, 300)}`);
  return text ? JSON.parse(text).data : null;
}

const login = await api('POST', '/auth/login', null,
  { email: process.env.ADMIN_EMAIL, password: process.env.ADMIN_PASSWORD });
const admin = await api('GET', '/users/me?fields=id', login.access_token);
const adminToken = `admin-${hex(16)}`;
// A static token is the user's "token" field.
await api('PATCH', `/users/${admin.id}`, login.access_token, { token: adminToken });
const A = adminToken;

// Collections. On SQLite booleans and JSON need their cast specials or they come back as 1/0
// and text.
const specials = { boolean: ['cast-boolean'], json: ['cast-json'] };
const field = (name, type, schema = {}) =>
  ({ field: name, type, meta: specials[type] ? { special: specials[type] } : {}, schema });
const id = { field: 'id', type: 'integer', meta: { hidden: true, readonly: true },
             schema: { is_primary_key: true, has_auto_increment: true } };
const owned = [
  { field: 'user_created', type: 'uuid', meta: { special: ['user-created'], readonly: true, hidden: true }, schema: {} },
  { field: 'date_created', type: 'timestamp', meta: { special: ['date-created'], readonly: true }, schema: {} },
  { field: 'date_updated', type: 'timestamp', meta: { special: ['date-updated'], readonly: true }, schema: {} },
];
const collections = {
  Consultations: [
    field('Status', 'string', { default_value: 'draft' }), field('User_id', 'string'),
    field('Device_consultation', 'string'), field('Consultation_type', 'string'),
    field('Ambient_mode', 'boolean'), field('isTevraDictation', 'boolean'), field('Label_event', 'json'),
    field('Start_time', 'timestamp'), field('End_time', 'timestamp'), field('Medical_specialty', 'string'),
    field('Consultation_transcript', 'json'), field('Dictated_letter', 'text'),
    field('Transcript_audio_UUID', 'json'), field('Dictation_audio', 'uuid'), field('Doctor_notes', 'text'),
    field('Visibility', 'string'),
    field('Date', 'date'), field('Name_patient', 'string'), field('First_name_patient', 'string'),
    field('Report', 'json')],
  User_settings: [
    field('User_id', 'string'), field('Specialty', 'string'), field('Voice_sample', 'uuid'),
    field('Voice_enrolment_activated', 'boolean', { default_value: false }),
    field('Voice_duration_s', 'float'), field('Voice_enrolled_at', 'timestamp'),
    field('Audio_retention_enabled', 'boolean', { default_value: false })],
  Vocal_commands: [field('pronounced_form', 'string'), field('content', 'text')],
  Dictionnary: [field('Word', 'string'), field('Phonetic_forms', 'json')],
  Errors_applications_prod: [field('message', 'text'), field('context', 'json'), field('app_version', 'string')],
};
for (const [collection, fields] of Object.entries(collections)) {
  await api('POST', '/collections', A,
    { collection, meta: { accountability: 'all' }, schema: {}, fields: [id, ...fields, ...owned] });
}

// Access: policy -> role -> permissions. Each physician sees what they created; error reports
// may be created but not read back (the server then answers a create with 204 and no body).
const policy = await api('POST', '/policies', A,
  { name: 'Physician', icon: 'badge', admin_access: false, app_access: false, enforce_tfa: false });
const role = await api('POST', '/roles', A, { name: 'Physician', icon: 'badge', policies: [{ policy: policy.id }] });
const allow = (collection, action, permissions = {}, fields = ['*']) =>
  api('POST', '/permissions', A, { policy: policy.id, collection, action, fields, permissions, validation: {} });
const mine = { user_created: { _eq: '$CURRENT_USER' } };
for (const c of ['Consultations', 'Vocal_commands', 'Dictionnary']) {
  await allow(c, 'create');
  for (const action of ['read', 'update', 'delete']) await allow(c, action, mine);
}
await allow('User_settings', 'create');
for (const action of ['read', 'update']) await allow('User_settings', action, { User_id: { _eq: '$CURRENT_USER' } });
await allow('Errors_applications_prod', 'create');
await allow('directus_files', 'create');
for (const action of ['read', 'update', 'delete']) {
  await allow('directus_files', action, { uploaded_by: { _eq: '$CURRENT_USER' } });
}
await allow('directus_users', 'read', { id: { _eq: '$CURRENT_USER' } }, ['id', 'email', 'first_name', 'last_name', 'role']);

const out = { TEVRA_DIRECTUS_URL: base, TEVRA_DIRECTUS_ADMIN_TOKEN: adminToken };
for (const [n, suffix] of [[1, ''], [2, '2']]) {
  const token = `doctor${n}-${hex(16)}`;
  const user = await api('POST', '/users', A, {
    email: `doctor${n}@example.com`, password: hex(12), role: role.id, token,
    first_name: `Docteur${n}`, last_name: 'Essai',
  });
  out[`TEVRA_DIRECTUS_TOKEN${suffix}`] = token;
  out[`TEVRA_DIRECTUS_USER${suffix}_ID`] = user.id;
}

// Webhook flows (POST /flows/trigger/<id>), synchronous, answering with the last step's result.
// Operations are created from the last to the first, each resolving to the next.
async function flow(name, steps, flowId = randomUUID()) {
  await api('POST', '/flows', A, {
    id: flowId, name, icon: 'bolt', status: 'active', trigger: 'webhook', accountability: 'all',
    options: { method: 'POST', async: false, return: '$last' },
  });
  let next = null;
  for (let i = steps.length - 1; i >= 0; i--) {
    const op = await api('POST', '/operations', A,
      { flow: flowId, position_x: 19 + 18 * i, position_y: 1, resolve: next, ...steps[i] });
    next = op.id;
  }
  await api('PATCH', `/flows/${flowId}`, A, { operation: next });
  return flowId;
}
const script = (key, code) => ({ name: key, key, type: 'exec', options: { code } });
const flows = {
  TEVRA_DIRECTUS_FLOW_ECHO: await flow('echo', [script('echo',
    'module.exports = async function (data) { return { received: data.$trigger.body, ' +
    'user: data.$accountability.user, authorization: data.$trigger.headers.authorization ? true : false }; }')]),
  TEVRA_DIRECTUS_FLOW_LIMIT: await flow('consultation-limit', [script('limit',
    'module.exports = async function () { return { status: 200 }; }')]),
  TEVRA_DIRECTUS_FLOW_ERRORS: await flow('errors', [script('errors',
    "module.exports = async function () { return { errors: [{ message: 'Quota atteint' }] }; }")]),
  TEVRA_DIRECTUS_FLOW_THROWS: await flow('throws', [script('throws',
    "module.exports = async function () { throw new Error('panne'); }")]),
};
Object.assign(out, flows);

// Flows are loaded asynchronously after each change; until then a trigger answers 403.
for (const flowId of Object.values(flows)) {
  for (let attempt = 0; ; attempt++) {
    const reply = await fetch(`${base}/flows/trigger/${flowId}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
      signal: AbortSignal.timeout(30000),
    });
    await reply.arrayBuffer();
    if (reply.status !== 403) break;
    if (attempt > 150) throw new Error(`flow ${flowId} was never loaded`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const quote = (v) => `'${String(v).replace(/'/g, "'\\''")}'`;
writeFileSync(process.env.DX_OUT, Object.entries(out).map(([k, v]) => `${k}=${quote(v)}`).join('\n') + '\n',
  { mode: 0o600 });
console.error('seeded');
