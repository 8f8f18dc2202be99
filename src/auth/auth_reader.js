// Reads the portal's session from the page's local storage and hands the four token values back
// to the native side. The native side fills in three statements: __SUCCESS__ (run once, with the
// fresh session in `data`), __WAITING__ (run once, at the first tick without a fresh session) and
// __ERROR__ (run once, when no fresh session came in time), and gives SEAL the attempt's seal,
// which ends every beacon: by it the native side tells its beacons from any a page writes.
// Evaluating it again in the same page does nothing; a page load starts it afresh.
(function () {
  if (window.__tevraAuthReader) return;
  window.__tevraAuthReader = true;

  var STORAGE_KEY = 'persistentDirectusAuth0Data';
  var TICK_MS = 400;
  var DEADLINE_MS = 20000;
  // A session that expires this soon is stale: the portal is about to renew it.
  var MIN_VALIDITY_MS = 5000;
  var BEACON_PERIOD_MS = 500;
  var SEAL = '__SEAL__';
  // A final signal stays about 20 s so that a page rewriting its own address cannot erase it
  // before the native side's next look; the waiting mark about 6 s.
  var SIGNAL_WRITES = 40;
  var WAITING_WRITES = 12;

  var startedAt = Date.now();
  var waitingRun = false;
  var beacon = 0;  // the running beacon; a newer one stops it

  function readFreshSession() {
    try {
      var text = window.localStorage.getItem(STORAGE_KEY);
      if (!text) return null;
      var session = JSON.parse(text);
      if (!session || typeof session !== 'object' || Array.isArray(session)) return null;
      if (typeof session.accessTokenDirectus !== 'string' || session.accessTokenDirectus === '') return null;
      var expires = Number(session.expiresDirectus);
      if (isFinite(expires) && expires > 0 && expires <= Date.now() + MIN_VALIDITY_MS) return null;
      return session;
    } catch (e) {
      return null;
    }
  }

  function tokenText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function expiryText(value) {
    return value === undefined || value === null || value === '' ? '0' : String(value);
  }

  // The four values as a URL-encoded form, in the order the native side reads them.
  function query(session) {
    var form = new URLSearchParams();
    form.append('access_token_directus', tokenText(session.accessTokenDirectus));
    form.append('access_token_auth0', tokenText(session.accessTokenAuth0));
    form.append('expires_directus', expiryText(session.expiresDirectus));
    form.append('expires_auth0', expiryText(session.expiresAuth0));
    return form.toString();
  }

  // Writes `fragment` into the page address now and every BEACON_PERIOD_MS, `times` times.
  function writeBeacon(fragment, times) {
    var mine = ++beacon;
    var written = 0;
    function write() {
      if (mine !== beacon) return;
      try {
        window.location.hash = fragment + SEAL;
      } catch (e) {
        // A page that refuses the write is read again at the next one.
      }
      written += 1;
      if (written < times) setTimeout(write, BEACON_PERIOD_MS);
    }
    write();
  }

  function applySignal(fragment) {
    writeBeacon(fragment, SIGNAL_WRITES);
  }

  function markWaiting() {
    writeBeacon('AUTH_WAITING', WAITING_WRITES);
  }

  function tick() {
    var data = readFreshSession();
    if (data) {
      __SUCCESS__
      return;
    }
    if (!waitingRun) {
      waitingRun = true;
      __WAITING__
    }
    if (Date.now() - startedAt >= DEADLINE_MS) {
      __ERROR__
      return;
    }
    setTimeout(tick, TICK_MS);
  }

  tick();
})();
