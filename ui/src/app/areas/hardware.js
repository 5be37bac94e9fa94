// Hardware: the advisor's ranked recommendations and the PC inventory (system, processor,
// graphics card, memory, board and firmware, disks with their drives, monitors, network adapters
// and installed games), with score bars per part, a re-read button, and the background refresh
// of the first visit that reports what changed in the machine since the previous run.
import './hardware.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, serverText } from '../api.js';
import { toast } from '../toast.js';
import { card, stat, pill, button, loading, errorState, emptyState } from '../ui.js';
import { num, isNum, bytes, dateTime, dateOnly } from '../format.js';
import { fetchInto } from './simple.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const txt = (v) => (v === null || v === undefined || v === '' ? '' : String(v));
const dash = (v) => txt(v) || '—';

// ---- Advisor ---------------------------------------------------------------------------------

const IMPACT = { 3: ['hw.impact.3', 'red'], 2: ['hw.impact.2', 'yellow'], 1: ['hw.impact.1', 'gray'] };
const COST = { free: 'hw.cost.free', low: 'hw.cost.low', mid: 'hw.cost.mid' };
const KIND = { bios: 'hw.kind.bios', driver: 'hw.kind.driver', hardware: 'hw.kind.hardware', red: 'hw.kind.red' };

// How many memory modules sit in how many slots; left out while the count is not known (a
// reading of 0 modules means Windows did not list them), the slots only when they are.
function modulesText(ram) {
  if (!isNum(ram.modules) || ram.modules <= 0) return '';
  return isNum(ram.slots) && ram.slots >= ram.modules
    ? t('hw.modules', { n: ram.modules, slots: ram.slots })
    : t('hw.modules.only', { n: ram.modules });
}

function advisorView(reply) {
  const items = list(reply.items).filter(isObj);
  const note = reply.analyzed === true ? null
    : h('div', { class: 'banner info', 'data-test': 'advisor-unanalyzed' },
      h('span', { text: t('hw.advisor.unanalyzed') }),
      h('a', { href: '#/checks', text: t('hw.advisor.checks') }));
  if (!items.length) {
    return h('div', { class: 'stack' }, note,
      emptyState({ iconName: 'checks', title: t('hw.advisor.none'), text: t('hw.advisor.none.text'), test: 'advisor-empty' }));
  }
  return h('div', { class: 'stack' }, note,
    h('ol', { class: 'cause-list', 'data-test': 'advisor-items' }, items.map((it) => {
      const [impactKey, level] = IMPACT[it.impact] || ['hw.impact.1', 'gray'];
      return h('li', { 'data-test': `advice-${txt(it.id)}`, 'data-impact': txt(it.impact) },
        h('div', { class: 'cause-head' },
          pill(t(impactKey), level),
          h('b', { class: 'cause-text', text: txt(it.title) })),
        h('p', { class: 'cause-tip muted', text: txt(it.why) }),
        h('div', { class: 'pills' },
          h('span', { class: 'tag', text: t(COST[it.cost] || 'hw.cost.mid') }),
          h('span', { class: 'tag', text: t(KIND[it.kind] || 'hw.kind.hardware') })));
    })));
}

// ---- Inventory -------------------------------------------------------------------------------

// A 0–10 score as a bar with its number, coloured by how good it is.
function scoreBar(score, test) {
  if (!isNum(score)) return h('span', { class: 'muted small', 'data-test': test, text: t('hw.score.none') });
  const pct = Math.max(0, Math.min(100, score * 10));
  const color = score >= 7 ? 'var(--good, #38e1b0)' : score >= 5 ? 'var(--warn)' : 'var(--bad)';
  return h('div', { 'data-test': test, 'data-score': String(score), style: 'display:flex;align-items:center;gap:8px;min-width:120px' },
    h('div', { class: 'share-bar', style: 'flex:1' }, h('div', { class: 'share-fill', style: `width:${pct}%;background:${color}` })),
    h('b', { class: 'small', text: t('hw.score', { n: num(score, 1) }) }));
}

function kv(rows) {
  return h('dl', { class: 'kv' }, rows.filter((r) => r && txt(r[1]) !== '').map(([k, v]) => [h('dt', { text: k }), h('dd', { text: txt(v) })]));
}

function section(title, test, ...children) {
  return h('div', { 'data-test': test }, h('h3', { class: 'lead', style: 'margin:0 0 8px', text: title }), ...children);
}

function partRow(label, name, tier, score, test) {
  const found = txt(name) !== '';
  return h('div', { class: 'row-between', 'data-test': test },
    h('div', {}, h('div', { class: 'muted small', text: label }),
      found ? h('b', { text: txt(name) }) : h('span', { class: 'muted', 'data-test': `${test}-none`, text: t('hw.part.none') }),
      tier ? h('div', { class: 'small', text: tier }) : null),
    found ? scoreBar(score, `${test}-score`) : null);
}

function ramText(ram) {
  const parts = [isNum(ram.gb) ? `${num(ram.gb, Number.isInteger(ram.gb) ? 0 : 1)} GB` : '', txt(ram.type), isNum(ram.speed) ? `${ram.speed} MT/s` : ''];
  return parts.filter(Boolean).join(' · ');
}

function yesNo(v) {
  return v === true ? t('hw.yes') : v === false ? t('hw.no') : '';
}

function systemSection(inv) {
  const pc = isObj(inv.pc) ? inv.pc : {};
  const os = isObj(inv.os) ? inv.os : {};
  return section(t('hw.system'), 'hw-system', kv([
    [t('hw.pc'), [txt(pc.name), [txt(pc.maker), txt(pc.model)].filter(Boolean).join(' ')].filter(Boolean).join(' — ')],
    [t('hw.os'), [txt(os.caption), txt(os.display)].filter(Boolean).join(' ')],
    [t('hw.build'), [txt(os.build), txt(os.version)].filter(Boolean).join(' · ')],
    [t('hw.boot'), txt(os.boot) ? dateTime(os.boot) : ''],
  ]));
}

function partsSection(inv) {
  const cpu = isObj(inv.cpu) ? inv.cpu : {};
  const gpu = isObj(inv.gpu) ? inv.gpu : {};
  const ram = isObj(inv.ram) ? inv.ram : {};
  const cpuSub = [isNum(cpu.cores) ? t('hw.cores', { cores: cpu.cores, threads: dash(cpu.threads) }) : '',
    isNum(cpu.base_mhz) ? `${cpu.base_mhz} MHz` : '', isNum(cpu.l3_kb) ? `L3 ${num(cpu.l3_kb / 1024)} MB` : '', txt(cpu.platform)].filter(Boolean).join(' · ');
  const gpuSub = [isNum(gpu.vram_gb) ? `${num(gpu.vram_gb, 1)} GB VRAM` : '', txt(gpu.pcie), isNum(gpu.power_w) ? `${gpu.power_w} W` : '',
    gpu.driver ? t('hw.driver', { v: txt(gpu.driver) }) : '', txt(gpu.driver_date) ? dateOnly(gpu.driver_date) : ''].filter(Boolean).join(' · ');
  const modules = list(ram.items).filter(isObj);
  const notes = list(ram.notes).filter(isObj);
  return section(t('hw.parts'), 'hw-parts',
    h('div', { class: 'stack' },
      h('div', {}, partRow(t('hw.cpu'), cpu.name, txt(cpu.tier), cpu.score, 'hw-cpu'), cpuSub ? h('div', { class: 'muted small', text: cpuSub }) : null),
      h('div', {}, partRow(t('hw.gpu'), gpu.name, txt(gpu.tier), gpu.score, 'hw-gpu'), gpuSub ? h('div', { class: 'muted small', text: gpuSub }) : null,
        list(gpu.others).length ? h('div', { class: 'muted small', 'data-test': 'hw-gpu-others', text: t('hw.others', { names: list(gpu.others).join(', ') }) }) : null),
      h('div', {}, partRow(t('hw.ram'), ramText(ram), txt(ram.label), ram.score, 'hw-ram'),
        h('div', { class: 'muted small', text: [isNum(ram.rated) && ram.rated !== ram.speed ? t('hw.rated', { v: ram.rated }) : '',
          modulesText(ram)].filter(Boolean).join(' · ') }),
        modules.length ? h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'hw-ram-modules' },
          h('tbody', {}, modules.map((m) => h('tr', {},
            h('td', { text: dash(m.slot) }), h('td', { class: 'num', text: isNum(m.gb) ? `${num(m.gb, Number.isInteger(m.gb) ? 0 : 1)} GB` : '—' }),
            h('td', { class: 'num', text: isNum(m.speed) && m.speed > 0 ? `${m.speed} MT/s` : '—' }),
            h('td', { text: [txt(m.maker), txt(m.part)].filter(Boolean).join(' ') })))))) : null,
        notes.length ? h('ul', { class: 'alert-list', 'data-test': 'hw-ram-notes' }, notes.map((n) => h('li', {},
          pill(txt(n.label) || '—', ['green', 'yellow', 'red'].includes(n.status) ? n.status : 'gray'),
          h('span', { class: 'small', text: ` ${txt(n.text)}` })))) : null)));
}

function boardSection(inv) {
  const b = isObj(inv.board) ? inv.board : {};
  const check = isObj(b.check) ? b.check : null;
  const tpm = isObj(b.tpm) ? `${txt(b.tpm.spec)} · ${b.tpm.on === false ? t('hw.off') : t('hw.on')}` : t('hw.none');
  const status = check && ['green', 'yellow', 'red'].includes(check.status) ? check.status : null;
  const latest = check && isObj(check.latest) ? txt(check.latest.version) : '';
  return section(t('hw.board'), 'hw-board', kv([
    [t('hw.board.model'), [txt(b.maker), txt(b.product)].filter(Boolean).join(' ') + (b.board_rev ? ` (${b.board_rev})` : '')],
    [t('hw.bios'), [txt(b.bios), b.bios_date ? `(${dateOnly(txt(b.bios_date))})` : '', txt(b.bios_maker)].filter(Boolean).join(' ')],
    [t('hw.firmware'), b.firmware],
    [t('hw.secureboot'), yesNo(b.secure_boot)],
    ['TPM', tpm],
    [t('hw.ucode'), b.ucode],
    [t('hw.virt'), b.virt === 'hv' ? t('hw.virt.hv') : yesNo(b.virt)],
    ['Resizable BAR', yesNo(b.rebar)],
  ]), status ? h('div', { 'data-test': 'hw-bios-check', 'data-status': status },
    pill(t(`hw.bios.${status}`), status), latest ? h('span', { class: 'small muted', text: ` ${t('hw.bios.latest', { v: latest })}` }) : null) : null);
}

// The measured speeds as bars against a fast NVMe drive (7000 MB/s), so drives compare at a glance.
const BENCH_SCALE = 7000;
function benchBars(bench) {
  const rows = [['hw.bench.read', bench.seq_read], ['hw.bench.write', bench.seq_write], ['hw.bench.rand', bench.rand4k]].filter(([, v]) => isNum(v));
  return h('div', { 'data-test': 'hw-disk-bench', style: 'margin-top:6px' },
    rows.map(([label, v]) => h('div', { class: 'small', 'data-test': 'hw-bench-bar', style: 'display:grid;grid-template-columns:9em 1fr 6em;gap:8px;align-items:center' },
      h('span', { class: 'muted', text: t(label) }),
      h('div', { class: 'share-bar' }, h('div', { class: 'share-fill', style: `width:${Math.max(1, Math.min(100, (v / BENCH_SCALE) * 100))}%` })),
      h('span', { class: 'num', text: `${num(v, 0)} MB/s` }))),
    h('div', { class: 'small muted', text: t('hw.bench.meta', { iops: num(bench.iops, 0), d: txt(bench.date) ? dateTime(bench.date) : '' }) }));
}

function disksSection(inv, benchRunning, startBench) {
  const disks = list(inv.disks).filter(isObj);
  if (!disks.length) return null;
  return section(t('hw.disks'), 'hw-disks', h('div', { class: 'stack' }, benchRunning ? h('div', { class: 'banner info', 'data-test': 'hw-bench-running' }, loading(),
    h('span', { text: t('hw.bench.wait', { v: benchRunning }) })) : null, disks.map((d, i) => {
    const vols = list(d.vols).filter(isObj);
    const bench = isObj(d.bench) ? d.bench : null;
    return h('div', { 'data-test': 'hw-disk' },
      h('div', { class: 'row-between' },
        // A disk Windows names neither by name nor by model is named by its place in the list.
        h('div', {}, h('b', { 'data-test': 'hw-disk-name', text: txt(d.name).trim() || txt(d.model).trim() || t('hw.disk.n', { n: i + 1 }) }),
          h('div', { class: 'muted small', text: [txt(d.bus), txt(d.media), isNum(d.size) ? bytes(d.size) : '', d.health ? t('hw.health', { v: d.health }) : '',
            isNum(d.temp) ? `${d.temp} °C` : ''].filter(Boolean).join(' · ') }),
          h('div', { class: 'small', text: txt(d.note) })),
        scoreBar(d.score, 'hw-disk-score')),
      bench ? benchBars(bench) : null,
      vols.map((v) => {
        const used = isNum(v.Size) && v.Size > 0 && isNum(v.Free) ? Math.round(((v.Size - v.Free) / v.Size) * 100) : null;
        const letter = txt(v.letter);
        const start = letter && startBench ? button(t('hw.bench.start'), () => startBench(letter), { kind: 'ghost small', test: 'hw-bench-start', title: t('hw.bench.hint') }) : null;
        if (start) {
          start.dataset.letter = letter;
          start.disabled = !!benchRunning;
        }
        return h('div', { class: 'small', 'data-test': 'hw-vol', style: 'display:grid;grid-template-columns:3em 1fr auto auto;gap:8px;align-items:center;margin-top:4px' },
          h('b', { text: `${letter}:` }),
          used === null ? h('span', { class: 'muted', text: txt(v.Label) })
            : h('div', { class: 'share-bar', title: `${used}%` }, h('div', { class: 'share-fill', style: `width:${used}%` })),
          h('span', { class: 'muted', text: [isNum(v.Free) ? t('hw.free', { v: bytes(v.Free) }) : '', txt(v.FS),
            benchRunning === letter ? t('hw.bench.running') : ''].filter(Boolean).join(' · ') }),
          start || h('span'));
      }));
  })));
}

function monitorsSection(inv) {
  const mons = list(inv.monitors).filter(isObj);
  if (!mons.length) return null;
  const types = isObj(inv.panel_types) ? inv.panel_types : {};
  return section(t('hw.monitors'), 'hw-monitors', h('div', { class: 'stack' }, mons.map((m) => {
    const panel = isObj(m.panel) ? m.panel : {};
    const extra = [m.vrr === true ? t('hw.vrr') + (m.vrr_range ? ` ${txt(m.vrr_range)}` : '') : '', m.hdr === true ? 'HDR' : '',
      txt(panel.type_label) || txt(types[panel.type])].filter(Boolean);
    return h('div', { class: 'row-between', 'data-test': 'hw-monitor' },
      h('div', {}, h('b', { text: dash(m.name) }), m.primary === true ? h('span', { class: 'tag current', style: 'margin-left:6px', text: t('hw.primary') }) : null,
        h('div', { class: 'muted small', text: t('hw.refresh', { res: dash(m.res), hz: dash(m.hz), max: dash(m.max_hz) }) }),
        extra.length ? h('div', { class: 'pills' }, extra.map((x) => h('span', { class: 'tag', text: x }))) : null,
        h('div', { class: 'small', text: txt(m.note) })),
      scoreBar(m.score, 'hw-monitor-score'));
  })));
}

function netSection(inv) {
  const nets = list(inv.net).filter(isObj);
  if (!nets.length) return null;
  return section(t('hw.net'), 'hw-net', h('div', { class: 'stack' }, nets.map((n) => h('div', { class: 'row-between', 'data-test': 'hw-adapter' },
    h('div', {}, h('b', { text: dash(n.name) }), h('div', { class: 'muted small', text: [txt(n.desc), txt(n.speed)].filter(Boolean).join(' · ') }),
      h('div', { class: 'small', text: txt(n.note) })),
    scoreBar(n.score, 'hw-adapter-score')))));
}

function gamesSection(inv) {
  const games = list(inv.cod).filter(isObj);
  if (!games.length) return null;
  return section(t('hw.games'), 'hw-games', h('div', { class: 'table-wrap' }, h('table', { class: 'table' },
    h('tbody', {}, games.map((g) => h('tr', {},
      h('td', {}, h('b', { text: dash(g.name) }), h('div', { class: 'muted small', text: txt(g.path) })),
      h('td', { text: txt(g.launcher) }),
      h('td', { text: list(g.exes).filter(isObj).map((e) => [txt(e.title) || txt(e.exe), e.version ? `v${e.version}` : ''].filter(Boolean).join(' ')).join(', ') }),
      h('td', { class: 'num', text: isNum(g.size) ? bytes(g.size) : '—' })))))));
}

function changesBanner(changes) {
  return h('div', { class: 'banner info', 'data-test': 'hw-changes', style: 'display:block' },
    h('b', { text: t('hw.changes', { n: changes.length }) }),
    h('ul', { style: 'margin:6px 0 0;padding-left:18px' }, changes.filter(isObj).map((c) => h('li', { class: 'small', 'data-test': 'hw-change' },
      h('b', { text: `${txt(c.what)}: ` }), h('span', { class: 'muted', text: txt(c.old) }), h('span', { text: ' → ' }), h('span', { text: txt(c.new) })))));
}

function inventoryView(inv, { reread, changes, startBench }) {
  const time = isNum(inv.time) ? dateTime(inv.time) : '';
  return h('div', { class: 'stack', 'data-test': 'hw-inventory', 'data-bg': inv.bg === true ? 'true' : 'false' },
    h('div', { class: 'row-between' },
      h('span', { class: 'muted small', 'data-test': 'hw-time', text: inv.bg === true ? t('hw.bg') : time ? t('hw.read.at', { time }) : '' }),
      button(t('hw.reread'), reread, { kind: 'ghost small', iconName: 'refresh', test: 'hw-reread' })),
    changes && changes.length ? changesBanner(changes) : null,
    h('div', { class: 'grid two', style: 'align-items:start' },
      h('div', { class: 'stack' }, partsSection(inv), systemSection(inv)),
      h('div', { class: 'stack' }, boardSection(inv), disksSection(inv, txt(inv.bench_running), startBench))),
    h('div', { class: 'grid two', style: 'align-items:start' },
      h('div', { class: 'stack' }, monitorsSection(inv), netSection(inv)),
      h('div', { class: 'stack' }, gamesSection(inv))));
}

// A collection waits for the system query (90 s at most) in the request.
const COLLECT_TIMEOUT_MS = 120000;

// The inventory card: answers from memory (or the saved file with a refresh behind it), waits out
// a collection another request started, and follows the background refresh to its changes.
function inventoryCard() {
  const box = h('div', { class: 'view-box', 'data-test': 'view-/api/sysinfo' });
  let changes = null;
  let timer = null;
  const later = (fn, ms) => {
    clearTimeout(timer);
    timer = setTimeout(() => { if (box.isConnected) fn(); }, ms);
  };
  const follow = async (load) => {
    let status;
    try {
      status = await apiGet('/api/sysinfo?status=1');
    } catch {
      later(() => follow(load), 3000);
      return;
    }
    if (status && status.busy === true) {
      later(() => follow(load), 1500);
      return;
    }
    changes = list(status && status.changes);
    load('/api/sysinfo');
  };
  const startBench = async (letter) => {
    let reply;
    try {
      reply = await apiPost('/api/sysinfo/bench', { letter });
    } catch (e) {
      toast(e.message, 'error');
      return;
    }
    toast(serverText(reply), reply && reply.ok === true ? 'info' : 'error');
    if (reply && reply.ok === true) load('/api/sysinfo');
  };
  const load = (path) => fetchInto(box, path, (reply) => {
    clear(box);
    if (isObj(reply) && reply.pending === true) {
      box.append(h('div', { class: 'muted', 'data-test': 'hw-collecting' }, loading(), h('span', { text: t('hw.collecting') })));
      later(() => load('/api/sysinfo'), 1500);
      return;
    }
    if (!isObj(reply) || !Object.keys(reply).length) {
      box.append(emptyState({ title: t('common.nodata'), text: t('empty.nothing') }));
      return;
    }
    box.append(inventoryView(reply, { reread: () => { changes = null; return load('/api/sysinfo?refresh=1'); }, changes, startBench }));
    if (reply.bg === true) later(() => follow(load), 1500);
    // A disk test runs: the view follows it until its result is in the inventory.
    else if (txt(reply.bench_running)) later(() => load('/api/sysinfo'), 1500);
  }, { timeoutMs: COLLECT_TIMEOUT_MS });
  load('/api/sysinfo');
  return card(t('card.sysinfo'), box, { test: 'card-hardware', cls: 'wide' });
}

function advisorCard() {
  const box = h('div', { class: 'view-box', 'data-test': 'view-/api/asesor' });
  fetchInto(box, '/api/asesor', (reply, reload) => {
    clear(box);
    if (!isObj(reply)) box.append(errorState(new Error(t('common.nodata')), reload));
    else box.append(advisorView(reply));
  });
  return card(t('card.asesor'), box, { test: 'card-hardware' });
}

export default {
  id: 'hardware',
  group: 'pc',
  icon: 'hardware',
  mount(root) {
    root.append(h('div', { class: 'grid' }, advisorCard(), inventoryCard()));
    return {};
  },
};
