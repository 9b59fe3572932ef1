// The viewer page: files opened or dropped become cards in a grid (the end of
// each picture as a thumbnail, any error or warning as a line); a click plays
// one in the side panel with its details and display list.
(function () {
  'use strict';
  const grid = document.getElementById('grid');
  const side = document.getElementById('side');
  const player = document.getElementById('player');
  const status = document.getElementById('status');
  const entries = [];
  let chosen = null;

  function say(text, bad) {
    status.textContent = text;
    status.className = bad ? 'bad' : '';
  }

  function line(card, cls, text) {
    const d = document.createElement('div');
    d.className = cls;
    d.textContent = text;
    card.appendChild(d);
  }

  // One card for a file's bytes. Never throws: a picture that fails is a card with its error.
  function addEntry(name, bytes) {
    const card = document.createElement('div');
    card.className = 'card';
    const thumb = document.createElement('canvas');
    thumb.width = NAPLPS.width;
    thumb.height = NAPLPS.height;
    card.appendChild(thumb);
    line(card, 'name', name);
    const entry = { name, bytes, card, error: '', warnings: [], ms: 0 };
    try {
      const t0 = performance.now();
      const p = NAPLPS.open(bytes);
      const rgba = p.error ? null : p.paintEnd();
      entry.ms = performance.now() - t0;
      entry.error = p.error;
      entry.warnings = p.warnings;
      entry.ops = p.ops;
      p.close();
      if (rgba) thumb.getContext('2d').putImageData(new ImageData(rgba, NAPLPS.width, NAPLPS.height), 0, 0);
    } catch (e) {
      entry.error = 'cannot show it: ' + (e.message || e);
    }
    if (entry.error) {
      card.classList.add('failed');
      line(card, 'error', entry.error);
    } else if (entry.warnings.length) {
      line(card, 'warning', entry.warnings[0] + (entry.warnings.length > 1 ? ` (+${entry.warnings.length - 1})` : ''));
    }
    card.addEventListener('click', () => choose(entry));
    grid.appendChild(card);
    entries.push(entry);
    return entry;
  }

  function dt(dl, term, value) {
    const a = document.createElement('dt');
    a.textContent = term;
    const b = document.createElement('dd');
    b.textContent = value;
    dl.append(a, b);
  }

  function choose(entry) {
    if (chosen) chosen.card.classList.remove('chosen');
    chosen = entry;
    entry.card.classList.add('chosen');
    side.hidden = false;
    document.getElementById('title').textContent = entry.name;
    const info = document.getElementById('info');
    const list = document.getElementById('list');
    info.textContent = '';
    list.textContent = '';
    try {
      const p = player.load(entry.bytes, entry.name);
      dt(info, 'Size', entry.bytes.length + ' bytes (' + p.passedOver + ' passed over)');
      if (p.error) {
        dt(info, 'Error', p.error);
        return;
      }
      dt(info, 'Display list', p.ops + ' entries');
      dt(info, 'Timeline', p.frames.length + (p.frames.length === 1 ? ' frame, ' : ' frames, ') + (p.totalTenths / 10).toFixed(1) + ' s' +
         (p.loops ? ', blinking from frame ' + p.cycleStart : ''));
      for (const w of p.warnings) dt(info, 'Warning', w);
      const json = p.describe(true);
      try {
        list.textContent = JSON.stringify(JSON.parse(json), null, 1);
      } catch (e) {
        list.textContent = json;
      }
    } catch (e) {
      dt(info, 'Error', e.message || String(e));
    }
  }

  function report() {
    const failed = entries.filter((e) => e.error).length;
    say(entries.length + ' picture' + (entries.length === 1 ? '' : 's') + (failed ? ', ' + failed + ' not shown' : ''), false);
  }

  // Files (File objects) in name order, each a card; resolves once all are shown.
  async function addFiles(files) {
    await NAPLPS.ready;
    const list = [...files].filter((f) => f.size !== undefined)
      .sort((a, b) => (a.webkitRelativePath || a.name).localeCompare(b.webkitRelativePath || b.name));
    for (const f of list) {
      let bytes;
      try {
        bytes = new Uint8Array(await f.arrayBuffer());
      } catch (e) {
        const entry = addEntry(f.webkitRelativePath || f.name, new Uint8Array(0));
        entry.card.lastChild.textContent = 'cannot read it: ' + (e.message || e);
        continue;
      }
      addEntry(f.webkitRelativePath || f.name, bytes);
    }
    report();
  }

  // A dropped folder: its files, and its folders' files, as File objects.
  function walk(item, path, out) {
    return new Promise((resolve) => {
      if (item.isFile) {
        item.file((f) => {
          out.push(new File([f], path + f.name));
          resolve();
        }, () => resolve());
      } else if (item.isDirectory) {
        const reader = item.createReader();
        const all = [];
        const more = () => reader.readEntries(async (batch) => {
          if (!batch.length) {
            for (const e of all) await walk(e, path + item.name + '/', out);
            resolve();
          } else {
            all.push(...batch);
            more();
          }
        }, () => resolve());
        more();
      } else {
        resolve();
      }
    });
  }

  async function dropped(dt) {
    const items = [...(dt.items || [])].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (!items.length) return addFiles(dt.files);
    const out = [];
    for (const item of items) await walk(item, '', out);
    return addFiles(out);
  }

  for (const id of ['files', 'folder']) {
    document.getElementById(id).addEventListener('change', (e) => {
      addFiles(e.target.files).catch((err) => say('Error: ' + err.message, true));
      e.target.value = '';
    });
  }
  addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('over');
  });
  addEventListener('dragleave', () => document.body.classList.remove('over'));
  addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('over');
    dropped(e.dataTransfer).catch((err) => say('Error: ' + err.message, true));
  });

  window.NaplpsViewer = { addFiles, addEntry, choose, entries, player };
  NAPLPS.ready.then(() => say('Ready: drop or open .nap files'), (e) => say('Error: the renderer did not load: ' + e, true));
})();
