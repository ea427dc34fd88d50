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

async function runCalls(calls) {
  const results = {};
  for (const [name, command, args] of calls) {
    results[name] = await settle(window.__quillmar.invoke(command, args), 5000);
  }
  return results;
}

function report(body) {
  return fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

// Globals that look like something a shell would add: only window.__quillmar may be there.
function globals() {
  // (WebKit's own prefixed names such as webkitURL are the engine's; a script message channel
  // would show as window.webkit.)
  const names = Object.getOwnPropertyNames(window).filter((name) => /quillmar|tauri|ipc|^__/i.test(name));
  if ('webkit' in window) names.push('webkit');
  return names;
}
