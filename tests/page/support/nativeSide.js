// A stand-in for the plug-in's side of the page protocol: it injects the bridge and one stub per
// bound function as the plug-in does, answers each request envelope with the reply script and
// pushes parameter changes. Its functions work on fixture data; every call is recorded.
'use strict';

const protocol = require('./protocol');
const fixtures = require('./fixtures');

class NativeSide {
  // options.unbound: names not bound; options.only: bind only these; options.overrides: name ->
  // function(params, side) replacing the default one; options.metersOverride: fields (or a
  // function of the poll count giving them) laid over the fixture meters. A function that throws is answered with
  // the rejecting reply, carrying its message.
  constructor(options = {}) {
    this.options = options;
    this.calls = [];
    this.page = null;
    this.values = new Map(fixtures.kParameterRows.map((row) => [row[0], row[6]]));
    this.subscribed = new Set();
    this.poll = 0;
    this.metersOverride = options.metersOverride || null;
    this.repairCount = 5;
    this.presets = new Map(Object.entries(fixtures.kFactoryPresets).map(([c, names]) => [c, [...names]]));
    this.rootPresets = [];
    this.presetValues = new Map();
    for (const [category, names] of this.presets) {
      names.forEach((preset, i) => {
        const values = this.savedDefaults();
        if (category === 'Quality') values.set(100, i === 0 ? 0 : i === 1 ? 0.5 : 1);
        else values.set(104, 0.466666667);
        this.presetValues.set(category + '/' + preset, values);
      });
    }
    this.baseline = { name: '', values: new Map() };
    this.batch = { running: false, cancelling: false, current: -1, outDir: '', options: { learnRails: false, sourceFormat: false }, files: [] };
    this.uiSize = { mode: 'auto', scale: 1, autoScale: 1, fitScale: 1.64 };
    this.update = { available: true, checked: true, current: '1.1.0.0', enabled: true, notes: 'Faster Heavy Clip.', url: 'https://korvane.example/releases/1.2.0.0', version: '1.2.0.0' };
    this.functions = this.defaultFunctions();
    for (const [name, fn] of Object.entries(options.overrides || {})) this.functions[name] = fn;
  }

  // Presets carry every parameter but Delta and Bypass.
  savedDefaults() {
    return new Map(fixtures.kParameterRows.filter((r) => r[0] !== 1 && r[0] !== 105).map((r) => [r[0], r[6]]));
  }

  boundNames() {
    const names = Object.keys(this.functions);
    if (this.options.only) return names.filter((n) => this.options.only.includes(n));
    return names.filter((n) => !(this.options.unbound || []).includes(n));
  }

  // The page's messages arrive through a DevTools binding and the replies go back as plain
  // script evaluations: a transport about as thin as the web view's own.
  async install(page) {
    this.page = page;
    this.session = await page.context().newCDPSession(page);
    this.session.on('Runtime.bindingCalled', (event) => event.name === '__kqvPostMessage' && this.onMessage(event.payload));
    await this.session.send('Runtime.enable');
    await this.session.send('Runtime.addBinding', { name: '__kqvPostMessage' });
    await page.addInitScript(() => {
      const post = window.__kqvPostMessage;
      window.chrome = window.chrome || {};
      window.chrome.webview = { postMessage: (text) => post(text) };
    });
    await page.addInitScript({ content: protocol.kBridgeScript });
    for (const name of this.boundNames()) await page.addInitScript({ content: protocol.stubScript(name) });
  }

  evaluate(script) {
    return this.session.send('Runtime.evaluate', { expression: script }).then((answer) => {
      if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.exception?.description || answer.exceptionDetails.text);
    });
  }

  async onMessage(text) {
    const envelope = JSON.parse(text);
    this.calls.push({ method: envelope.method, params: envelope.params });
    if (!this.boundNames().includes(envelope.method)) return;
    const { result, rejected } = await this.answer(envelope.method, envelope.params);
    await this.evaluate(protocol.replyScript(envelope.id, result, rejected)).catch(() => {});
  }

  // A bound function's answer; one that throws is answered with its message, as a refusal.
  async answer(method, params) {
    try {
      return { result: await this.functions[method].call(this, params, this), rejected: false };
    } catch (error) {
      return { result: String(error.message || error), rejected: true };
    }
  }

  callsOf(...names) {
    return this.calls.filter((c) => names.includes(c.method));
  }

  clearCalls() {
    this.calls.length = 0;
  }

  row(id) {
    return fixtures.kParameterRows.find((r) => r[0] === id);
  }

  parameterObject(id) {
    return fixtures.parameterObject(this.row(id), this.values.get(id));
  }

  // As the controller's parameter objects do: a change of value notifies the subscribed page.
  setValue(id, value) {
    if (!this.row(id) || this.values.get(id) === value) return;
    this.values.set(id, value);
    if (this.subscribed.has(id)) this.evaluate(protocol.pushScript(this.parameterObject(id))).catch(() => {});
  }

  async hostChanges(id, value) {
    this.values.set(id, value);
    await this.evaluate(protocol.pushScript(this.parameterObject(id)));
  }

  presetList() {
    const list = [];
    if (this.rootPresets.length) list.push({ category: 'Custom', presets: [...this.rootPresets].sort(), root: true });
    for (const category of [...this.presets.keys()].sort()) {
      list.push({ category, presets: [...this.presets.get(category)].sort(), root: false });
    }
    return list;
  }

  batchStatus() {
    const b = this.batch;
    return {
      cancelling: b.cancelling,
      current: b.current,
      files: b.files.map((f) => ({ ...f })),
      options: { ...b.options },
      outDir: b.outDir,
      running: b.running,
    };
  }

  // Each status while running moves the current file on by a third; the last file fails.
  advanceBatch() {
    const b = this.batch;
    if (!b.running) return;
    const file = b.files[b.current];
    file.state = 'running';
    file.progress = Math.min(1, file.progress + 1 / 3);
    if (file.progress < 1) return;
    if (file.name === 'broken.wav') {
      Object.assign(file, { state: 'failed', progress: 0.33, error: 'not a WAV file (no RIFF header)' });
    } else {
      Object.assign(file, {
        state: 'done',
        out: file.name.replace(/\.\w+$/, ' (restored).wav'),
        regions: 120 + b.current,
        skipped: b.current,
        clicks: 3 * b.current,
        tp: -0.31 - b.current / 10,
        trim: -0.4,
        applied: -0.4,
        learned: b.options.learnRails,
        rails: b.options.learnRails ? [-1.02, b.current === 1 ? null : -1.52] : [null, null],
      });
    }
    b.current += 1;
    if (b.current >= b.files.length) Object.assign(b, { running: false, current: -1 });
  }

  newBatchFile(entry) {
    const name = entry.path.split('\\').pop();
    return {
      applied: 0, clicks: 0, error: '', format: entry.format, learned: false, name, out: '', path: entry.path,
      progress: 0, rails: [null, null], regions: 0, skipped: 0, state: 'queued', tp: -200, trim: 0,
    };
  }

  defaultFunctions() {
    const side = this;
    return {
      getParameterObject: ([id]) => (side.row(id) ? side.parameterObject(id) : null),
      getParameterObjects: ([ids]) => {
        let result = null;
        for (const id of [].concat(ids ?? [])) {
          if (!side.row(id)) continue;
          result = result || [];
          while (result.length <= id) result.push(null);
          result[id] = side.parameterObject(id);
        }
        return result;
      },
      subscribeParameter: ([id]) => {
        if (!side.row(id)) return null;
        side.subscribed.add(id);
        return true;
      },
      setParamNormalized: ([id, value]) => {
        if (typeof value !== 'number') throw new Error('value is not a number');
        side.setValue(id, Math.min(1, Math.max(0, value)));
        return true;
      },
      normalizedParamToPlain: ([id, value]) => value,
      getParamNormalized: ([id]) => side.values.get(id) ?? 0,
      beginEdit: () => true,
      performEdit: () => true,
      endEdit: () => true,
      getParameterCount: () => 13,
      getSelectedUnit: () => 0,
      selectUnit: () => 0,
      sendMessage: () => true,

      getQvMeters: () => {
        const poll = side.poll++;
        return fixtures.meters(poll, typeof side.metersOverride === 'function' ? side.metersOverride(poll) : side.metersOverride || {});
      },
      getQvRepair: ([index]) => {
        const i = Number.isInteger(index) && index >= 0 ? index : 0;
        if (i >= side.repairCount) return { count: side.repairCount };
        return fixtures.repairRecord(i, side.repairCount);
      },
      getQvHistogram: () => fixtures.histogram(),
      qvReset: () => true,
      qvFit: () => ({ ok: true, overshootDb: 1.96, trimDb: -2.1 }),
      qvLearn: ([on]) => typeof on === 'boolean',
      getPluginVersion: () => '1.1.0.0',
      openExternalUrl: ([url]) => typeof url === 'string' && /^https?:\/\//.test(url),
      getUiSize: () => {
        const { width, height } = side.page.viewportSize();
        const scale = side.uiSize.scale;
        return {
          autoScale: side.uiSize.autoScale, defaultHeight: 640, defaultWidth: 1180, fitScale: side.uiSize.fitScale, height,
          kind: 'reflow', maxHeight: Math.min(2400, Math.floor(2400 / scale)), maxWidth: Math.min(3840, Math.floor(3840 / scale)),
          minHeight: 560, minWidth: 960, mode: side.uiSize.mode, presets: [0.75, 1, 1.25, 1.5, 1.75, 2], resizable: true, scale, width,
        };
      },
      setUiScale: ([value]) => {
        if (value === 'auto') Object.assign(side.uiSize, { mode: 'auto', scale: side.uiSize.autoScale });
        else if (typeof value === 'number' && value > 0) Object.assign(side.uiSize, { mode: 'fixed', scale: value });
        else return false;
        return true;
      },
      setWindowSize: async ([width, height]) => {
        if (typeof width !== 'number' || typeof height !== 'number') return false;
        await side.page.setViewportSize({
          width: Math.min(3840, Math.max(960, Math.round(width))),
          height: Math.min(2400, Math.max(560, Math.round(height))),
        });
        return true;
      },
      forwardKeyToHost: (args) => Array.isArray(args) && args.length >= 6,
      getUpdateStatus: () => ({ ...side.update }),
      setUpdateCheckEnabled: ([on]) => {
        if (typeof on !== 'boolean') return false;
        side.update.enabled = on;
        return true;
      },
      remindUpdateLater: () => true,
      skipUpdateVersion: ([version]) => typeof version === 'string',

      listPresetsByCategory: () => side.presetList(),
      loadPresetByName: ([name]) => {
        if (typeof name !== 'string') return false;
        const values = side.presetValues.get(name);
        if (!values) return false;
        for (const [id, value] of values) side.setValue(id, value);
        side.baseline = { name, values: new Map(values) };
        return true;
      },
      savePresetByName: ([name]) => {
        if (typeof name !== 'string' || !name) return false;
        const slash = name.indexOf('/');
        if (slash < 0) side.rootPresets.includes(name) || side.rootPresets.push(name);
        else {
          const category = name.slice(0, slash);
          if (!side.presets.has(category)) side.presets.set(category, []);
          const list = side.presets.get(category);
          if (!list.includes(name.slice(slash + 1))) list.push(name.slice(slash + 1));
        }
        const values = new Map([...side.values].filter(([id]) => id !== 1 && id !== 105));
        side.presetValues.set(name, values);
        side.baseline = { name, values: new Map(values) };
        return true;
      },
      deletePresetByName: ([name]) => {
        if (typeof name !== 'string') return false;
        const slash = name.indexOf('/');
        const list = slash < 0 ? side.rootPresets : side.presets.get(name.slice(0, slash)) || [];
        const i = list.indexOf(slash < 0 ? name : name.slice(slash + 1));
        if (i < 0) return false;
        list.splice(i, 1);
        if (side.baseline.name === name) side.baseline = { name: '', values: new Map() };
        return true;
      },
      getCurrentPreset: () => side.baseline.name,
      getKnobReset: ([id]) => {
        if (!Number.isInteger(id) || !side.row(id)) return null;
        return side.baseline.values.has(id) ? side.baseline.values.get(id) : side.row(id)[6];
      },

      batchStatus: () => {
        side.advanceBatch();
        return side.batchStatus();
      },
      batchAddFiles: () => {
        if (!side.batch.running) {
          for (const entry of fixtures.kBatchFiles) {
            if (!side.batch.files.some((f) => f.path === entry.path)) side.batch.files.push(side.newBatchFile(entry));
          }
        }
        return side.batchStatus();
      },
      batchAddFolder: () => side.functions.batchAddFiles.call(side, []),
      batchChooseOutput: () => {
        if (!side.batch.running) side.batch.outDir = 'C:\\Sessions\\Live\\Restored';
        return side.batchStatus();
      },
      batchRemove: ([index]) => {
        if (!side.batch.running && Number.isInteger(index) && index >= 0) side.batch.files.splice(index, 1);
        return side.batchStatus();
      },
      batchClear: () => {
        if (!side.batch.running) side.batch.files = [];
        return side.batchStatus();
      },
      batchSetOptions: ([options]) => {
        side.batch.options = { learnRails: options?.learnRails === true, sourceFormat: options?.sourceFormat === true };
        return side.batchStatus();
      },
      batchStart: ([options]) => {
        if (side.batch.running) return { error: 'a batch is running', started: false };
        if (!side.batch.files.length) return { error: 'no files', started: false };
        side.batch.options = { learnRails: options?.learnRails === true, sourceFormat: options?.sourceFormat === true };
        for (const file of side.batch.files) Object.assign(file, side.newBatchFile({ path: file.path, format: file.format }));
        Object.assign(side.batch, { running: true, current: 0 });
        return { error: '', started: true };
      },
      batchCancel: () => {
        const b = side.batch;
        if (b.running) {
          for (const file of b.files.slice(b.current)) Object.assign(file, { state: 'cancelled' });
          Object.assign(b, { running: false, current: -1 });
        }
        return side.batchStatus();
      },
      batchShowOutput: () => side.batch.outDir !== '',
    };
  }
}

module.exports = { NativeSide };
