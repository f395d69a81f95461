// The tabbed views below the waveform: a tab list with arrow-key movement; a view's listeners
// run each time it is shown so it can fetch what it missed while hidden.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});

  const showListeners = new Map();
  let tabs = [];

  function select(tab, focus) {
    for (const other of tabs) {
      const selected = other === tab;
      other.setAttribute('aria-selected', String(selected));
      other.tabIndex = selected ? 0 : -1;
      document.getElementById(other.getAttribute('aria-controls')).hidden = !selected;
    }
    if (focus) tab.focus();
    for (const listener of showListeners.get(tab.getAttribute('aria-controls')) || []) listener();
  }

  function init() {
    tabs = [...document.querySelectorAll('[role="tab"]')];
    for (const tab of tabs) tab.addEventListener('click', () => select(tab, false));
    document.querySelector('[role="tablist"]').addEventListener('keydown', (event) => {
      const i = tabs.indexOf(document.activeElement);
      const move = { ArrowRight: 1, ArrowLeft: -1, Home: -i, End: tabs.length - 1 - i }[event.key];
      if (i < 0 || move === undefined) return;
      event.preventDefault();
      select(tabs[(i + move + tabs.length) % tabs.length], true);
    });
  }

  function onShow(view, listener) {
    if (!showListeners.has(view)) showListeners.set(view, []);
    showListeners.get(view).push(listener);
  }

  KQV.tabs = { init, onShow };
})();
