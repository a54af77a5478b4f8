// Shared pieces of the packaging tests: running tools and unpacking the package.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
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

// The package scripts/package.sh built before the tests (the last line it printed).
export function packagePath() {
  const file = env('ORV_PACKAGE_PATH_FILE');
  if (!existsSync(file)) throw new Error(`no package built: run scripts/test.sh, or build the target orv_package_build (${file})`);
  return readFileSync(file, 'utf8').trim().split('\n').at(-1);
}
