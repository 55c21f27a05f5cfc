// Reads a core configuration the way the core reads its file, then holds it
// against the community JSON Schema of the core's configuration
// (meta-json-schema, pinned in package-lock.json).
//
// The core decodes YAML with gopkg.in/yaml.v3: a mapping that holds a key
// twice is refused (keys compared by their text, however quoted), merge keys
// (<<) apply, and only the first document is read. A second document in a
// file the program wrote would be silently lost, so it is refused here.
import { createRequire } from 'node:module';
import Ajv from 'ajv';
import { parseAllDocuments } from 'yaml';

const require = createRequire(import.meta.url);
const schema = require('meta-json-schema/schemas/meta-json-schema.json');

// The schema's patterns are written for Go's regexp: one of them opens with
// the inline flag (?i), which JavaScript spells as the "i" flag.
function goRegExp(source, flags = '') {
  const inline = /^(\^?)\(\?i\)/.exec(source);
  if (inline) return new RegExp(inline[1] + source.slice(inline[0].length), flags + 'i');
  return new RegExp(source, flags);
}
goRegExp.code = 'new RegExp';

const ajv = new Ajv({ allErrors: true, strict: false, code: { regExp: goRegExp } });
const validateSchema = ajv.compile(schema);

// yaml.v3 compares keys by kind and text: `1` and "1" are the same key.
function sameKeyText(a, b) {
  const text = (node) => (node && typeof node === 'object' && 'source' in node ? node.source : node?.value);
  return text(a) !== undefined && text(a) === text(b);
}

export const schemaVersion = require('meta-json-schema/package.json').version;

// The problems of one configuration text: YAML the core would refuse, then
// every place the schema refuses. Empty when the text passes.
export function configProblems(text) {
  const documents = parseAllDocuments(text, { uniqueKeys: sameKeyText, merge: true, prettyErrors: true });
  const list = Array.isArray(documents) ? documents : [documents];
  if (list.length > 1) return [`a second YAML document at line ${lineOf(text, list[1].range[0])}: the core reads only the first`];
  const document = list[0];
  if (!document) return [];
  const yamlErrors = document.errors.map((error) => `YAML: ${error.message}`);
  if (yamlErrors.length) return yamlErrors;
  const value = document.toJS({ maxAliasCount: -1 }) ?? {};
  if (validateSchema(value)) return [];
  return validateSchema.errors.map(
    (error) => `${error.instancePath || '/'}: ${error.message}${error.params ? ' ' + JSON.stringify(error.params) : ''}`,
  );
}

function lineOf(text, offset) {
  return text.slice(0, offset).split('\n').length;
}
