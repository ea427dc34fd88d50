// Shared by the bridge test pages: run a table of calls and report every answer to the fixture.
async function settle(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve({ settled: false }), ms); });
  const answer = promise.then(
    (value) => ({ settled: true, ok: true, value: value === undefined ? null : value }),
    (error) => ({ settled: true, ok: false, value: String(error) }));
  const result = await Promise.race([answer, timeout]);
  clearTimeout(timer);
  return result;
}

// Calls of the local grant that a document of another origin must be refused: [operation, args].
const LOCAL_GRANT_CALLS = [['app.name'], ['path.resolve_directory', { directory: 'home' }], ['window.title'],
                           ['event.emit', { event: 'ping', payload: {} }], ['window.list']];

async function runCalls(calls) {
  const results = {};
  for (const [name, operation, args] of calls) {
    results[name] = await settle(window.__quillmar.invoke(operation, args), 5000);
  }
  return results;
}

function report(body) {
  return fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

// What the shell adds to a page's globals: the names this window has that a window of the same
// origin without scripts (so without the shell's bridge) lacks, less what the test pages define.
function globals() {
  const bare = document.createElement('iframe');
  bare.setAttribute('sandbox', 'allow-same-origin');
  bare.srcdoc = '<!doctype html><title>bare</title>';
  document.body.appendChild(bare);
  const baseline = new Set(Object.getOwnPropertyNames(bare.contentWindow));
  bare.remove();
  const pageOwn = new Set(['settle', 'runCalls', 'report', 'globals', 'main']);
  // Numbered names are the window's child frames.
  return Object.getOwnPropertyNames(window)
    .filter((name) => !baseline.has(name) && !pageOwn.has(name) && !/^[0-9]+$/.test(name));
}
