// The page: files in, the sound table, the player, the archives. Its modules
// (this folder) are put together in order into one script by build_page.mjs.
//
// Two workers run the WebAssembly module (see worker.js): `live` feeds the
// player, `jobs` describes files, draws waveforms, saves sounds and unpacks
// archives. The player asks for chunks of PCM a little ahead of the audio
// clock and schedules them back to back; loops and fades are rendered by
// the module exactly as the foobar2000 component and `quorvane decode` do.
'use strict';

const kLeadSeconds = 2;      // audio scheduled ahead of the clock
const kSeekSeconds = 5;      // one arrow key
const kWaveColumns = 1024;
const kTextPreviewBytes = 1 << 20;
const kEncodings = [
  ['shift_jis', 'Shift-JIS (Japanese)'],
  ['gbk', 'GBK (Chinese, simplified)'],
  ['big5', 'Big5 (Chinese, traditional)'],
  ['euc-kr', 'EUC-KR (Korean)'],
  ['utf-8', 'UTF-8'],
  ['windows-1252', 'Windows-1252 (Western)'],
];

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// m:ss.fff, or h:mm:ss.fff for an hour or more; '–' when unknown.
function formatTime(seconds, digits = 3) {
  if (!Number.isFinite(seconds) || seconds < 0) return '–';
  const scale = 10 ** digits;
  let rest = Math.round(seconds * scale);
  const fraction = String(rest % scale).padStart(digits, '0');
  rest = Math.floor(rest / scale);
  const s = String(rest % 60).padStart(2, '0');
  const m = Math.floor(rest / 60) % 60;
  const h = Math.floor(rest / 3600);
  const head = h > 0 ? `${h}:${String(m).padStart(2, '0')}` : `${m}`;
  return digits > 0 ? `${head}:${s}.${fraction}` : `${head}:${s}`;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

const kChannelNames = { 1: 'mono', 2: 'stereo' };
