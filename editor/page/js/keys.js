// Keys the page has no use for go to the host, so its transport and shortcuts keep working
// while the editor has the focus. A key the focused control uses stays in the page; Space and
// Enter stay with a button only when the keyboard took the focus there, not a click: whoever
// clicks Bypass and presses Space to listen means the transport.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native } = KQV;

  // Windows virtual-key codes by physical key; the extended keys are flagged as the keyboard
  // reports them.
  const kNamed = {
    Backspace: 8, Tab: 9, Enter: 13, ShiftLeft: 16, ShiftRight: 16, ControlLeft: 17, ControlRight: 17,
    AltLeft: 18, AltRight: 18, Pause: 19, CapsLock: 20, Escape: 27, Space: 32, PageUp: 33, PageDown: 34,
    End: 35, Home: 36, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Insert: 45, Delete: 46,
    MetaLeft: 91, MetaRight: 92, ContextMenu: 93, NumpadMultiply: 106, NumpadAdd: 107,
    NumpadSubtract: 109, NumpadDecimal: 110, NumpadDivide: 111, NumpadEnter: 13, Semicolon: 186,
    Equal: 187, Comma: 188, Minus: 189, Period: 190, Slash: 191, Backquote: 192, BracketLeft: 219,
    Backslash: 220, BracketRight: 221, Quote: 222,
  };
  const kExtended = new Set([
    'ControlRight', 'AltRight', 'PageUp', 'PageDown', 'End', 'Home', 'ArrowLeft', 'ArrowUp', 'ArrowRight',
    'ArrowDown', 'Insert', 'Delete', 'MetaLeft', 'MetaRight', 'ContextMenu', 'NumpadDivide', 'NumpadEnter',
  ]);

  const forwarded = new Map(); // codes of the keys whose press went to the host
  let pressed = null; // what the pointer went down on, until the focus moves or a key goes down
  let clicked = null; // the focused element, when a click put the focus there

  function virtualKey(code) {
    let m;
    if ((m = /^Key([A-Z])$/.exec(code))) return m[1].charCodeAt(0);
    if ((m = /^Digit([0-9])$/.exec(code))) return 48 + Number(m[1]);
    if ((m = /^Numpad([0-9])$/.exec(code))) return 96 + Number(m[1]);
    if ((m = /^F([0-9]{1,2})$/.exec(code)) && m[1] >= 1 && m[1] <= 24) return 111 + Number(m[1]);
    return kNamed[code] || 0;
  }

  function pageUses(event) {
    if (event.defaultPrevented || event.key === 'Tab') return true;
    const target = event.target;
    if (!(target instanceof Element)) return false;
    if (target.closest('input:not([type="checkbox"]):not([type="radio"]), textarea, select, [contenteditable]')) {
      return true;
    }
    const activates = event.key === 'Enter' || event.key === ' ';
    const control = activates && target.closest('button, input, a[href], [role="tab"]');
    return Boolean(control) && control !== clicked;
  }

  function send(code, down, repeat, alt, ctrl, shift) {
    native.callQuietly('forwardKeyToHost', false, down, virtualKey(code), kExtended.has(code), repeat, alt, ctrl, shift);
  }

  function watchFocusOrigin() {
    window.addEventListener('pointerdown', (event) => {
      pressed = event.target;
      // A click on the element that has the focus already moves no focus.
      const active = document.activeElement;
      if (active && active !== document.body && active.contains(pressed)) clicked = active;
    }, true);
    window.addEventListener('focusin', (event) => {
      clicked = pressed instanceof Node && event.target.contains(pressed) ? event.target : null;
      pressed = null;
    }, true);
    window.addEventListener('keydown', () => { pressed = null; }, true);
  }

  function init() {
    if (!native.bound('forwardKeyToHost')) return;
    watchFocusOrigin();
    window.addEventListener('keydown', (event) => {
      if (!virtualKey(event.code) || (pageUses(event) && !forwarded.has(event.code))) return;
      event.preventDefault();
      forwarded.set(event.code, true);
      send(event.code, true, event.repeat, event.altKey, event.ctrlKey, event.shiftKey);
    });
    window.addEventListener('keyup', (event) => {
      if (!forwarded.delete(event.code)) return;
      event.preventDefault();
      send(event.code, false, false, event.altKey, event.ctrlKey, event.shiftKey);
    });
    // Keys held when the page loses the focus are released at the host too, so none sticks.
    window.addEventListener('blur', () => {
      for (const code of forwarded.keys()) send(code, false, false, false, false, false);
      forwarded.clear();
    });
  }

  KQV.keys = { init };
})();
