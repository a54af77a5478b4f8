// Shared pieces of the packaging tests: running tools and unpacking the package.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const APP_ID = 'dud.edodiroridu.duz';

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run through ctest)`);
  return value;
}

// Runs a tool; resolves { status, out } whatever its exit status (out: stdout + stderr).
export function tool(file, args, options = {}) {
  try {
    const out = execFileSync(file, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
    return { status: 0, out };
  } catch (e) {
    if (e.status === undefined || e.status === null) throw e;
    return { status: e.status, out: `${e.stdout}${e.stderr}` };
  }
}

// The package's files unpacked into a fresh temporary folder.
export function unpackPackage(deb) {
  const root = mkdtempSync(join(tmpdir(), 'orv-deb-'));
  execFileSync('dpkg-deb', ['-x', deb, root]);
  return root;
}

export const packagePath = () => readFileSync(env('ORV_PACKAGE_PATH_FILE'), 'utf8').trim();
