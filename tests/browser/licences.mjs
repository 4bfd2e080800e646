// SPDX-License-Identifier: GPL-3.0-or-later
// The npm packages the lock file pins, each with its version and licence, as licences.txt records
// them: `node licences.mjs` fails when the two differ, `node licences.mjs --write` writes the
// record anew after the lock changed (then read what changed before committing it). Also fails
// on a package with an install script, since the tests install with those turned off.

import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

// This folder (import.meta.dirname is newer than Debian's Node.js).
const here = path.dirname(fileURLToPath(import.meta.url));

const lock = JSON.parse(fs.readFileSync(path.join(here, 'package-lock.json'), 'utf8'));
const rows = Object.entries(lock.packages)
  .filter(([where]) => where)
  .map(([where, entry]) => ({name: where.replace(/^.*node_modules\//, ''), ...entry}))
  .sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));
const record =
  '# The npm packages of the browser tests: name, version, licence (from the lock file)\n' +
  rows.map((row) => `${row.name} ${row.version} ${row.license}`).join('\n') + '\n';
const file = path.join(here, 'licences.txt');

const scripted = rows.filter((row) => row.hasInstallScript).map((row) => row.name);
if (scripted.length) {
  console.error(`packages with install scripts: ${scripted.join(', ')}`);
  process.exit(1);
}
if (process.argv.includes('--write')) {
  fs.writeFileSync(file, record);
} else if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== record) {
  console.error('licences.txt is not what package-lock.json pins: run node licences.mjs --write');
  process.exit(1);
} else {
  console.log(`${rows.length} packages, each with its licence recorded`);
}
