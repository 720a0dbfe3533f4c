// ---- archives --------------------------------------------------------------

// An entry's name as `quorvane archive` shows it: decoded, '/' between folders.
function entryName(raw, decoder) {
  return decoder.decode(raw).replace(/\\/g, '/');
}

function addArchive(item, found) {
  item.format = found.format;
  item.entries = found.entries;
  if (found.damaged) {
    showMessage(`${item.label}: damaged archive: only the entries of its whole records are listed`, 'warning');
  }
  $('archives').hidden = false;
  const encoding = element('select', { 'aria-label': `Code page of the names in ${item.label}` });
  for (const [value, label] of kEncodings) encoding.append(element('option', { value, text: label }));
  const tree = element('div', { class: 'tree' });
  const notes = element('div', { class: 'archive-notes' });  // what Save all as ZIP says
  const zipButton = element('button', { type: 'button', class: 'save-all', text: 'Save all as ZIP',
                                        'aria-label': `Save all entries of ${item.label} as a ZIP file`,
                                        onclick: () => saveZip(item) });
  const box = element('article', { class: 'archive', 'data-key': String(item.key), 'data-format': found.format,
                                   'aria-label': item.label },
    element('div', { class: 'archive-head' },
      element('h3', { text: item.label }),
      element('span', { class: 'archive-detail',
                        text: `${found.format} · ${found.entries.length} ${found.entries.length === 1 ? 'entry' : 'entries'}` }),
      element('label', { class: 'encoding' }, 'Names in ', encoding),
      zipButton),
    notes,
    tree);
  item.encoding = encoding;
  item.tree = tree;
  item.notes = notes;
  encoding.addEventListener('change', () => renderTree(item));
  renderTree(item);
  const list = $('archive-list');
  const after = [...list.children].find((other) => Number(other.dataset.key) > item.key);
  list.insertBefore(box, after || null);
}

function renderTree(item) {
  const decoder = new TextDecoder(item.encoding.value);
  const root = { folders: new Map(), files: [] };
  for (const entry of item.entries) {
    entry.name = entryName(entry.raw, decoder);
    const parts = entry.name.split('/');
    const file = parts.pop();
    let node = root;
    for (const part of parts) {
      if (part === '') continue;
      if (!node.folders.has(part)) node.folders.set(part, { folders: new Map(), files: [] });
      node = node.folders.get(part);
    }
    node.files.push({ entry, file: file === '' ? entry.name : file });
  }
  const build = (node) => {
    const list = element('ul', { class: 'entries' });
    for (const [name, child] of node.folders) {
      const count = countFiles(child);
      list.append(element('li', { class: 'folder' },
        element('details', { open: '' }, element('summary', { text: `${name}/`, 'aria-label': `Folder ${name}, ${count} ${count === 1 ? 'entry' : 'entries'}` }),
          build(child))));
    }
    for (const { entry, file } of node.files) list.append(entryRow(item, entry, file));
    return list;
  };
  item.tree.replaceChildren(build(root));
}

function countFiles(node) {
  let n = node.files.length;
  for (const child of node.folders.values()) n += countFiles(child);
  return n;
}

function entryRow(item, entry, file) {
  return element('li', { class: 'entry', 'data-index': String(entry.index), 'data-name': entry.name,
                         'data-method': entry.method, 'data-size': String(entry.size),
                         'data-packed-size': String(entry.packedSize) },
    element('span', { class: 'entry-name', text: file }),
    element('span', { class: 'entry-info', text: `${formatBytes(entry.size)} · ${entry.method}` }),
    element('span', { class: 'entry-actions' },
      element('button', { type: 'button', class: 'entry-open', text: 'Open', 'aria-label': `Open ${entry.name}`,
                          onclick: () => openEntry(item, entry) }),
      element('button', { type: 'button', class: 'entry-save', text: 'Save', 'aria-label': `Save ${entry.name}`,
                          onclick: () => saveEntry(item, entry) })));
}

// The entry's line in the tree, for messages about it.
function entryElement(item, entry) {
  return item.tree.querySelector(`li.entry[data-index="${entry.index}"]`);
}

async function extractEntry(item, entry) {
  return jobs.call('extract', { key: item.key, index: entry.index });
}

async function saveEntry(item, entry) {
  try {
    const bytes = await extractEntry(item, entry);
    download(new Blob([bytes]), baseName(entry.name) || 'entry');
  } catch (error) {
    showMessage(`${item.label}: ${entry.name}: not saved: ${error.message}`, 'error', entryElement(item, entry));
  }
}

async function saveZip(item) {
  // The worker decides where each entry goes, by the command-line tool's rule.
  const entries = item.entries.map((entry) => ({ index: entry.index, name: entry.name }));
  const refused = [];
  const note = progressNote(`Packing ${item.label}…`);
  try {
    const { blob, failed } = await jobs.call('zip', { key: item.key, entries, mtime: item.file.lastModified },
                                             note.update);
    for (const { path, why } of failed) refused.push(`${path} (${why})`);
    download(blob, `${baseName(item.name).replace(/\.[^.]*$/, '') || 'archive'}.zip`);
  } catch (error) {
    showMessage(`${item.label}: no ZIP made: ${error.message}`, 'error', item.notes);
  } finally {
    note.done();
  }
  if (refused.length > 0) {
    showMessage(`${item.label}: left out of the ZIP: ${refused.join(', ')}`, 'warning', item.notes);
  }
}

function imageType(bytes) {
  const starts = (...signature) => signature.every((b, i) => bytes[i] === b);
  if (starts(0x42, 0x4D)) return 'image/bmp';
  if (starts(0x89, 0x50, 0x4E, 0x47)) return 'image/png';
  if (starts(0xFF, 0xD8, 0xFF)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50) return 'image/webp';
  return '';
}

function looksLikeText(bytes) {
  const head = bytes.subarray(0, 4096);
  if (head.length === 0) return false;
  let control = 0;
  for (const b of head) {
    if (b === 0) return false;
    if (b < 0x09 || (b > 0x0D && b < 0x20 && b !== 0x1B)) ++control;
  }
  return control * 50 < head.length;
}

let previewUrl = null;

function showPreview(title, ...content) {
  if (previewUrl !== null) { URL.revokeObjectURL(previewUrl); previewUrl = null; }
  $('preview-title').textContent = title;
  $('preview-body').replaceChildren(...content);
  $('preview').hidden = false;
  $('preview').scrollIntoView({ block: 'nearest' });
}

// Images are shown, sounds go to the player, text is shown in the archive's code page.
async function openEntry(item, entry) {
  let bytes;
  try {
    bytes = await extractEntry(item, entry);
  } catch (error) {
    showMessage(`${item.label}: ${entry.name}: ${error.message}`, 'error', entryElement(item, entry));
    return;
  }
  const title = `${item.label}: ${entry.name}`;
  const image = imageType(bytes);
  if (image !== '') {
    const url = URL.createObjectURL(new Blob([bytes], { type: image }));
    const img = element('img', { src: url, alt: entry.name });
    img.addEventListener('error', () => img.replaceWith(element('p', { text: 'This picture cannot be shown.' })));
    showPreview(title, img);
    previewUrl = url;
    return;
  }
  const sound = await openAsSound(item, entry, bytes);
  if (sound) return;
  if (looksLikeText(bytes)) {
    const text = new TextDecoder(item.encoding.value).decode(bytes.subarray(0, kTextPreviewBytes));
    const pre = element('pre', { class: 'text', text });
    showPreview(title, pre);
    if (bytes.length > kTextPreviewBytes) $('preview-body').append(element('p', { text: 'Only the first megabyte is shown.' }));
    return;
  }
  showPreview(title, element('p', { text: `Binary data, ${formatBytes(bytes.length)}; Save keeps it as it is.` }));
}

// An entry that is a sound joins the table (once) and plays.
async function openAsSound(item, entry, bytes) {
  const existing = [...items.values()].find((other) => other.fromEntry === entry && other.kind === 'sound');
  if (existing) {
    selectSound(existing, true);
    return true;
  }
  const file = new File([bytes], baseName(entry.name) || 'entry', { lastModified: item.file.lastModified });
  const sound = { key: nextKey++, name: file.name, label: `${item.label}: ${entry.name}`, file, kind: 'pending', fromEntry: entry };
  mountEverywhere({ key: sound.key, name: sound.name, file });
  let found;
  try {
    found = await jobs.call('identify', { key: sound.key, name: sound.name });
  } catch {
    found = { kind: 'unknown' };
  }
  if (found.kind !== 'sound') {
    unmountEverywhere(sound.key);
    return false;
  }
  items.set(sound.key, sound);
  becomeSound(sound, found.info);
  selectSound(sound, true);
  $('player').scrollIntoView({ block: 'nearest' });
  return true;
}
