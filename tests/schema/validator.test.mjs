// The validator refuses what the core's YAML reader refuses and what the
// schema refuses, so that a passing configuration means something.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { configProblems } from './core_config_schema.mjs';

const valid = [
  'mode: rule',
  'port: 7890',
  'external-controller: 127.0.0.1:9090',
  'proxies:',
  '  - {name: a, type: ss, server: a.example, port: 443, cipher: aes-128-gcm, password: p}',
  '  - {name: d, type: dns}',
  'proxy-groups:',
  '  - {name: G, type: select, proxies: [a, DIRECT]}',
  'rules:',
  '  - AND,((DOMAIN,a.example),(NETWORK,TCP)),G',
  '  - MATCH,G',
  '',
].join('\n');

test('a small valid configuration passes', () => {
  assert.deepEqual(configProblems(valid), []);
});

test('YAML the core refuses, or would only half read, is refused', () => {
  const cases = {
    'a key twice': `${valid}mode: global\n`,
    'a key twice, once quoted': `${valid}"mode": global\n`,
    'a key twice inside a proxy': valid.replace('{name: d, type: dns}', '{name: d, type: dns, name: e}'),
    'a second document': `${valid}---\nmode: global\n`,
    'broken YAML': `${valid}proxies: [unclosed\n`,
  };
  for (const [name, text] of Object.entries(cases)) {
    assert.notDeepEqual(configProblems(text), [], name);
  }
});

test('values the schema refuses are refused', () => {
  const cases = {
    'an unknown mode': valid.replace('mode: rule', 'mode: sometimes'),
    'a port out of range': valid.replace('port: 7890', 'port: 70000'),
    'an unknown proxy type': valid.replace('type: dns', 'type: warp-drive'),
    'an ss proxy without a cipher': valid.replace('cipher: aes-128-gcm, ', ''),
    'a rule of an unknown type': valid.replace('MATCH,G', 'ELSEWHERE,G'),
  };
  for (const [name, text] of Object.entries(cases)) {
    assert.notDeepEqual(configProblems(text), [], name);
  }
});
