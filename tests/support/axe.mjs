// axe-core (pinned by tests/page's lockfile) for the page and whole-app suites: its
// source to put into a page, the WCAG 2.1 A/AA rule set, and what counts as a finding.
//
//   import { axeSource, AXE_RUN_OPTIONS, seriousFindings, describeFindings } from '../support/axe.mjs';
//   await page.addScriptTag({ content: axeSource() });
//   const results = await page.evaluate((o) => axe.run(document, o), AXE_RUN_OPTIONS);
//   assert.deepEqual(seriousFindings(results), [], describeFindings(results));
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../page/package.json', import.meta.url));

let source = null;

// The text of axe.min.js; evaluated in a page it defines the global `axe`.
export function axeSource() {
  if (source === null) source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  return source;
}

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// Options of axe.run: only the WCAG 2.1 A and AA rules, only what fails.
export const AXE_RUN_OPTIONS = {
  runOnly: { type: 'tag', values: AXE_TAGS },
  resultTypes: ['violations'],
};

const SERIOUS = new Set(['serious', 'critical']);

// The serious and critical violations of an axe result: "rule: target" per node.
export function seriousFindings(results) {
  const found = [];
  for (const v of results.violations) {
    if (!SERIOUS.has(v.impact)) continue;
    for (const node of v.nodes) found.push(`${v.id}: ${node.target.join(' ')}`);
  }
  return found;
}

// A readable account of every violation, for a failing assertion's message.
export function describeFindings(results) {
  return results.violations
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n` + v.nodes.map((n) => `  ${n.target.join(' ')}: ${n.failureSummary}`).join('\n'))
    .join('\n');
}
