// SPDX-License-Identifier: GPL-3.0-or-later
// What ctest runs: `node run.mjs BROWSER SUITE.mjs` runs one suite of the browser tests in one
// browser, with node's test runner, or says what is missing and ends with 77, which ctest counts
// as skipped. The class server's suite also needs ZK_KLASSE (the server) and ZK_TRAINER.

import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {missing} from './harness.mjs';

// This folder (import.meta.dirname is newer than Debian's Node.js).
const here = path.dirname(fileURLToPath(import.meta.url));

const [browser, suite] = process.argv.slice(2);
const SKIPPED = 77;
const lacking = [missing(browser)];
for (const variable of suite === 'klasse_test.mjs' ? ['ZK_KLASSE', 'ZK_TRAINER'] : []) {
  const file = process.env[variable];
  if (!file || !fs.existsSync(file)) lacking.push(`${variable} names no program (${file})`);
}
const why = lacking.filter(Boolean);
if (why.length) {
  console.log(`skipped: ${suite} in ${browser}: ${why.join('; ')}`);
  process.exit(SKIPPED);
}
if (process.env.ZK_SCREENSHOTS) fs.mkdirSync(process.env.ZK_SCREENSHOTS, {recursive: true});
const run = spawnSync(process.execPath,
  ['--test', '--test-reporter=tap', '--test-concurrency=1', path.join(here, suite)],
  {stdio: 'inherit', env: {...process.env, ZK_BROWSER: browser}});
process.exit(run.status ?? 128 + 9);
