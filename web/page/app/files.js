// ---- files in --------------------------------------------------------------

const items = new Map();  // key -> item
let nextKey = 1;

// Every file below a dropped entry, folders walked in name order.
async function filesOfEntry(entry, prefix, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, path: prefix + file.name });
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort((a, b) => a.name.localeCompare(b.name));
    for (const child of children) await filesOfEntry(child, `${prefix}${entry.name}/`, out);
  }
}

// The loop files of a game's folder, which the decoder reads beside its NWA
// tracks, under the names it looks for.
const kLoopFiles = new Map([['gameexe.ini', 'Gameexe.ini'], ['nwainfo.ini', 'NWAINFO.INI']]);
const folderOf = (path) => path.slice(0, path.lastIndexOf('/') + 1);

function loopFilesBeside(list, path) {
  const folder = folderOf(path);
  return list
    .filter((other) => folderOf(other.path) === folder && kLoopFiles.has(other.file.name.toLowerCase()))
    .map((other) => ({ name: kLoopFiles.get(other.file.name.toLowerCase()), file: other.file }));
}

async function addFiles(list) {
  list.sort((a, b) => a.path.localeCompare(b.path));
  const added = [];
  for (const { file, path } of list) {
    const item = { key: nextKey++, name: file.name, label: path, file, kind: 'pending' };
    items.set(item.key, item);
    added.push(item);
    mountEverywhere({ key: item.key, name: item.name, file, beside: loopFilesBeside(list, path) });
  }
  await Promise.all(added.map(identifyItem));
  const unknown = added.filter((item) => item.kind === 'unknown' && !item.damaged).map((item) => item.label);
  if (unknown.length > 0) {
    showMessage(`Not a sound file or archive that this page knows: ${unknown.join(', ')}`, 'warning');
  }
  const sounds = added.filter((item) => item.kind === 'sound');
  await Promise.all(sounds.map((item) => scanner.call('scan', { stream: 'scan', key: item.key, columns: 0 })
    .then((found) => scanned(item, found), () => {})));
  const cut = sounds.filter((item) => item.cut).map((item) => `${item.label} (${item.cut})`);
  if (cut.length > 0) showMessage(`Their data end before their headers say: ${cut.join('; ')}`, 'warning');
}

async function identifyItem(item) {
  let found;
  try {
    found = await jobs.call('identify', { key: item.key, name: item.name });
  } catch (error) {
    found = { kind: 'unknown', error: error.message };
  }
  item.kind = found.kind;
  if (found.kind === 'sound') {
    becomeSound(item, found.info);
  } else if (found.kind === 'archive') {
    addArchive(item, found);
  } else {
    addUnknownRow(item, found);
  }
}

function becomeSound(item, info) {
  item.kind = 'sound';
  item.info = info;
  item.container = info.container;
  item.playProblem = playProblem(info);
  if (item.playProblem !== '') item.info.playable = false;
  addSoundRow(item);
}

// What `quorvane info` shows once the sound has been decoded through: the
// frames that decode, the length from them, and whether the data end early.
function scanned(item, { frames, dataFrames }) {
  const info = item.info;
  const rate = info.sampleRate;
  item.decodable = frames;
  item.lengthMs = rate !== 0 ? Math.floor((frames * 1000 + Math.floor(rate / 2)) / rate) : -1;
  const held = Math.min(frames, dataFrames);
  item.cut = held >= info.totalFrames ? ''
    : `${held} of ${info.totalFrames} frames ${frames > held ? 'are in the file, the rest decodes as silence' : 'decode'}`;
  updateLength(item);
}

function updateLength(item) {
  const lengthMs = item.lengthMs !== undefined ? item.lengthMs : item.info.lengthMs;
  const length = item.row.querySelector('[data-field=lengthMs]');
  length.dataset.value = String(lengthMs);
  length.textContent = (lengthMs >= 0 ? formatTime(lengthMs / 1000) : 'unknown') + (item.cut ? ' (cut short)' : '');
  if (item.cut) length.title = `Its data end before its header says: ${item.cut}`;
  item.row.dataset.info = JSON.stringify({
    ...item.info, container: item.container, statedFrames: item.info.totalFrames, lengthMs,
    totalFrames: item.decodable !== undefined ? item.decodable : item.info.totalFrames });
  if (item.decodable !== undefined) item.row.dataset.scanned = '';
}

function playProblem(info) {
  if (!info.playable) return 'its sample layout cannot be played or written as WAVE';
  if (info.sampleRate < 3000 || info.sampleRate > 768000) return `the browser plays 3000 to 768000 Hz, not ${info.sampleRate} Hz`;
  return '';
}

function formatFormat(info) {
  const channels = kChannelNames[info.channels] || `${info.channels} channels`;
  return `${info.sampleRate} Hz · ${channels} · ${info.bitsPerSample}-bit`;
}

function cell(field, value, text) {
  return element('td', { 'data-field': field, 'data-value': String(value), text });
}

function addSoundRow(item) {
  const info = item.info;
  const seconds = (frames) => frames / info.sampleRate;
  const loopStart = info.loopFrames !== 0 ? info.totalFrames - info.loopFrames : 0;
  const loopEnd = info.loopFrames !== 0 ? info.totalFrames : 0;
  const loopText = info.loopFrames !== 0
    ? `${formatTime(seconds(loopStart))}–${formatTime(seconds(loopEnd))}` : 'none';
  item.playButton = element('button', { type: 'button', class: 'row-play', 'aria-label': `Play ${item.label}`,
                                         text: 'Play', onclick: () => selectSound(item, true) });
  const saveButton = element('button', { type: 'button', class: 'row-save', 'aria-label': `Save ${item.label} as WAVE`,
                                         text: 'Save WAVE', onclick: () => saveSound(item) });
  if (!info.playable) item.playButton.disabled = true;
  const name = element('td', { class: 'name', 'data-field': 'name', 'data-label': 'Name' },
    element('button', { type: 'button', class: 'link', text: item.label, onclick: () => selectSound(item, false),
                        'aria-label': `Select ${item.label}` }));
  if (info.assumed) name.append(element('span', { class: 'assumed', text: ' (assumed)' }));
  const row = element('tr', { 'data-key': String(item.key), 'data-kind': 'sound', 'data-name': item.label }, name,
    cell('container', item.container, item.container),
    cell('codec', info.codec, info.codec),
    cell('format', `${info.sampleRate}/${info.channels}/${info.bitsPerSample}`, formatFormat(info)),
    cell('lengthMs', info.lengthMs, ''),
    cell('loop', `${loopStart}-${loopEnd}`, loopText),
    element('td', { class: 'actions' }, item.playButton, saveButton));
  const labels = ['Name', 'Container', 'Codec', 'Format', 'Length', 'Loop', ''];
  [...row.children].forEach((td, i) => td.setAttribute('data-label', labels[i]));
  row.addEventListener('dblclick', () => selectSound(item, true));
  item.row = row;
  updateLength(item);
  insertRow(row, item);
  if (ui.item === null) selectSound(item, false);
}

function addUnknownRow(item, found) {
  let why = 'not a recognised sound file or archive';
  if (found.error) why = `cannot be read: ${found.error}`;
  else if (found.refusal) why = found.refusal;  // a known kind of sound, with what is not decoded
  else if (found.archiveResult !== undefined && found.archiveResult !== 2) {
    why = found.archiveResult === 4 ? 'looks like an archive, but is too large to list (out of memory)'
      : 'looks like an archive, but cannot be read (damaged, or cut short?)';
  }
  const row = element('tr', { 'data-key': String(item.key), 'data-kind': 'unknown', 'data-name': item.label,
                              class: 'unknown' },
    element('td', { class: 'name', 'data-label': 'Name', text: item.label }),
    element('td', { colspan: '6', 'data-label': '', 'data-field': 'problem', text: why }));
  item.row = row;
  insertRow(row, item);
  item.damaged = found.error !== undefined || found.refusal !== undefined ||
    (found.archiveResult !== undefined && found.archiveResult !== 2);
  if (item.damaged) showMessage(`${item.label}: ${why}`);
}

// Rows stay in the order the files were given, whatever order their answers come in.
function insertRow(row, item) {
  $('sounds').hidden = false;
  const body = $('sound-rows');
  const after = [...body.children].find((other) => Number(other.dataset.key) > item.key);
  body.insertBefore(row, after || null);
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function saveSound(item) {
  const settings = saveSettings();
  const note = progressNote(`Saving ${item.label}…`);
  try {
    const { blob, warning } = await jobs.call('save', { key: item.key, loops: settings.loops,
                                                        fadeMs: settings.fadeMs, smpl: settings.smpl }, note.update);
    download(blob, `${baseName(item.name)}${settings.suffix}.wav`);
    if (warning) showMessage(`${item.label}: ${warning}`, 'warning', rowNotes(item));
  } catch (error) {
    showMessage(`${item.label}: not saved: ${error.message}`);
  } finally {
    note.done();
  }
}

// A line under the sound's row for what its buttons say, where the click was.
function rowNotes(item) {
  if (!item.notes) {
    item.notes = element('td', { colspan: '7', class: 'row-notes', 'data-label': '' });
    item.row.after(element('tr', { class: 'notes', 'data-notes-of': item.label }, item.notes));
  }
  return item.notes;
}

// A line in the messages that counts up while a job runs.
function progressNote(text) {
  const note = element('p', { class: 'message progress', text });
  $('messages').append(note);
  return {
    update: (fraction) => { note.textContent = `${text} ${Math.round(fraction * 100)} %`; },
    done: () => note.remove(),
  };
}

const baseName = (name) => name.replace(/^.*[\\/]/, '');
