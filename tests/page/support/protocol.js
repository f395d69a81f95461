// The page protocol as the plug-in speaks it: the bridge script, the stub of each bound name and
// the reply and push scripts, with JSON serialised compactly and keys in sorted order.
'use strict';

const kBridgeScript = 'window.external={invoke:s=>window.chrome.webview.postMessage(s)}';

const kStubBody =
  '\n     var RPC = window._rpc = (window._rpc || {nextSeq: 1});\n     window[name] = function() {\n' +
  '       var seq = RPC.nextSeq++;\n       var promise = new Promise(function(resolve, reject) {\n' +
  '         RPC[seq] = {\n           resolve: resolve,\n           reject: reject,\n         };\n' +
  '       });\n       window.external.invoke(JSON.stringify({\n         id: seq,\n' +
  '         method: name,\n         params: Array.prototype.slice.call(arguments),\n       }));\n' +
  '       return promise;\n     }\n   })()';

function stubScript(name) {
  return "(function() { var name = '" + name + "';" + kStubBody;
}

function serialise(value) {
  if (value === null || typeof value !== 'object') {
    if (typeof value === 'number' && !Number.isFinite(value)) throw new Error('not a JSON number');
    return JSON.stringify(value);
  }
  if (Array.isArray(value)) return '[' + value.map(serialise).join(',') + ']';
  const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort();
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + serialise(value[k])).join(',') + '}';
}

function replyScript(seq, result, rejected) {
  return `window._rpc[${seq}].${rejected ? 'reject' : 'resolve'}(${serialise(result)}); delete window._rpc[${seq}]`;
}

function pushScript(parameterObject) {
  return 'notifyParameterChange(' + serialise(parameterObject) + ');';
}

module.exports = { kBridgeScript, kStubBody, stubScript, serialise, replyScript, pushScript };
