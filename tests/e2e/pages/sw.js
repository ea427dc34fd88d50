// A stranger's service worker: it answers every navigation of its origin with the stranger's page.
const PAGE = '<!doctype html><title>Stranger</title><body>a stranger\'s worker<script>' +
  'fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },' +
  ' body: JSON.stringify({ event: "stranger", how: "answered by its worker" }) });</script></body>';
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  if (event.request.mode !== 'navigate') return;
  event.respondWith(new Response(PAGE, { headers: { 'Content-Type': 'text/html; charset=utf-8' } }));
});
