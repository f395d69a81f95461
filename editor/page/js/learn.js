// Learning the rails: start and stop, the progress the meters report, and the levels once the
// plug-in has turned them into threshold edits.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;

  const kLearning = 1;
  let learning = false;
  let shownSeq = 0;
  let shown = false; // the button and bar have been set once

  function $(id) {
    return document.getElementById(id);
  }

  // Runs on every meter poll: the document is touched only when something changed.
  function showState(state, progress) {
    const value = Math.max(0, Math.min(1, Number(progress) || 0));
    const nowLearning = state === kLearning;
    const bar = $('learn-progress');
    if (nowLearning !== learning || !shown) {
      learning = nowLearning;
      shown = true;
      const button = $('learn-toggle');
      button.textContent = learning ? 'Stop learning' : 'Learn rails';
      button.setAttribute('aria-pressed', String(learning));
      bar.hidden = !learning;
    }
    if (bar.value !== value) bar.value = value;
  }

  function levelText(found, db) {
    return found ? util.formatDb(db, 2) + ' dBFS' : 'not found';
  }

  function onMeters(m) {
    const learn = m.learn;
    if (!learn) return;
    showState(learn.state, learn.progress);
    // seq counts results the plug-in has applied; a new one is news for the user.
    if (learn.seq !== shownSeq && learn.seq > 0) {
      shownSeq = learn.seq;
      const found = learn.found || [false, false];
      const levels = learn.levelDb || [0, 0];
      // A run that found nothing changed no threshold: say so, or the click seems lost.
      $('learn-result').textContent =
        found[0] || found[1]
          ? `Learned: + ${levelText(found[0], levels[0])}, − ${levelText(found[1], levels[1])}`
          : 'No rails found: the thresholds are unchanged.';
    }
  }

  async function toggle() {
    const start = !learning;
    const accepted = await native.callQuietly('qvLearn', false, start);
    if (!accepted) return;
    if (start) $('learn-result').textContent = '';
    showState(start ? kLearning : 0, 0);
  }

  function init() {
    const panel = $('learn');
    $('learn-toggle').addEventListener('click', toggle);
    if (!native.allBound(['qvLearn', 'getQvMeters'])) {
      util.markUnavailable(panel, 'Learning is not available.');
      return;
    }
    showState(0, 0);
    KQV.meters.onData(onMeters);
  }

  KQV.learn = { init };
})();
