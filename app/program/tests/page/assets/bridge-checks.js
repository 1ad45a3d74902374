// Drives commands through the real page bridge and writes its report with
// preferences_save; page_bridge_test.sh reads the report back from the data folder.
'use strict';

const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });

async function rejection(promise) {
  try {
    const value = await promise;
    return { resolved: true, value };
  } catch (error) {
    return { resolved: false, value: error };
  }
}

function ticks(count) {
  return new Promise((resolve, reject) => {
    const seen = [];
    const timer = setTimeout(() => reject(new Error('ticks: timed out after ' + seen.length)), 20000);
    const unlisten = window.korvanel.listen('shell-test:tick', (event) => {
      seen.push(event);
      if (seen.length === count) {
        unlisten();
        clearTimeout(timer);
        resolve(seen);
      }
    });
  });
}

async function run() {
  const k = window.korvanel;
  check('bridge present', k && typeof k.invoke === 'function' && typeof k.listen === 'function');

  // preferences round trip
  const text = JSON.stringify({ theme: 'dark', zoom: 1.25, text: 'caf\u00e9 \u2014 "quoted"' });
  const saved = await rejection(k.invoke('preferences_save', { json: text }));
  check('preferences_save resolves null', saved.resolved && saved.value === null, JSON.stringify(saved));
  const loaded = await rejection(k.invoke('preferences_load', {}));
  check('preferences_load gives the saved text', loaded.resolved && loaded.value === text, JSON.stringify(loaded));

  // a missing argument, a body error, an unknown name, a bad argument, a byte body
  const syncMissing = await rejection(k.invoke('plugin_instance_set_bypass', {}));
  check('sync missing argument', !syncMissing.resolved && syncMissing.value ===
        'invalid args `instanceId` for command `plugin_instance_set_bypass`: command plugin_instance_set_bypass missing required key instanceId',
        JSON.stringify(syncMissing));
  const bodyError = await rejection(k.invoke('load_project', { path: '/x' }));
  check('a body error as its text', !bodyError.resolved &&
        bodyError.value === 'No such file or directory', JSON.stringify(bodyError));
  const unknown = await rejection(k.invoke('no_such_command', {}));
  check('unknown command', !unknown.resolved && unknown.value === 'Command no_such_command not found',
        JSON.stringify(unknown));
  const bad = await rejection(k.invoke('preferences_save', { json: 5 }));
  check('bad argument text', !bad.resolved && typeof bad.value === 'string' &&
        bad.value.startsWith('invalid args `json` for command `preferences_save`: '), JSON.stringify(bad));
  const missing = await rejection(k.invoke('preferences_save', {}));
  check('missing argument text', !missing.resolved && missing.value ===
        'invalid args `json` for command `preferences_save`: command preferences_save missing required key json',
        JSON.stringify(missing));
  const bytes = await rejection(k.invoke('preferences_save', new Uint8Array([1, 2, 3])));
  check('a byte body reaches the command', !bytes.resolved && typeof bytes.value === 'string' &&
        bytes.value.startsWith('invalid args `json` for command `preferences_save`'), JSON.stringify(bytes));
  const shell = await rejection(k.invoke('plugin:window|set_title', { title: 'x' }));
  check('shell operation outside the table refused', !shell.resolved &&
        shell.value === 'Command plugin:window|set_title not allowed by ACL', JSON.stringify(shell));
  const title = await rejection(k.invoke('plugin:window|title', {}));
  check('granted shell operation answers', title.resolved && title.value === 'korvanel', JSON.stringify(title));
  const url = await rejection(k.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  check('open_url outside its scope refused', !url.resolved &&
        url.value === 'Not allowed to open url file:///etc/passwd', JSON.stringify(url));
  const tray = await rejection(k.invoke('plugin:tray|new', {}));
  check('tray unsupported', !tray.resolved && tray.value === 'tray is not supported on this platform',
        JSON.stringify(tray));

  // the native menu's two commands
  const recent = await rejection(k.invoke('set_recent_projects', {
    items: [{ path: '/songs/a::b.korvanel', label: 'A' }, ['/songs/b.korvanel', 'B']] }));
  check('set_recent_projects resolves null', recent.resolved && recent.value === null, JSON.stringify(recent));
  const badRecent = await rejection(k.invoke('set_recent_projects', { items: [{ path: '/x' }] }));
  check('set_recent_projects refuses an item without label', !badRecent.resolved &&
        String(badRecent.value).includes('missing field `label`'), JSON.stringify(badRecent));
  const japanese = await rejection(k.invoke('set_native_menu_language', { language: 'ja' }));
  const english = await rejection(k.invoke('set_native_menu_language', { language: 'en' }));
  check('set_native_menu_language resolves null', japanese.resolved && japanese.value === null &&
        english.resolved && english.value === null, JSON.stringify([japanese, english]));

  // an async command: save_project into the data folder
  const thumbs = await rejection(k.invoke('app_track_thumbnails_dir', {}));
  check('app_track_thumbnails_dir resolves', thumbs.resolved && typeof thumbs.value === 'string', JSON.stringify(thumbs));
  if (thumbs.resolved) {
    const dataDir = thumbs.value.replace(/\/thumbnails\/tracks\/?$/, '');
    const project = {
      formatVersion: 20, id: 'bridge-p1', name: 'Bridge', bpm: 120, lengthBars: 4,
      timeSignature: { numerator: 4, denominator: 4 }, tracks: [], mixerRouting: { outputs: {} },
    };
    const target = dataDir + '/songs/bridge.korvanel';
    const savedProject = await rejection(k.invoke('save_project', { path: target, project }));
    check('async save_project resolves', savedProject.resolved && savedProject.value &&
          savedProject.value.project && savedProject.value.project.id === 'bridge-p1',
          JSON.stringify(savedProject).slice(0, 300));
    const asyncBad = await rejection(k.invoke('save_project', { path: target }));
    check('async bad argument', !asyncBad.resolved && asyncBad.value ===
          'invalid args `project` for command `save_project`: command save_project missing required key project',
          JSON.stringify(asyncBad));
  }
  const asyncMissing = await rejection(k.invoke('plugin_instance_remove', {}));
  check('async missing argument', !asyncMissing.resolved && asyncMissing.value ===
        'invalid args `instanceId` for command `plugin_instance_remove`: command plugin_instance_remove missing required key instanceId',
        JSON.stringify(asyncMissing));

  // many calls at once: every answer arrives, each to its own call
  const many = await Promise.all(Array.from({ length: 50 }, (_, i) =>
    rejection(k.invoke(i % 2 ? 'preferences_load' : 'missing_' + i, {}))));
  check('50 concurrent calls answered', many.every((a, i) => (i % 2 ? a.resolved : a.value === 'Command missing_' + i + ' not found')));

  // native events reach a listener, in emission order; after unlisten nothing more arrives
  const got = await ticks(5);
  const numbers = got.map((e) => e.payload.n);
  check('events in order', numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1) &&
        got.every((e) => e.event === 'shell-test:tick'), JSON.stringify(numbers));
  let late = 0;
  const unlistenLate = k.listen('shell-test:tick', () => { late += 1; });
  unlistenLate();
  await new Promise((resolve) => setTimeout(resolve, 200));
  check('unlisten stops delivery', late === 0, late);

  // navigation away from the application scheme is refused: this page stays
  const frame = document.createElement('iframe');
  frame.src = 'http://127.0.0.1:9/remote.html';
  document.body.appendChild(frame);
  const opened = window.open('https://example.invalid/elsewhere');
  const link = document.createElement('a');
  link.href = 'https://example.invalid/link';
  document.body.appendChild(link);
  link.click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  window.location.href = 'http://127.0.0.1:9/elsewhere';
  await new Promise((resolve) => setTimeout(resolve, 500));
  check('still on the application scheme', location.protocol === 'korvanel:' && !opened, location.href);
}

run()
  .catch((error) => check('page script', false, error && error.stack || error))
  .finally(async () => {
    const report = { done: true, ok: checks.every((c) => c.ok), checks, menu: [] };
    document.getElementById('state').textContent = report.ok ? 'passed' : 'failed';
    await window.korvanel.invoke('preferences_save', { json: JSON.stringify(report) });
    // From now on the native menu's events are added to the report (native_menu_test.sh).
    for (const name of ['menu:file-new', 'menu:file-save-as', 'menu:open-preferences',
                        'menu:edit-undo', 'menu:open-recent']) {
      window.korvanel.listen(name, (event) => {
        report.menu.push({ event: event.event, payload: event.payload });
        window.korvanel.invoke('preferences_save', { json: JSON.stringify(report) });
      });
    }
  });
