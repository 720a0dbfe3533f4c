// ---- messages --------------------------------------------------------------

let errorCount = 0;  // errors shown so far, for scripted checks

// In the list at the top, or inside `near` (where the click was, far down a
// long archive), in place of the message shown there before.
function showMessage(text, kind = 'error', near = null) {
  if (kind === 'error') ++errorCount;
  const box = near || $('messages');
  const note = element('p', { class: `message ${kind}` }, element('span', { text }));
  note.append(element('button', { type: 'button', class: 'dismiss', 'aria-label': 'Dismiss', text: '×',
                                  onclick: () => note.remove() }));
  if (near) {
    note.setAttribute('role', 'alert');  // the list at the top is a live region; this is not
    for (const old of near.querySelectorAll(':scope > .message')) old.remove();
    near.append(note);
    note.scrollIntoView({ block: 'nearest' });
    return;
  }
  box.append(note);
  while (box.children.length > 8) box.firstElementChild.remove();
}
