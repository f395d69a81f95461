// Fixture data for the stand-in plug-in: the 13 parameters as the controller describes them, and
// meter, histogram, repair, preset and batch data shaped like the plug-in's answers.
'use strict';

const kCanAutomate = 1;
const kIsList = 1 << 3;
const kIsBypass = 1 << 16;

// id, title, units, kind, min, max, default normalized, precision, flags
const kParameterRows = [
  [100, 'Quality', '', 'list', 0, 2, 0.5, 4, kIsList],
  [101, 'Threshold +', 'dBFS', 'range', -30, 6, (29.99) / 36, 2, kCanAutomate],
  [102, 'Threshold -', 'dBFS', 'range', -30, 6, (29.99) / 36, 2, kCanAutomate],
  [103, 'Link', '', 'toggle', 0, 1, 1, 4, kCanAutomate],
  [104, 'Output Trim', 'dB', 'range', -24, 6, 0.8, 1, kCanAutomate],
  [105, 'Delta', '', 'toggle', 0, 1, 0, 4, kCanAutomate],
  [106, 'Render Boost', '', 'toggle', 0, 1, 1, 4, 0],
  [1, 'Bypass', '', 'toggle', 0, 1, 0, 4, kCanAutomate | kIsBypass],
  [1000, 'Heavy Clip', '', 'toggle', 0, 1, 0, 4, 0],
  [1100, 'De-click', '', 'toggle', 0, 1, 0, 4, 0],
  [1101, 'De-click Sensitivity', '%', 'range', 0, 100, 0.5, 0, kCanAutomate],
  [1102, 'De-crackle', '', 'toggle', 0, 1, 0, 4, 0],
  [1103, 'De-crackle Amount', '%', 'range', 0, 100, 0.5, 0, kCanAutomate],
];

function unitsField(text) {
  const units = new Array(128).fill(0);
  for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
  return units;
}

function parameterObject(row, normalized) {
  const [id, title, units, kind, min, max, defaultNormalized, precision, flags] = row;
  const object = {
    info: {
      defaultNormalizedValue: defaultNormalized,
      flags,
      id,
      shortTitle: title,
      stepCount: kind === 'list' ? 2 : kind === 'toggle' ? 1 : 0,
      title,
      units: unitsField(units),
    },
    isRangeParameter: kind === 'range',
    normalized,
    precision,
    unitID: 0,
  };
  if (kind === 'range') Object.assign(object, { min, max });
  return object;
}

// One poll's worth of waveform columns: a sine clipped at 0.89 at the input, restored above the
// rail at the output, with the clipped columns flagged.
function slices(channels, start, count) {
  const lanes = [];
  for (let c = 0; c < channels; c++) {
    const lane = { inMin: [], inMax: [], outMin: [], outMax: [], fl: [] };
    for (let i = 0; i < count; i++) {
      const t = (start + i) / 40 + c * 0.7;
      const v = 1.15 * Math.sin(t) * (0.9 + 0.1 * Math.sin(t / 7));
      const clipped = Math.abs(v) > 0.89;
      const input = Math.max(-0.89, Math.min(0.89, v));
      lane.inMin.push(Math.min(0, input) - 0.05);
      lane.inMax.push(Math.max(0, input) + 0.05);
      lane.outMin.push(Math.min(0, v) - 0.04);
      lane.outMax.push(Math.max(0, v) + 0.04);
      lane.fl.push(clipped ? 1 : 0);
    }
    lanes.push(lane);
  }
  return lanes;
}

function meters(poll, overrides = {}) {
  return Object.assign(
    {
      ch: 2,
      clicks: [12, 9],
      flagged: [4210 + poll, 3988 + poll],
      fresh: true,
      fs: 48000,
      histSeq: Math.floor(poll / 8),
      in: [-0.98, -1.12],
      lat: 1536,
      learn: { applied: false, found: [false, false], levelDb: [0, 0], progress: 0, seq: 0, state: 0 },
      longest: [37, 41],
      out: [-0.4, -0.55],
      overshoot: 1.96,
      q: 1,
      regions: [318, 301],
      repSeq: Math.floor(poll / 10),
      skipped: [2, 1],
      sliceSec: 0.0025,
      slices: slices(2, poll * 12, 12),
      sw: false,
      tp: [0.62, 0.38],
    },
    overrides
  );
}

function histogram() {
  const pos = new Array(1201).fill(0);
  const neg = new Array(1201).fill(0);
  for (let b = 0; b < 1201; b++) {
    const db = -12 + b * 0.01;
    pos[b] = Math.round(4000 * Math.exp(db / 2.2));
    neg[b] = Math.round(3600 * Math.exp(db / 2.4));
    if (db > -1.02) pos[b] = 0;
    if (db > -1.52) neg[b] = 0;
  }
  pos[1098] = 90000; // the positive rail at -1.02 dBFS
  neg[1048] = 70000; // the negative rail at -1.52 dBFS
  return { binDb: 0.009999999776482582, floorDb: -12, neg, pos };
}

function repairRecord(index, count) {
  const input = [];
  const output = [];
  const level = 0.89 - index * 0.01;
  for (let i = 0; i < 512; i++) {
    const v = 1.12 * Math.cos((i - 254) / 55) * Math.exp(-(((i - 254) / 600) ** 2));
    output.push(v);
    input.push(Math.min(level, v));
  }
  return {
    ch: index % 2,
    count,
    fs: 48000,
    in: input,
    index,
    len: 64 + index,
    off: 222,
    out: output,
    plateau: level,
    pol: 1,
    thr: 0.885,
  };
}

const kFactoryPresets = {
  Quality: ['Tracking (Fast)', 'Mixing (Balanced)', 'Mixdown (High)'],
  Drums: ['Overheads, 10 dB headroom', 'Snare bottom', 'Hat mic, negative rail'],
};

const kBatchFiles = [
  { path: 'C:\\Sessions\\Live\\drums_oh.wav', format: 'WAV, 24-bit PCM, 48000 Hz, stereo' },
  { path: 'C:\\Sessions\\Live\\bass_di.aiff', format: 'AIFF, 16-bit PCM, 44100 Hz, mono' },
  { path: 'C:\\Sessions\\Live\\vocal_lead.flac', format: 'FLAC, 24-bit, 48000 Hz, mono' },
  { path: 'C:\\Sessions\\Live\\broken.wav', format: '' },
];

module.exports = {
  kParameterRows,
  parameterObject,
  meters,
  slices,
  histogram,
  repairRecord,
  kFactoryPresets,
  kBatchFiles,
};
