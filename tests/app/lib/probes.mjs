// The host's probes of the backend as the page sends them, for whole-app tests that
// show a step does not wait behind a probe of a silent backend: the step starts right
// after a probe is sent and must end while that probe still waits (the host gives it
// 15 s), however long a loaded machine takes for the step itself.

// Keeps, in the page, every probe the host is asked for: window.__probes holds
// { url, sentAt, settled, settledAt } (times from Date.now()) in the order they were sent.
export const watchProbes = (app) => app.executeScript(`if (window.__probes) return;
  window.__probes = [];
  const send = _hostPingServer;
  _hostPingServer = (url) => {
    const probe = { url, sentAt: Date.now(), settled: false, settledAt: null };
    window.__probes.push(probe);
    const answer = send(url);
    const settle = () => { probe.settled = true; probe.settledAt = Date.now(); };
    answer.then(settle, settle);
    return answer;
  };`);

// Runs a step in the page the moment the host is sent a probe of the backend after the
// call: waits for that probe, starts the step (the script's body, given done to call
// with the step's outcome) and resolves with { outcome, probeSentAt, probeSettled }, the
// probe's state when the step ended. The waiting and the step run in the page, so no
// WebDriver round trip sits between the probe and the step; the test only waits for
// the page to note the step's end.
export async function stepDuringFreshProbe(app, step, ...args) {
  await app.executeScript(`const args = arguments;
    const seen = window.__probes.length;
    window.__step = null;
    if (window.__probesHeld) {
      window.__probesHeld = false;
      startPingLoop();
    }
    (function waitForProbe() {
      const probe = window.__probes.slice(seen).find((p) => p.url === CONFIG.serverUrl);
      if (!probe) return setTimeout(waitForProbe, 5);
      window.__stepProbe = probe;
      const done = (outcome) => { window.__step = { outcome, probeSentAt: probe.sentAt, probeSettled: probe.settled }; };
      (function (done, args) { ${step} })(done, args);
    })();`, ...args);
  await app.waitFor(() => app.executeScript('return window.__step !== null'), 90000);
  return app.executeScript('return window.__step');
}

// When the probe of the last step (stepDuringFreshProbe) got its answer (Date.now()),
// or null while it still waits.
export const stepProbeSettledAt = (app) => app.executeScript('return window.__stepProbe.settledAt');

// Makes the backend fall silent between two probes: the page's probe loop is held, the
// probe on its way (if any) gets its answer, the proxy falls silent, and the next
// stepDuringFreshProbe starts the loop again, its first probe being that step's. A probe
// caught halfway by the silence would hang until the host's limit and then take the
// player off the screen the step needs, before the step's own probe is even sent.
export async function silenceBetweenProbes(app, proxy) {
  await app.executeScript('clearInterval(_pingInterval); _pingInterval = null; window.__probesHeld = true;');
  await app.waitFor(() => app.executeScript('return _pendingProbes.size === 0'), 30000);
  await proxy.silence();
}
