// The page's one door to the plug-in: every native function goes through here, and the host's
// parameter pushes arrive here. A function is usable only when the plug-in bound its stub before
// the page loaded; calling a missing one would leave a promise pending for ever, so panels ask
// `bound` first and show themselves as unavailable instead.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});

  const listeners = new Set();
  const errorListeners = new Set();

  function bound(name) {
    return typeof window[name] === 'function';
  }

  function allBound(names) {
    return names.every(bound);
  }

  // Resolves with the native result; rejects with an Error whose message is the native text when
  // the plug-in refused the call, or when the function is not there at all.
  function call(name, ...args) {
    if (!bound(name)) return Promise.reject(new Error(name + ' is not available'));
    let promise;
    try {
      promise = window[name](...args);
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
    return Promise.resolve(promise).catch((reason) => {
      const error = reason instanceof Error ? reason : new Error(String(reason));
      error.functionName = name;
      throw error;
    });
  }

  // Like call, but a refusal is reported once to the page's status line and answered with
  // fallback, so one failing function never stops a panel.
  function callQuietly(name, fallback, ...args) {
    return call(name, ...args).catch((error) => {
      for (const listener of errorListeners) listener(name, error);
      return fallback;
    });
  }

  function onParameterChange(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  function onCallError(listener) {
    errorListeners.add(listener);
  }

  // Called by the plug-in with a parameter object whenever a subscribed parameter changes.
  window.notifyParameterChange = function (parameter) {
    if (!parameter || !parameter.info) return;
    for (const listener of listeners) listener(parameter);
  };

  KQV.native = { bound, allBound, call, callQuietly, onParameterChange, onCallError };
})();
