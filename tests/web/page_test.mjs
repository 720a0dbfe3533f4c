// The web page in a real browser: the system's chromium, headless, driven by
// playwright-core, with the built page opened from the disk. Every sample,
// sample archive and a few fixtures go in through the page's file input; the
// command-line tool is the oracle for what the page shows, saves and unpacks.
//
//   QV_WEB_PAGE=build-web/quorvane.html QUORVANE=build-release/bin/quorvane \
//   QV_NODE_MODULES=build-web/npm/node_modules QV_WEB_OUTPUT=build-web/test-output \
//   node --test tests/web/page_test.mjs
//
// CHROMIUM names the browser; by default the first chromium on PATH. The
// screenshots are left in QV_WEB_OUTPUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync,
  writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join, relative, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const pagePath = resolve(process.env.QV_WEB_PAGE || join(root, 'build-web/quorvane.html'));
const quorvane = resolve(process.env.QUORVANE || join(root, 'build-release/bin/quorvane'));
const nodeModules = resolve(process.env.QV_NODE_MODULES || join(root, 'build-web/npm/node_modules'));
const outputDir = resolve(process.env.QV_WEB_OUTPUT || join(root, 'build-web/test-output'));
const samples = join(root, 'samples');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  }
  return null;
}
const chromiumPath = findChromium();
const missing = !chromiumPath ? 'no chromium on PATH (set CHROMIUM)'
  : !existsSync(pagePath) ? `no page at ${pagePath} (web/build.sh builds it)`
  : !existsSync(quorvane) ? `no quorvane at ${quorvane} (set QUORVANE)` : null;
const browserTest = (name, body) => test(name, { skip: missing || false }, body);

const work = mkdtempSync(join(tmpdir(), 'qv-web-'));
let context;
let page;
const requests = [];
let inputs = [];  // every file given to the page: {path, label}
let loadMessages = '';  // what the page said once it had read them

function cli(...args) {
  const run = spawnSync(quorvane, args, { encoding: 'buffer', maxBuffer: 1 << 28 });
  return { status: run.status, stdout: run.stdout.toString('utf8'), stderr: run.stderr.toString('utf8') };
}

// ---- fixtures ----------------------------------------------------------------

// A canonical PCM WAVE file; its samples count up so that every byte differs from its neighbours.
function wave(rate, channels, bits, frames) {
  const blockAlign = channels * bits / 8;
  const data = Buffer.alloc(frames * blockAlign);
  for (let i = 0; i < data.length; ++i) data[i] = (i * 37 + (i >> 3)) & 0xFF;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length + (data.length & 1), 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * blockAlign, 28);
  header.writeUInt16LE(blockAlign, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data, Buffer.alloc(data.length & 1)]);
}

function noise(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// Sample layouts the samples lack (8-bit with an odd data size, 24-bit, six
// channels), a copy of the headerless OKI sample named *.pcm, random bytes,
// files cut short (sounds that still open, one with its loop cut, an NWA
// that plays its whole blocks; archives whose head, index or entries are cut), an
// archive entry whose size lies, and an archive with a picture and a text.
function writeFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'odd8.wav'), wave(8000, 1, 8, 101));
  writeFileSync(join(dir, 'stereo24.wav'), wave(48000, 2, 24, 300));
  writeFileSync(join(dir, 'six.wav'), wave(44100, 6, 16, 200));
  writeFileSync(join(dir, 'noise.bin'), noise(4096, 7));
  const oki = readdirSync(samples).map((name) => join(samples, name)).find((path) => {
    const info = cli('info', '--json', '--oki', path);
    return info.status === 0 && JSON.parse(info.stdout).assumed;
  });
  if (oki) copyFileSync(oki, join(dir, 'oki copy.pcm'));
  const cut = (from, to, size) => writeFileSync(join(dir, to), readFileSync(from).subarray(0, size));
  cut(join(samples, 'tone_stereo.nwa'), 'cut.nwa', 3000);
  // An NWA track with the game's loop file beside it: the page mounts it next to the track.
  copyFileSync(join(samples, 'tone_stereo.nwa'), join(dir, 'bgm01.nwa'));
  writeFileSync(join(dir, 'Gameexe.ini'), '#DSTRACK = 00000000 - 99999999 - 00001000 = "BGM01" = "x"\r\n');
  // Plainly NWA, at a level that is not decoded: refused with its reason, not played as noise.
  const level7 = readFileSync(join(samples, 'tone_stereo.nwa'));
  level7[8] = 7;
  writeFileSync(join(dir, 'level7.pcm'), level7);
  cut(join(samples, 'tone_stereo.bw'), 'cut.bw', 4000);
  cut(join(samples, 'loop.wdt'), 'cut.wdt', 6000);
  // An XA sound whose last frames are loud: a second save of it (the open
  // sound again, from its start) must not begin with the history they leave.
  const xa = Buffer.from(readFileSync(join(samples, 'tone.8')));
  for (const last of [16384 - 16, 32768 - 16]) {
    xa[last] = 0x00;
    xa.fill(0x77, last + 2, last + 16);
  }
  writeFileSync(join(dir, 'loud end.8'), xa);
  cut(join(samples, 'archives/music.nsa'), 'cut.nsa', 4000);
  cut(join(samples, 'archives/music.nsa'), 'head.nsa', 40);
  cut(join(samples, 'archives/scenes.pak'), 'cut.pak', 1500);
  cut(join(samples, 'archives/scenes.pak'), 'head.pak', 60);
  // An LZSS entry that claims 2 GiB: its extraction must fail, not fill the tab's memory.
  const lying = readFileSync(join(samples, 'archives/music.nsa'));
  assert.equal(lying.toString('latin1', 0x1E, 0x2A), 'bgm\\loop.wdt');
  lying.writeUInt32BE(0x7FFFFFF0, 0x34);
  writeFileSync(join(dir, 'lying.nsa'), lying);
  // A picture and a Shift-JIS text ("konnichiwa"), for the preview.
  const text = Buffer.from([0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0x0D, 0x0A]);
  writeFileSync(join(dir, 'pictures.nsa'), nsa([['cg\\pic.bmp', bmp()], ['note.txt', text]]));
}

// A 24-bit BMP picture of 4 by 2 pixels.
function bmp() {
  const pixels = Buffer.from([0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255]);
  const header = Buffer.alloc(54);
  header.write('BM', 0);
  header.writeUInt32LE(54 + pixels.length, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(4, 18);
  header.writeInt32LE(2, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(24, 28);
  header.writeUInt32LE(pixels.length, 34);
  return Buffer.concat([header, pixels]);
}

// An NSA archive of stored entries in its shortest layout: entry count and
// data offset (big-endian), then per entry its name, offset and size.
function nsa(entries) {
  const index = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const sizes = Buffer.alloc(8);
    sizes.writeUInt32BE(offset, 0);
    sizes.writeUInt32BE(data.length, 4);
    index.push(Buffer.from(`${name}\0`, 'latin1'), sizes);
    offset += data.length;
  }
  const head = Buffer.alloc(6);
  head.writeUInt16BE(entries.length, 0);
  head.writeUInt32BE(6 + Buffer.concat(index).length, 2);
  return Buffer.concat([head, ...index, ...entries.map(([, data]) => data)]);
}

function listFiles(dir) {
  return readdirSync(dir).filter((name) => statSync(join(dir, name)).isFile()).map((name) => join(dir, name));
}

// ---- the page ----------------------------------------------------------------

const rowOf = (label) => page.locator(`#sound-rows tr[data-name="${label}"]`);
const kindOf = (label) => page.evaluate((name) => {
  const row = [...document.querySelectorAll('#sound-rows tr')].find((r) => r.dataset.name === name);
  return row ? row.dataset.kind : null;
}, label);
const archiveOf = (label) => page.locator(`article.archive[aria-label="${label}"]`);
// True when the element lies inside the window, where the user looks.
const inView = (locator) => locator.evaluate((node) => {
  const box = node.getBoundingClientRect();
  return box.top >= 0 && box.bottom <= window.innerHeight;
});

// Clicks and waits for the download it starts, or for an error message instead (then null).
// Chromium drops a download that follows ten others within about a second, so
// clicks are paced as a person's would be.
let lastClick = 0;
async function clickForDownload(locator, what = 'the click') {
  const wait = lastClick + 250 - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  lastClick = Date.now();
  const errors = await page.evaluate(() => window.quorvane.errors);
  const download = page.waitForEvent('download', { timeout: 60000 });
  const error = page.waitForFunction((n) => window.quorvane.errors > n, errors, { timeout: 60000 });
  download.catch(() => {});
  error.catch(() => {});
  await locator.click();
  const outcome = await Promise.race([download.then((d) => ({ d })), error.then(() => ({ error: true }))])
    .catch(() => assert.fail(`${what}: neither a download nor an error message`));
  if (!outcome.d) return null;
  return readFileSync(await outcome.d.path());
}

before(async () => {
  if (missing) return;
  mkdirSync(outputDir, { recursive: true });
  const fixtures = join(work, 'fixtures');
  writeFixtures(fixtures);
  inputs = [...listFiles(samples), ...listFiles(join(samples, 'archives')), ...listFiles(fixtures)]
    .map((path) => ({ path, label: path.replace(/^.*\//, '') }));

  const { chromium } = createRequire(join(nodeModules, 'index.js'))('playwright-core');
  const asRoot = process.getuid?.() === 0;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (asRoot) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(mkdtempSync(join(work, 'profile-')), {
    executablePath: chromiumPath, headless: true, chromiumSandbox: !asRoot, args, acceptDownloads: true,
    viewport: { width: 1100, height: 900 },
  });
  context.on('request', (request) => requests.push(request.url()));
  page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (error) => { throw new Error(`page error: ${error.message}`); });
  await page.goto(pathToFileURL(pagePath).href);
  await page.evaluate(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) => window.violations.push(event.blockedURI));
  });
  await page.setInputFiles('#file-input', inputs.map((input) => input.path));
  await page.waitForFunction((n) => document.querySelectorAll('#sound-rows tr, article.archive').length === n,
                             inputs.length, { timeout: 60000 });
  loadMessages = await page.locator('#messages').innerText();
});

after(async () => {
  if (context) await context.close();
  rmSync(work, { recursive: true, force: true });
});

// ---- what the page shows -------------------------------------------------------

// totalFrames and lengthMs are what decodes, as the page finds once it has decoded each sound through.
const kInfoKeys = ['container', 'assumed', 'codec', 'sampleRate', 'channels', 'bitsPerSample', 'blockAlign',
  'totalFrames', 'statedFrames', 'loopFrames', 'lengthMs', 'loopMs', 'bitRate'];

browserTest('the table shows every sound as quorvane info does, and nothing else as a sound', async () => {
  await page.waitForFunction(() => [...document.querySelectorAll('#sound-rows tr[data-kind=sound]')]
    .every((row) => row.dataset.scanned !== undefined), null, { timeout: 60000 });
  let sounds = 0;
  for (const { path, label } of inputs) {
    const info = cli('info', '--json', path);
    const row = rowOf(label);
    if (info.status !== 0) {
      assert.notEqual(await kindOf(label), 'sound', `${label} is no sound`);
      continue;
    }
    ++sounds;
    const expected = JSON.parse(info.stdout);
    const shown = JSON.parse(await row.getAttribute('data-info'));
    for (const key of kInfoKeys) assert.equal(shown[key], expected[key], `${label}: ${key}`);
    assert.equal(await row.locator('[data-field=loop]').getAttribute('data-value'),
                 `${expected.loopStart}-${expected.loopEnd}`, `${label}: loop`);
    assert.equal(await row.locator('[data-field=container]').innerText(), expected.container);
  }
  assert.ok(sounds >= 15, `only ${sounds} sounds`);
  // Headerless OKI only for *.pcm: the copy opens, the sample of another name is listed as unrecognised.
  assert.equal(await kindOf('oki copy.pcm'), 'sound');
  assert.equal(await kindOf('noise.bin'), 'unknown');
  // The loop that Gameexe.ini beside the track gives.
  assert.equal(await rowOf('bgm01.nwa').locator('[data-field=loop]').getAttribute('data-value'), '1000-3307');
  // A sound cut short says so.
  assert.match(await rowOf('cut.bw').locator('[data-field=lengthMs]').innerText(), /cut short/);
  assert.match(loadMessages + await page.locator('#messages').innerText(), /cut\.bw \(3936 of 6615 frames decode\)/);
});

browserTest('every archive lists the entries that quorvane archive list shows', async () => {
  let archives = 0;
  for (const { path, label } of inputs) {
    // A damaged archive is listed with its intact entries, and fails.
    const list = cli('archive', 'list', '--json', path);
    if (list.stdout.trim() === '' || cli('info', path).status === 0) {
      assert.equal(await archiveOf(label).count(), 0, `${label} is no archive`);
      continue;
    }
    ++archives;
    const expected = JSON.parse(list.stdout);
    const box = archiveOf(label);
    assert.equal(await box.getAttribute('data-format'), expected.format, label);
    const entries = await box.locator('li.entry').evaluateAll((nodes) => nodes.map((n) => ({
      name: n.dataset.name, method: n.dataset.method, packedSize: Number(n.dataset.packedSize),
      size: Number(n.dataset.size) })));
    const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
    assert.deepEqual(entries.sort(byName), [...expected.entries].sort(byName), label);
  }
  assert.ok(archives >= 3, `only ${archives} archives`);
});

// ---- what the page saves --------------------------------------------------------

// The page's save settings and the same settings for `quorvane decode`.
const kSaveModes = [
  { mode: 'fade', loops: 2, fade: 5, args: ['-l', '2', '-f', '5'] },
  { mode: 'once', args: ['-i'] },
  { mode: 'smpl', args: ['-L'] },
  { mode: 'fade', loops: 3, fade: 1.5, args: ['-l', '3', '-f', '1.5'], loopsOnly: true },
  { mode: 'fade', loops: 1, fade: 0.25, args: ['-l', '1', '-f', '0.25'], loopsOnly: true },
];

browserTest('each sound saves as WAVE byte for byte as quorvane decode writes it', async () => {
  let saved = 0;
  for (const [m, settings] of kSaveModes.entries()) {
    await page.selectOption('#save-mode', settings.mode);
    if (settings.loops !== undefined) {
      await page.fill('#loops', String(settings.loops));
      await page.fill('#fade', String(settings.fade));
    }
    for (const { path, label } of inputs) {
      const info = cli('info', '--json', path);
      if (info.status !== 0 || (settings.loopsOnly && JSON.parse(info.stdout).loopFrames === 0)) continue;
      const out = join(work, 'decoded', `${m}`, `${label}.wav`);
      const decoded = cli('decode', ...settings.args, '-q', '-o', out, path);
      const bytes = await clickForDownload(rowOf(label).locator('.row-save'), `${label} ${settings.args}`);
      if (decoded.status !== 0) {
        assert.equal(bytes, null, `${label} ${settings.args}: the tool refuses it (${decoded.stderr.trim()})`);
        continue;
      }
      assert.ok(bytes !== null, `${label} ${settings.args}: not saved`);
      assert.ok(readFileSync(out).equals(bytes), `${label} ${settings.args}: differs from quorvane decode`);
      ++saved;
    }
  }
  assert.ok(saved >= 50, `only ${saved} files compared`);
  await page.fill('#loops', '2');
  await page.fill('#fade', '5');
  await page.selectOption('#save-mode', 'fade');
});

// A second save of the same sound reuses the open sound from its start: an
// XA sound begins as it did the first time, not with the history its loud
// end left behind.
browserTest('a sound saved again gives the same file', async () => {
  await page.selectOption('#save-mode', 'once');
  const label = 'loud end.8';
  const first = await clickForDownload(rowOf(label).locator('.row-save'), `${label}, first save`);
  const second = await clickForDownload(rowOf(label).locator('.row-save'), `${label}, second save`);
  assert.ok(first !== null && second !== null, `${label}: not saved`);
  assert.ok(first.equals(second), `${label}: the second save differs from the first`);
  await page.selectOption('#save-mode', 'fade');
});

// A looping sound cut short: its loop lies past the data, so the saved file
// plays once (as the tool writes it, above), and the page says why with the
// tool's own words, under the row whose Save was clicked.
browserTest('a save that drops a loop past the data warns as quorvane decode does, at its row', async () => {
  const label = 'cut.wdt';
  const path = inputs.find((input) => input.label === label).path;
  const decoded = cli('decode', '-l', '2', '-f', '5', '-o', join(work, 'dropped.wav'), path);
  const warning = decoded.stderr.split('\n').find((line) => line.includes('its loop'));
  assert.ok(warning, `the tool gives no loop warning: ${decoded.stderr}`);
  const text = warning.replace(/^.*?: warning: /, '');
  assert.ok(await clickForDownload(rowOf(label).locator('.row-save'), label) !== null, `${label}: not saved`);
  const note = page.locator(`#sound-rows tr[data-notes-of="${label}"] .message.warning`);
  await note.waitFor();
  assert.equal(await note.locator('span').innerText(), `${label}: ${text}`);
  assert.ok(await inView(note), 'the warning is out of view');
  // A sound whose loop is whole says nothing.
  assert.ok(await clickForDownload(rowOf('loop.wdt').locator('.row-save'), 'loop.wdt') !== null);
  assert.equal(await page.locator('#sound-rows tr[data-notes-of="loop.wdt"]').count(), 0);
});

// Every file below `dir`, by its path relative to it.
function treeOf(dir) {
  const files = new Map();
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(dir, path), readFileSync(path));
    }
  };
  if (existsSync(dir)) walk(dir);
  return files;
}

// The members of a ZIP file as Python's zipfile reads them.
function unzip(bytes) {
  const zipPath = join(work, 'page.zip');
  writeFileSync(zipPath, bytes);
  const script = 'import base64, json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}))\n';
  const run = spawnSync('python3', ['-c', script, zipPath], { encoding: 'utf8', maxBuffer: 1 << 28 });
  assert.equal(run.status, 0, run.stderr);
  return new Map(Object.entries(JSON.parse(run.stdout)).map(([name, data]) => [name, Buffer.from(data, 'base64')]));
}

browserTest('every archive entry, alone and in the ZIP, is what quorvane archive extract writes', async () => {
  let entries = 0;
  for (const { path, label } of inputs) {
    const box = archiveOf(label);
    if (await box.count() === 0) continue;
    const dir = join(work, 'extracted', label);
    cli('archive', 'extract', '-q', '-o', dir, path);
    const expected = treeOf(dir);
    for (const entry of await box.locator('li.entry').all()) {
      const name = await entry.getAttribute('data-name');
      const bytes = await clickForDownload(entry.locator('.entry-save'));
      const want = expected.get(name);
      if (want === undefined) {
        assert.equal(bytes, null, `${label}: ${name} is not extracted by the tool`);
      } else {
        assert.ok(bytes !== null && want.equals(bytes), `${label}: ${name} differs from quorvane archive extract`);
        ++entries;
      }
    }
    const zip = await clickForDownload(box.locator('.save-all'));
    const members = unzip(zip);
    assert.deepEqual([...members.keys()].sort(), [...expected.keys()].sort(), `${label}: the ZIP's names`);
    for (const [name, bytes] of expected) assert.ok(members.get(name).equals(bytes), `${label}: ${name} in the ZIP`);
  }
  assert.ok(entries >= 9, `only ${entries} entries compared`);
});

browserTest('an opened entry shows its picture or text, or plays as a sound', async () => {
  await archiveOf('pictures.nsa').locator('li.entry[data-name="cg/pic.bmp"] .entry-open').click();
  await page.waitForFunction(() => document.querySelector('#preview-body img')?.naturalWidth === 4);
  assert.equal(await page.locator('#preview-title').innerText(), 'pictures.nsa: cg/pic.bmp');
  await archiveOf('pictures.nsa').locator('li.entry[data-name="note.txt"] .entry-open').click();
  await page.waitForFunction(() => document.querySelector('#preview-body pre')?.textContent === 'こんにちは\r\n');
  // Another code page names the entries anew.
  const music = archiveOf('music.nsa');
  await music.locator('select').selectOption('windows-1252');
  assert.equal(await music.locator('li.entry[data-name="音楽/tone.nwa"]').count(), 0);
  await music.locator('select').selectOption('shift_jis');
  // A sound joins the table and plays; it is what the tool extracts.
  const label = 'music.nsa: bgm/loop.wdt';
  await music.locator('li.entry[data-name="bgm/loop.wdt"] .entry-open').click();
  await page.waitForSelector(`#sound-rows tr[data-name="${label}"][data-kind=sound][data-scanned]`);
  assert.equal(await page.locator('#now-title').innerText(), label);
  const dir = join(work, 'extracted-open');
  cli('archive', 'extract', '-q', '-o', dir, join(samples, 'archives/music.nsa'), '--', 'bgm/loop.wdt');
  const expected = JSON.parse(cli('info', '--json', join(dir, 'bgm/loop.wdt')).stdout);
  const shown = JSON.parse(await rowOf(label).getAttribute('data-info'));
  for (const key of kInfoKeys) assert.equal(shown[key], expected[key], `${label}: ${key}`);
  await page.waitForFunction(() => document.querySelector('#play').getAttribute('aria-label') === 'Pause');
  await page.click('#play');
  await page.click('#preview-close');
});

// ---- what the page plays ----------------------------------------------------------

// The samples of a WAVE file written by the tool, per channel, as the browser's floats.
function waveSamples(path) {
  const bytes = readFileSync(path);
  const channels = bytes.readUInt16LE(22);
  let at = 12;
  while (bytes.toString('latin1', at, at + 4) !== 'data') at += 8 + bytes.readUInt32LE(at + 4);
  const size = bytes.readUInt32LE(at + 4);
  const frames = size / (2 * channels);
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let i = 0; i < frames; ++i) {
    for (let c = 0; c < channels; ++c) out[c][i] = bytes.readInt16LE(at + 8 + 2 * (i * channels + c)) / 32768;
  }
  return out;
}

async function renderOffline(label, seconds) {
  const key = Number(await rowOf(label).getAttribute('data-key'));
  return page.evaluate(({ key, seconds }) => window.quorvane.renderOffline(key, seconds), { key, seconds });
}

function assertSamples(rendered, expected, frames, what) {
  for (let c = 0; c < expected.length; ++c) {
    for (let i = 0; i < frames; ++i) {
      if (rendered.channels[c][i] !== expected[c][i]) {
        assert.fail(`${what}: channel ${c} frame ${i}: ${rendered.channels[c][i]}, expected ${expected[c][i]}`);
      }
    }
  }
}

browserTest('looping tracks play through an OfflineAudioContext as the tool renders them', async () => {
  const loops = inputs.filter(({ path }) => {
    const info = cli('info', '--json', path);
    return info.status === 0 && JSON.parse(info.stdout).loopFrames > 0;
  });
  assert.ok(loops.length >= 3);
  for (const { path, label } of loops) {
    const info = JSON.parse(cli('info', '--json', path).stdout);
    // Twice through the loop and a 5-second fade: the whole playback.
    await page.selectOption('#loop-mode', 'fade');
    const faded = join(work, 'offline', `${label}.wav`);
    cli('decode', '-l', '2', '-f', '5', '-q', '-o', faded, path);
    const expected = waveSamples(faded);
    const rendered = await renderOffline(label, expected[0].length / info.sampleRate);
    assert.equal(rendered.frames, expected[0].length, `${label}: frames played`);
    assertSamples(rendered, expected, expected[0].length, `${label} with its fade`);
    // Looping for ever: on through four passes of the loop, as the tool's four passes without a fade.
    await page.selectOption('#loop-mode', 'forever');
    const frames = info.totalFrames + 3 * info.loopFrames;
    const looped = join(work, 'offline', `${label}.forever.wav`);
    cli('decode', '-l', '4', '-F', '-q', '-o', looped, path);
    const endless = await renderOffline(label, frames / info.sampleRate);
    const expectedLoops = waveSamples(looped);
    // A sound whose data end early stops there, as it does for the tool.
    const played = Math.min(frames, expectedLoops[0].length);
    assert.equal(Math.min(frames, endless.frames), played, `${label}: frames played looping`);
    assertSamples(endless, expectedLoops, played, `${label} looping`);
  }
  await page.selectOption('#loop-mode', 'fade');
});

browserTest('space plays and pauses, the arrow keys seek, and playback passes the loop', async () => {
  const time = async () => page.locator('#time').innerText();
  await rowOf('loop.wdt').locator('button.link').click();
  await page.selectOption('#loop-mode', 'forever');
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('#play').getAttribute('aria-label') === 'Pause');
  // loop.wdt is 0.2 s long: a loop pass shows once playback is past its end.
  await page.waitForFunction(() => /loop pass/.test(document.querySelector('#time').textContent), null,
                             { timeout: 10000 });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('#play').getAttribute('aria-label') === 'Play');
  await page.waitForTimeout(150);
  const paused = await time();
  await page.waitForTimeout(300);
  assert.equal(await time(), paused, 'the clock stands while paused');
  const before = parseFloat(paused.split(':')[1]);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((b) => parseFloat(document.querySelector('#time').textContent.split(':')[1]) >= b + 4.9,
                             before, { timeout: 10000 });
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  await page.selectOption('#loop-mode', 'fade');
});

// ---- what goes wrong ---------------------------------------------------------------

browserTest('damaged and random files show a message and the page goes on', async () => {
  for (const label of ['noise.bin', 'head.pak']) {
    assert.equal(await kindOf(label), 'unknown', label);
    assert.ok(loadMessages.includes(label), `${label}: no message`);
  }
  assert.equal(await kindOf('level7.pcm'), 'unknown');
  assert.match(await rowOf('level7.pcm').innerText(), /a VisualArts NWA at compression level 7 \(0 to 5 decode\): not decoded/);
  assert.ok(loadMessages.includes('level7.pcm'), 'level7.pcm: no message');
  // An NSA cut inside its index lists the entries of its whole records, as the tool does, and says so.
  assert.equal(await archiveOf('head.nsa').locator('li.entry').count(), 1);
  assert.match(loadMessages, /head\.nsa: damaged archive/);
  // An NWA cut inside its blocks plays its whole blocks and says it is cut short.
  assert.equal(await kindOf('cut.nwa'), 'sound');
  assert.match(await rowOf('cut.nwa').locator('[data-field=lengthMs]').innerText(), /cut short/);
  assert.match(await rowOf('head.pak').innerText(), /looks like an archive, but cannot be read/);
  // Entries whose data the archive has lost (cut.pak): opening one shows a message.
  const dir = join(work, 'extracted-cut');
  cli('archive', 'extract', '-q', '-o', dir, join(work, 'fixtures', 'cut.pak'));
  const extracted = treeOf(dir);
  let lost = 0;
  for (const entry of await archiveOf('cut.pak').locator('li.entry').all()) {
    if (extracted.has(await entry.getAttribute('data-name'))) continue;
    // The message appears beside the entry clicked, in sight, for Open and for Save.
    for (const button of ['.entry-open', '.entry-save']) {
      const errors = await page.evaluate(() => window.quorvane.errors);
      await entry.locator(button).click();
      await page.waitForFunction((n) => window.quorvane.errors > n, errors);
      const note = entry.locator('.message.error');
      assert.equal(await note.count(), 1, `${button}: one message beside the entry`);
      assert.ok(await note.isVisible() && await inView(note), `${button}: the message is out of sight`);
    }
    ++lost;
  }
  assert.ok(lost >= 1);
  assert.match(await archiveOf('cut.pak').innerText(), /cut\.pak: se\/tone\.waf: not saved: cannot read the entry/);
  assert.ok(await clickForDownload(rowOf('tone.wav').locator('.row-save')) !== null, 'the page still saves');
});

browserTest('Play without an audio device says so', async () => {
  // As a browser without a sound device: the context cannot be made, or never starts.
  for (const fault of ['throws', 'never starts']) {
    const other = await context.newPage();
    await other.addInitScript((how) => {
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(options) {
          if (how === 'throws') throw new DOMException('The audio device is not available', 'NotSupportedError');
          super(options);
        }
        resume() { return new Promise(() => {}); }
        get state() { return 'suspended'; }
      };
    }, fault);
    await other.goto(pathToFileURL(pagePath).href);
    await other.setInputFiles('#file-input', [join(samples, 'loop.wdt')]);
    await other.waitForSelector('#sound-rows tr[data-kind=sound] .row-play');
    await other.click('#sound-rows tr[data-kind=sound] .row-play');
    await other.waitForFunction(() => /no sound output/.test(document.querySelector('#messages').textContent), null,
                                { timeout: 10000 }).catch(() => {});
    assert.match(await other.locator('#messages').innerText(), /loop\.wdt: cannot play: no sound output/, fault);
    assert.equal(await other.getAttribute('#play', 'aria-label'), 'Play', `${fault}: the player says it plays`);
    await other.close();
  }
});

browserTest('a whole folder, chosen or dropped, lists every file under its path', async () => {
  const other = await context.newPage();
  other.on('pageerror', (error) => { throw new Error(`page error: ${error.message}`); });
  await other.goto(pathToFileURL(pagePath).href);
  await other.setInputFiles('#folder-input', samples);
  const all = [...listFiles(samples), ...listFiles(join(samples, 'archives'))];
  await other.waitForFunction((n) => document.querySelectorAll('#sound-rows tr, article.archive').length === n,
                              all.length, { timeout: 60000 });
  const top = samples.replace(/^.*\//, '');
  assert.equal(await other.locator(`#sound-rows tr[data-name="${top}/loop.wdt"]`).getAttribute('data-kind'), 'sound');
  assert.equal(await other.locator(`article.archive[aria-label="${top}/archives/music.nsa"]`).count(), 1);
  // A drop of files, as a file manager hands them over.
  const bytes = [...readFileSync(join(samples, 'tone.wav'))];
  const transfer = await other.evaluateHandle((data) => {
    const dropped = new DataTransfer();
    dropped.items.add(new File([new Uint8Array(data)], 'dropped.wav'));
    return dropped;
  }, bytes);
  await other.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  await other.waitForSelector('#sound-rows tr[data-name="dropped.wav"][data-kind=sound]');
  await other.close();
});

browserTest('every control has a name for screen readers, and the licences are there', async () => {
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, select, [role]')]
    .filter((node) => !node.hidden && node.type !== 'file')
    .filter((node) => !(node.getAttribute('aria-label') || (node.labels && node.labels.length > 0 &&
                        node.labels[0].textContent.trim()) || node.textContent.trim()))
    .map((node) => node.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  // The page carries the licences of what it holds.
  assert.match(await page.locator('.notices').textContent(), /bzip2[\s\S]*zlib[\s\S]*fflate[\s\S]*MIT License/);
});

browserTest('the time shows the length at once, the player leaves room for the lists, names wrap between words',
            async () => {
  // A sound chosen in a fresh page, before anything has played.
  const other = await context.newPage();
  await other.goto(pathToFileURL(pagePath).href);
  await other.setInputFiles('#file-input', [join(samples, 'loop.wdt')]);
  await other.waitForSelector('#sound-rows tr[data-kind=sound] button.link');
  await other.click('#sound-rows tr[data-kind=sound] button.link');
  const time = await other.locator('#time').innerText();
  await other.close();
  const expected = JSON.parse(cli('info', '--json', join(samples, 'loop.wdt')).stdout).playMs / 1000;
  const shown = time.match(/^0:00\.0 \/ (\d+):(\d\d\.\d)$/);
  assert.ok(shown, `the time before the first play: ${time}`);
  assert.ok(Math.abs(Number(shown[1]) * 60 + Number(shown[2]) - expected) <= 0.05, `${shown[0]}, ${expected} s`);
  await rowOf('loop.wdt').locator('button.link').click();
  const sizes = [[1100, 900], [1280, 720], [1024, 768], [800, 600], [700, 640], [768, 1024], [390, 844], [844, 390]];
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForTimeout(50);
    const [position, tall] = await page.evaluate(() => {
      const player = document.querySelector('#player');
      return [getComputedStyle(player).position, player.getBoundingClientRect().height];
    });
    assert.ok(position !== 'sticky' || tall <= height / 3,
              `at ${width}×${height} the player stays in sight over ${Math.round(100 * tall / height)} % of the screen`);
  }
  for (const [width, height] of [[1100, 900], [1280, 720]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(50);
    const broken = await page.evaluate(() => {
      const found = [];
      for (const box of document.querySelectorAll('td.name, .entry-name, .now-title, .archive h3')) {
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const word of node.data.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(node, word.index);
            range.setEnd(node, word.index + word[0].length);
            if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) found.push(word[0]);
          }
        }
      }
      return found;
    });
    assert.deepEqual(broken, [], `names broken inside a word at ${width}×${height}`);
  }
  await page.setViewportSize({ width: 1100, height: 900 });
});

browserTest('screenshots of the loaded page, at desktop and at phone width', async () => {
  await rowOf('loop.wdt').locator('button.link').click();
  await page.locator('#sounds-title').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(outputDir, 'page-desktop.png'), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(outputDir, 'page-phone.png'), fullPage: true });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} pixels wide at phone width`);
  await page.setViewportSize({ width: 1100, height: 900 });
});

browserTest('no request left the page', async () => {
  const outside = requests.filter((url) => url !== pathToFileURL(pagePath).href && !url.startsWith('blob:'));
  assert.deepEqual(outside, []);
  assert.ok(requests.length > 0, 'requests were recorded');
  assert.deepEqual(await page.evaluate(() => window.violations), []);
});
