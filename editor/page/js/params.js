// The parameter controls. The page's markup only says where a parameter goes (data-param="id");
// the kind of control, its title, units, range and precision come from the plug-in's parameter
// objects, so the plug-in's parameter table stays the only one.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;
  const { el } = util;

  const kEditFunctions = ['beginEdit', 'performEdit', 'endEdit', 'setParamNormalized'];
  const kDragPixels = 220; // a full sweep of the range
  const kFineFactor = 10; // Shift makes drags and keys ten times finer
  const kKeyStep = 0.01;
  const kPageStep = 0.1;
  const kArcStart = 0.75 * Math.PI; // knob arc from 7:30 to 4:30, clockwise
  const kArcSweep = 1.5 * Math.PI;

  // While Link is on, Threshold + sets both rails: the greyed Threshold - then shows that level
  // rather than its own, and takes no edits until Link is off.
  const kShownWhileInactive = new Map([[102, 101]]); // control -> the control in force

  const params = new Map(); // id -> { object, normalized, control, editing, pushed, inactive }
  const changeListeners = new Set();
  let editable = false;

  function clamp01(v) {
    return Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
  }

  function unitsText(units) {
    if (!Array.isArray(units)) return '';
    const end = units.indexOf(0);
    return String.fromCharCode(...(end < 0 ? units : units.slice(0, end)));
  }

  function kindOf(object) {
    if (object.isRangeParameter) return 'range';
    return object.info.stepCount > 1 ? 'list' : 'toggle';
  }

  function plainOf(p, normalized) {
    const o = p.object;
    if (kindOf(o) === 'range') return o.min + normalized * (o.max - o.min);
    // Lists and switches split the range into equal parts, as the plug-in reads them: with three
    // entries 0.3 is still the first.
    const steps = Math.max(1, o.info.stepCount);
    return Math.min(steps, Math.floor(normalized * (steps + 1)));
  }

  function normalizedOfPlain(p, plain) {
    const o = p.object;
    return clamp01((plain - o.min) / (o.max - o.min));
  }

  function displayText(p, normalized) {
    const o = p.object;
    const kind = kindOf(o);
    if (kind === 'toggle') return normalized >= 0.5 ? 'On' : 'Off';
    if (kind === 'list') return p.entries[plainOf(p, normalized)] || String(plainOf(p, normalized));
    const plain = plainOf(p, normalized);
    const units = unitsText(o.info.units);
    const text = o.min < 0 ? util.formatSigned(plain, o.precision) : plain.toFixed(o.precision);
    return units ? text + ' ' + units : text;
  }

  // Edits, as the host records them: one begin, any number of performs, one end per gesture. The
  // gesture begins with its first change, so a click or a key that changes nothing records none.
  function performGesture(id, normalized) {
    const p = params.get(id);
    if (!p || !editable || inForce(p) !== p) return;
    const value = clamp01(normalized);
    if (value === p.normalized) return;
    if (!p.editing) {
      p.editing = true;
      native.callQuietly('beginEdit', false, id);
    }
    show(p, value);
    native.callQuietly('setParamNormalized', false, id, value);
    native.callQuietly('performEdit', false, id, value);
  }

  function endGesture(id) {
    const p = params.get(id);
    if (!p || !p.editing) return;
    p.editing = false;
    native.callQuietly('endEdit', false, id);
    // A host push that came during the gesture was held back; the host's word is the last one.
    if (p.pushed !== null) {
      const pushed = p.pushed;
      p.pushed = null;
      show(p, pushed);
    }
  }

  function setByGesture(id, normalized) {
    performGesture(id, normalized);
    endGesture(id);
  }

  async function resetToPreset(id) {
    const p = params.get(id);
    if (!p || !editable) return;
    let value = null;
    if (native.bound('getKnobReset')) value = await native.callQuietly('getKnobReset', null, id);
    if (typeof value !== 'number') value = p.object.info.defaultNormalizedValue;
    setByGesture(id, value);
  }

  // The parameter whose value a control shows: its own, or the one in force in its place.
  function inForce(p) {
    const other = kShownWhileInactive.get(p.object.info.id);
    return p.inactive && params.has(other) ? params.get(other) : p;
  }

  function render(p) {
    p.control.update(inForce(p).normalized);
  }

  function show(p, normalized) {
    p.normalized = normalized;
    render(p);
    for (const listener of changeListeners) listener(p.object.info.id, normalized);
  }

  function onHostChange(object) {
    const p = params.get(object.info.id);
    if (!p || typeof object.normalized !== 'number') return;
    p.object = Object.assign({}, p.object, object);
    if (p.editing) p.pushed = object.normalized;
    else show(p, object.normalized);
  }

  function knobArcPath(from, to, radius) {
    const a0 = kArcStart + from * kArcSweep;
    const a1 = kArcStart + to * kArcSweep;
    const x0 = 50 + radius * Math.cos(a0);
    const y0 = 50 + radius * Math.sin(a0);
    const x1 = 50 + radius * Math.cos(a1);
    const y1 = 50 + radius * Math.sin(a1);
    const large = a1 - a0 > Math.PI ? 1 : 0;
    return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${radius} ${radius} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
  }

  function buildKnob(p, host) {
    const id = p.object.info.id;
    const title = host.dataset.label || p.object.info.title;
    const svgNs = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('viewBox', '0 0 100 100');
    svg.setAttribute('aria-hidden', 'true');
    const track = document.createElementNS(svgNs, 'path');
    track.setAttribute('class', 'knob-track');
    track.setAttribute('d', knobArcPath(0, 1, 40));
    const arc = document.createElementNS(svgNs, 'path');
    arc.setAttribute('class', 'knob-value');
    const pointer = document.createElementNS(svgNs, 'line');
    pointer.setAttribute('class', 'knob-pointer');
    svg.append(track, arc, pointer);
    // A gain draws its arc from unity (0 dB); a level such as a threshold from its minimum.
    const o = p.object;
    const isGain = unitsText(o.info.units) === 'dB' && o.min < 0 && o.max > 0;
    const origin = isGain ? normalizedOfPlain(p, 0) : 0;

    const value = el('output', { class: 'knob-readout num' });
    const dial = el('div', {
      class: 'knob-dial',
      role: 'slider',
      tabindex: '0',
      'aria-label': title,
      'aria-valuemin': String(o.min),
      'aria-valuemax': String(o.max),
      'data-param-control': String(id),
    });
    dial.append(svg);
    host.append(el('span', { class: 'control-label', text: title }), dial, value);

    let startY = 0;
    let startValue = 0;
    let fine = false;
    dial.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !editable) return;
      event.preventDefault();
      dial.focus();
      dial.setPointerCapture(event.pointerId);
      startY = event.clientY;
      startValue = p.normalized;
      fine = event.shiftKey;
    });
    dial.addEventListener('pointermove', (event) => {
      if (!dial.hasPointerCapture(event.pointerId)) return;
      const pixels = kDragPixels * (event.shiftKey ? kFineFactor : 1);
      // Shift pressed or released mid-drag continues from where the knob is now.
      if (event.shiftKey !== fine) {
        fine = event.shiftKey;
        startY = event.clientY;
        startValue = p.normalized;
      }
      performGesture(id, startValue + (startY - event.clientY) / pixels);
    });
    const finish = (event) => {
      if (dial.hasPointerCapture(event.pointerId)) dial.releasePointerCapture(event.pointerId);
      endGesture(id);
    };
    dial.addEventListener('pointerup', finish);
    dial.addEventListener('pointercancel', finish);
    dial.addEventListener('dblclick', (event) => {
      event.preventDefault();
      resetToPreset(id);
    });
    dial.addEventListener('keydown', (event) => {
      const step = (event.shiftKey ? kKeyStep / kFineFactor : kKeyStep);
      const moves = {
        ArrowUp: p.normalized + step,
        ArrowRight: p.normalized + step,
        ArrowDown: p.normalized - step,
        ArrowLeft: p.normalized - step,
        PageUp: p.normalized + kPageStep,
        PageDown: p.normalized - kPageStep,
        Home: 0,
        End: 1,
      };
      if (event.key === 'Delete' || event.key === 'Backspace') {
        event.preventDefault();
        resetToPreset(id);
        return;
      }
      if (!(event.key in moves) || !editable) return;
      event.preventDefault();
      performGesture(id, moves[event.key]);
    });
    dial.addEventListener('keyup', () => endGesture(id));
    dial.addEventListener('blur', () => endGesture(id));

    return {
      update(normalized) {
        const a = kArcStart + normalized * kArcSweep;
        arc.setAttribute('d', knobArcPath(Math.min(origin, normalized), Math.max(origin, normalized), 40));
        pointer.setAttribute('x1', (50 + 14 * Math.cos(a)).toFixed(2));
        pointer.setAttribute('y1', (50 + 14 * Math.sin(a)).toFixed(2));
        pointer.setAttribute('x2', (50 + 34 * Math.cos(a)).toFixed(2));
        pointer.setAttribute('y2', (50 + 34 * Math.sin(a)).toFixed(2));
        const text = displayText(p, normalized);
        value.textContent = text;
        dial.setAttribute('aria-valuenow', plainOf(p, normalized).toFixed(o.precision));
        dial.setAttribute('aria-valuetext', text);
      },
    };
  }

  function buildToggle(p, host) {
    const id = p.object.info.id;
    const title = host.dataset.label || p.object.info.title;
    const button = el('button', {
      type: 'button',
      class: 'toggle',
      role: 'switch',
      'data-param-control': String(id),
      onclick: () => setByGesture(id, p.normalized >= 0.5 ? 0 : 1),
    });
    button.append(el('span', { class: 'toggle-lamp', 'aria-hidden': 'true' }), el('span', { text: title }));
    host.append(button);
    return {
      update(normalized) {
        const on = normalized >= 0.5;
        button.setAttribute('aria-checked', String(on));
        host.classList.toggle('on', on);
      },
    };
  }

  function buildList(p, host) {
    const id = p.object.info.id;
    const title = host.dataset.label || p.object.info.title;
    const steps = p.object.info.stepCount;
    const group = el('div', { class: 'segments', role: 'radiogroup', 'aria-label': title });
    const buttons = [];
    for (let i = 0; i <= steps; i++) {
      const button = el('button', {
        type: 'button',
        role: 'radio',
        'data-param-control': String(id),
        'data-index': String(i),
        text: p.entries[i] || String(i),
        onclick: () => setByGesture(id, i / steps),
      });
      buttons.push(button);
      group.append(button);
    }
    group.addEventListener('keydown', (event) => {
      const delta = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
      if (!delta) return;
      event.preventDefault();
      const next = Math.min(steps, Math.max(0, plainOf(p, p.normalized) + delta));
      setByGesture(id, next / steps);
      buttons[next].focus();
    });
    host.append(el('span', { class: 'control-label', text: title }), group);
    return {
      update(normalized) {
        const index = plainOf(p, normalized);
        buttons.forEach((button, i) => {
          button.setAttribute('aria-checked', String(i === index));
          button.tabIndex = i === index ? 0 : -1;
        });
      },
    };
  }

  const builders = { range: buildKnob, toggle: buildToggle, list: buildList };

  async function init(root) {
    const hosts = [...root.querySelectorAll('[data-param]')];
    const panel = root.querySelector('#controls');
    if (!native.bound('getParameterObjects')) {
      util.markUnavailable(panel, 'Parameters are not available.');
      return;
    }
    const ids = hosts.map((host) => Number(host.dataset.param));
    // Subscribed before they are read: the plug-in answers in order, so a change made after the
    // reading is pushed and one made before it is in the objects.
    if (native.bound('subscribeParameter')) for (const id of ids) native.callQuietly('subscribeParameter', null, id);
    let objects = null;
    try {
      objects = await native.call('getParameterObjects', ids);
    } catch (error) {
      util.markUnavailable(panel, 'The parameters could not be read: ' + error.message);
      return;
    }
    editable = native.allBound(kEditFunctions);
    for (const host of hosts) {
      const id = Number(host.dataset.param);
      const object = Array.isArray(objects) ? objects[id] : null;
      if (!object || !object.info) {
        host.classList.add('missing');
        host.append(el('span', { class: 'control-label', text: 'not available' }));
        continue;
      }
      const entries = host.dataset.entries ? host.dataset.entries.split(',') : [];
      const p = { object, normalized: object.normalized, editing: false, pushed: null, inactive: false, entries };
      host.classList.add('kind-' + kindOf(object));
      p.control = builders[kindOf(object)](p, host);
      params.set(id, p);
      show(p, object.normalized);
    }
    if (!editable) {
      panel.classList.add('read-only');
      panel.append(el('p', { class: 'unavailable-note', role: 'note', text: 'Editing is not available.' }));
    }
    native.onParameterChange(onHostChange);
    followSwitches(root);
  }

  // A control marked data-inactive-when="id" is drawn as not in force while that switch is on
  // (Threshold - while Link makes Threshold + set both rails). Only a change of the switch, or of
  // the control shown in its place, touches it: other parameters move without redrawing it.
  function followSwitches(root) {
    const dependents = [...root.querySelectorAll('[data-inactive-when]')].map((host) => ({
      host,
      switchId: Number(host.dataset.inactiveWhen),
      p: params.get(Number(host.dataset.param)),
      controls: [...host.querySelectorAll('[data-param-control]')],
    }));
    const refresh = (changed) => {
      for (const { host, switchId, p, controls } of dependents) {
        if (changed === switchId || changed === undefined) {
          const inactive = params.has(switchId) && params.get(switchId).normalized >= 0.5;
          host.classList.toggle('inactive', inactive);
          if (!p) continue;
          p.inactive = inactive;
          const following = inForce(p) !== p;
          for (const control of controls) control.setAttribute('aria-disabled', String(following));
          render(p);
        } else if (p && inForce(p) !== p && changed === inForce(p).object.info.id) {
          render(p);
        }
      }
    };
    changeListeners.add(refresh);
    refresh();
  }

  KQV.params = {
    init,
    has: (id) => params.has(id),
    normalized: (id) => params.get(id)?.normalized,
    plain: (id) => (params.has(id) ? plainOf(params.get(id), params.get(id).normalized) : undefined),
    normalizedOfPlain: (id, plain) => normalizedOfPlain(params.get(id), plain),
    isEditable: () => editable,
    performGesture,
    endGesture,
    onChange: (listener) => changeListeners.add(listener),
  };
})();
