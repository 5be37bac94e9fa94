// Helpers of tools/test-pages.sh around the real program:
//   seed <data folder>                 write the change history (and registry state) the tests expect
//   wait <data folder> <port> <pid>    wait until the program answers; prints its base address
//   quit <base address> <pid>          POST /api/quit with the page's token; wait for the exit
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { seedHistory, seedRegistry } from './fixtures.mjs';

const [cmd, ...args] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function alive(pid) {
  try {
    process.kill(Number(pid), 0);
    return true;
  } catch {
    return false;
  }
}

async function seed(data) {
  writeFileSync(join(data, 'historial_cambios.json'), JSON.stringify(seedHistory(), null, 2));
  seedRegistry(data);
}

async function wait(data, port, pid) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (!alive(pid)) throw new Error('the program ended');
    let p = Number(port);
    const inst = join(data, 'instancia.json');
    if (existsSync(inst)) {
      try {
        const j = JSON.parse(readFileSync(inst, 'utf8'));
        if (Number.isInteger(j.port)) p = j.port;
      } catch {
        // Being written: try again.
      }
    }
    const base = `http://127.0.0.1:${p}`;
    try {
      const r = await fetch(`${base}/api/version`);
      if (r.ok) {
        console.log(base);
        return;
      }
    } catch {
      // Not listening yet.
    }
    await sleep(200);
  }
  throw new Error('no answer within 30 s');
}

export async function pageToken(base) {
  const html = await (await fetch(`${base}/`)).text();
  const m = html.match(/name="tervalune-token" content="([0-9a-f]{32})"/);
  return m ? m[1] : '';
}

async function quit(base, pid) {
  const token = await pageToken(base);
  try {
    const r = await fetch(`${base}/api/quit`, {
      method: 'POST',
      headers: { 'X-Token': token, 'Content-Type': 'application/json' },
      body: '{}',
    });
    console.log(`test-pages: POST /api/quit → ${r.status} ${await r.text()}`);
  } catch (e) {
    console.error(`test-pages: POST /api/quit failed: ${e.message}`);
  }
  const deadline = Date.now() + 10000;
  while (alive(pid) && Date.now() < deadline) await sleep(100);
  if (alive(pid)) {
    process.kill(Number(pid), 'SIGKILL');
    throw new Error('still running 10 s after /api/quit');
  }
}

if (cmd) {
  try {
    if (cmd === 'seed') await seed(args[0]);
    else if (cmd === 'wait') await wait(args[0], args[1], args[2]);
    else if (cmd === 'quit') await quit(args[0], args[1]);
    else throw new Error(`unknown command ${cmd}`);
  } catch (e) {
    console.error(`test-pages: ${cmd}: ${e.message}`);
    process.exit(1);
  }
}
