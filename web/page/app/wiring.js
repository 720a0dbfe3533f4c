// ---- wiring ----------------------------------------------------------------

function wire() {
  $('choose-files').addEventListener('click', () => $('file-input').click());
  $('choose-folder').addEventListener('click', () => $('folder-input').click());
  for (const id of ['file-input', 'folder-input']) {
    $(id).addEventListener('change', (event) => {
      const files = [...event.target.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
      event.target.value = '';
      addFiles(files);
    });
  }
  const drop = $('drop');
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const entries = [...event.dataTransfer.items].map((entry) => entry.webkitGetAsEntry && entry.webkitGetAsEntry())
      .filter((entry) => entry);
    const files = [];
    if (entries.length > 0) {
      for (const entry of entries) await filesOfEntry(entry, '', files);
    } else {
      for (const file of event.dataTransfer.files) files.push({ file, path: file.name });
    }
    addFiles(files);
  });

  $('play').addEventListener('click', () => togglePlay());
  $('seek').addEventListener('input', (event) => seekTo(Number(event.target.value)));
  $('wave').addEventListener('click', (event) => {
    if (ui.item === null) return;
    const box = event.currentTarget.getBoundingClientRect();
    seekTo((event.clientX - box.left) / box.width * ui.item.info.totalFrames);
  });
  const restart = () => {
    if (ui.item === null) return;
    const at = soundFrame(ui.item.info, currentPosition());
    if (ui.state === 'stopped') { ui.stoppedAt = at; drawPosition(); } else playFrom(at);
  };
  for (const id of ['loop-mode', 'loops', 'fade']) $(id).addEventListener('change', restart);
  $('preview-close').addEventListener('click', () => { $('preview').hidden = true; });

  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    const typing = target.closest && target.closest('input:not([type=range]), select, textarea, [contenteditable]');
    if (event.key === ' ') {
      if (typing || (target.closest && target.closest('button, summary, a'))) return;
      event.preventDefault();
      togglePlay();
    } else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      if (typing || target.type === 'range') return;
      event.preventDefault();
      seekBy(event.key === 'ArrowLeft' ? -kSeekSeconds : kSeekSeconds);
    }
  });
  window.addEventListener('resize', () => { pinPlayer(); drawWave(); });
}

wire();
