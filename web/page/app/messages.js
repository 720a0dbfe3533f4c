// ---- messages --------------------------------------------------------------

let errorCount = 0;  // errors shown so far, for scripted checks

function showMessage(text, kind = 'error') {
  if (kind === 'error') ++errorCount;
  const box = $('messages');
  const note = element('p', { class: `message ${kind}` }, element('span', { text }));
  note.append(element('button', { type: 'button', class: 'dismiss', 'aria-label': 'Dismiss', text: '×',
                                  onclick: () => note.remove() }));
  box.append(note);
  while (box.children.length > 8) box.firstElementChild.remove();
}
