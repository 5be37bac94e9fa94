// The program under test sees only its own processes: a program of the machine named like a game
// of the catalogue (as the README suggests for trying the program) must not make the pages under
// test answer "El juego está abierto…".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BASE, NO_PROGRAM, getJson } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a pretend game started beside the program under test is not its game', { skip: NO_PROGRAM }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tervalune-other-'));
  const exe = join(dir, 'cod.exe');
  copyFileSync('/bin/sleep', exe);
  const other = spawn(exe, ['120'], { stdio: 'ignore' });
  try {
    // A few engine ticks (one a second while the pages poll, two seconds otherwise).
    for (let i = 0; i < 6; ++i) {
      const snap = await getJson('/api/metrics?tab=live');
      assert.notEqual(snap?.game?.running, true, `the program took ${exe} for its game`);
      await sleep(1000);
    }
  } finally {
    other.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
});
