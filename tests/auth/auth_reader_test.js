// The sign-in reader script, run under Node in a fake page: local storage, the page address and
// timers on a virtual clock (nothing waits for real time).
//   node auth_reader_test.js path/to/auth_reader.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const template = fs.readFileSync(process.argv[2], 'utf8');

// The three fills the native side puts in.
const LOGIN = [
  "window.location.href = 'auth-callback://done?' + query(data);",
  "console.log('[Luvex] attente du rafraichissement du payload portail');",
  "window.location.href = 'auth-callback://error';",
];
const BEACON = [
  "applySignal('AUTH_SUCCESS:' + query(data));",
  "console.log('[Luvex] payload portail encore perime, attente...'); markWaiting();",
  "applySignal('AUTH_ERROR:payload-perime');",
];

function build([success, waiting, error], seal = '') {
  return template.split('__SUCCESS__').join(success).split('__WAITING__').join(waiting).split('__ERROR__').join(error)
    .split('__SEAL__').join(seal);
}

const START = 1_767_225_600_000;
const KEY = 'persistentDirectusAuth0Data';

// A page: its storage survives reloads, its window (and the reader's flag) does not.
function fakePage(session, { hashThrows = false } = {}) {
  const storage = new Map();
  if (session !== undefined) storage.set(KEY, typeof session === 'string' ? session : JSON.stringify(session));
  const page = { now: START, timers: [], logs: [], hashes: [], hrefs: [], storage, seq: 0 };
  const newWindow = () => ({
    localStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
    },
    location: {
      set hash(value) {
        page.hashes.push({ at: page.now - START, value });
        if (hashThrows) throw new Error('refused');
      },
      set href(value) {
        page.hrefs.push({ at: page.now - START, value });
      },
    },
  });
  page.context = vm.createContext({
    window: newWindow(),
    setTimeout: (fn, ms) => page.timers.push({ at: page.now + ms, seq: page.seq++, fn }),
    Date: { now: () => page.now },
    URLSearchParams,
    console: { log: (text) => page.logs.push({ at: page.now - START, text }) },
  });
  page.run = (script) => vm.runInContext(script, page.context);
  page.reload = () => {
    page.timers.length = 0;
    page.context.window = newWindow();
  };
  // Moves the virtual time on by `ms`, running due timers in order.
  page.advance = (ms) => {
    const end = page.now + ms;
    for (;;) {
      page.timers.sort((a, b) => a.at - b.at || a.seq - b.seq);
      if (!page.timers.length || page.timers[0].at > end) break;
      const timer = page.timers.shift();
      page.now = timer.at;
      timer.fn();
    }
    page.now = end;
  };
  return page;
}

test('a fresh session is sent at the first tick as the token query in its order', () => {
  const page = fakePage({ accessTokenDirectus: 'd tok+/=', accessTokenAuth0: 'a0', expiresDirectus: START + 60_000,
                          expiresAuth0: 0, other: 'ignored' });
  page.run(build(LOGIN));
  assert.deepEqual(page.hrefs, [{ at: 0, value: 'auth-callback://done?access_token_directus=d+tok%2B%2F%3D' +
    `&access_token_auth0=a0&expires_directus=${START + 60_000}&expires_auth0=0` }]);
  assert.equal(page.logs.length, 0);
  page.advance(30_000);
  assert.equal(page.hrefs.length, 1, 'the reader stops after its success');
});

test('a session without identity token or expiries gives empty and zero values', () => {
  const page = fakePage({ accessTokenDirectus: 'd' });
  page.run(build(LOGIN));
  assert.equal(page.hrefs[0].value,
               'auth-callback://done?access_token_directus=d&access_token_auth0=&expires_directus=0&expires_auth0=0');
});

test('the content expiry decides freshness with a 5 s margin', () => {
  const cases = [
    [START + 4_000, false], [START + 5_000, false], [START + 6_000, true], [START - 1, false],
    [0, true], [undefined, true], [null, true], ['abc', true], [String(START + 60_000), true],
  ];
  for (const [expiresDirectus, fresh] of cases) {
    const page = fakePage({ accessTokenDirectus: 'd', expiresDirectus });
    page.run(build(LOGIN));
    assert.equal(page.hrefs.length === 1 && page.hrefs[0].value.startsWith('auth-callback://done?'), fresh,
                 `expiresDirectus ${expiresDirectus}`);
  }
});

test('storage that holds no usable session counts as no fresh session', () => {
  for (const stored of [undefined, '', 'not json', '[1]', 'null', '"text"', '{"accessTokenDirectus":""}',
                        '{"accessTokenDirectus":42}', '{"accessTokenAuth0":"a"}']) {
    const page = fakePage(stored);
    page.run(build(LOGIN));
    assert.equal(page.hrefs.length, 0, `stored ${stored}`);
    assert.equal(page.logs.length, 1, `stored ${stored}`);
  }
  const throwing = fakePage({ accessTokenDirectus: 'd' });
  throwing.context.window.localStorage.getItem = () => { throw new Error('denied'); };
  throwing.run(build(LOGIN));
  assert.equal(throwing.hrefs.length, 0);
});

test('a session that never turns fresh waits once and fails once, at 20 s', () => {
  const page = fakePage({ accessTokenDirectus: 'd', expiresDirectus: START + 1_000 });
  page.run(build(LOGIN));
  assert.deepEqual(page.logs, [{ at: 0, text: '[Luvex] attente du rafraichissement du payload portail' }]);
  page.advance(19_999);
  assert.equal(page.hrefs.length, 0);
  page.advance(1);
  assert.deepEqual(page.hrefs, [{ at: 20_000, value: 'auth-callback://error' }]);
  page.advance(60_000);
  assert.equal(page.hrefs.length, 1);
  assert.equal(page.logs.length, 1);
  assert.equal(page.timers.length, 0, 'no tick left after the error');
});

test('a session that turns fresh later is sent at the next 400 ms tick', () => {
  const page = fakePage();
  page.run(build(LOGIN));
  page.advance(1_000);
  page.storage.set(KEY, JSON.stringify({ accessTokenDirectus: 'late' }));
  page.advance(199);
  assert.equal(page.hrefs.length, 0);
  page.advance(1);
  assert.equal(page.hrefs.length, 1);
  assert.equal(page.hrefs[0].at, 1_200);
});

test('a second evaluation in the same page does nothing; a reload starts the reader again', () => {
  const page = fakePage();
  const script = build(LOGIN);
  page.run(script);
  page.run(script);
  assert.equal(page.logs.length, 1);
  page.reload();
  page.run(script);
  assert.equal(page.logs.length, 2);
});

test('the beacon fill writes the success fragment 40 times, every 500 ms', () => {
  const page = fakePage({ accessTokenDirectus: 'd', accessTokenAuth0: 'a' });
  page.run(build(BEACON));
  page.advance(60_000);
  const expected = 'AUTH_SUCCESS:access_token_directus=d&access_token_auth0=a&expires_directus=0&expires_auth0=0';
  assert.equal(page.hashes.length, 40);
  assert.ok(page.hashes.every((h, i) => h.value === expected && h.at === i * 500));
});

test('every beacon ends with the seal the native side gave', () => {
  const seal = '&attempt=0123456789abcdef0123456789abcdef';
  const fresh = fakePage({ accessTokenDirectus: 'd', accessTokenAuth0: 'a' });
  fresh.run(build(BEACON, seal));
  const stale = fakePage();
  stale.run(build(BEACON, seal));
  fresh.advance(60_000);
  stale.advance(60_000);
  const values = [...fresh.hashes, ...stale.hashes].map((h) => h.value);
  assert.ok(values.some((v) => v.startsWith('AUTH_SUCCESS:')) && values.some((v) => v === 'AUTH_WAITING' + seal) &&
            values.some((v) => v === 'AUTH_ERROR:payload-perime' + seal));
  assert.ok(values.every((v) => v.endsWith(seal)));
});

test('the waiting mark is written 12 times, and a final signal replaces it at once', () => {
  const page = fakePage();
  page.run(build(BEACON));
  assert.deepEqual(page.logs.map((l) => l.text), ['[Luvex] payload portail encore perime, attente...']);
  page.advance(10_000);
  const waiting = page.hashes.filter((h) => h.value === 'AUTH_WAITING');
  assert.equal(waiting.length, 12);
  assert.equal(waiting[11].at, 5_500);

  const late = fakePage();
  late.run(build(BEACON));
  late.advance(2_000);
  late.storage.set(KEY, JSON.stringify({ accessTokenDirectus: 'd' }));
  late.advance(30_000);
  const firstSuccess = late.hashes.findIndex((h) => h.value.startsWith('AUTH_SUCCESS:'));
  assert.ok(firstSuccess > 0);
  assert.ok(late.hashes.slice(firstSuccess).every((h) => h.value.startsWith('AUTH_SUCCESS:')),
            'no waiting mark after the success');
});

test('the error fragment follows the deadline, and refused writes are still counted and ignored', () => {
  const page = fakePage(undefined, { hashThrows: true });
  assert.doesNotThrow(() => page.run(build(BEACON)));
  page.advance(60_000);
  const errors = page.hashes.filter((h) => h.value === 'AUTH_ERROR:payload-perime');
  assert.equal(errors.length, 40);
  assert.equal(errors[0].at, 20_000);
});
