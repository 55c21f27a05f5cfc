// Validates core configuration files against the core's configuration schema.
// Usage: node validate.mjs PATH...   (a directory stands for its *.yaml files)
// Prints one line per file and every problem under it; exits 1 when any fails.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { configProblems, schemaVersion } from './core_config_schema.mjs';

const files = process.argv.slice(2).flatMap((path) =>
  statSync(path).isDirectory()
    ? readdirSync(path).filter((name) => name.endsWith('.yaml')).sort().map((name) => join(path, name))
    : [path],
);
if (files.length === 0) {
  console.error('validate.mjs: no configuration files given');
  process.exit(2);
}
let failed = 0;
for (const file of files) {
  const problems = configProblems(readFileSync(file, 'utf8'));
  console.log(`${problems.length ? 'FAIL' : 'ok  '} ${file}`);
  for (const problem of problems) console.log(`     ${problem}`);
  if (problems.length) failed += 1;
}
console.log(`meta-json-schema ${schemaVersion}: ${files.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
