// The settings popover: opens from its button, closes with Escape, its close button or a click
// elsewhere, and gives the focus back to the button.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});

  function init() {
    const button = document.getElementById('settings-button');
    const popover = document.getElementById('settings-popover');
    const setOpen = (open, refocus) => {
      popover.hidden = !open;
      button.setAttribute('aria-expanded', String(open));
      if (open) popover.querySelector('select, input, button')?.focus();
      else if (refocus) button.focus();
    };
    button.addEventListener('click', () => setOpen(popover.hidden, false));
    document.getElementById('settings-close').addEventListener('click', () => setOpen(false, true));
    popover.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setOpen(false, true);
    });
    document.addEventListener('pointerdown', (event) => {
      if (!popover.hidden && !event.target.closest('.settings')) setOpen(false, false);
    });
  }

  KQV.settings = { init };
})();
