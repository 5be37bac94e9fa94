// Settings: language, start with Windows, where the program runs from, the recording hotkey, version, the
// product's links and quitting the program.
import './settings.labels.js';
import { h, clear, append, icon } from '../dom.js';
import { ICONS } from '../icons.js';
import { t, lang, setLang } from '../i18n.js';
import { apiGet, apiPost, failureText, ApiError, isPending, serverText } from '../api.js';
import { card, stat, button, toggle, pendingState } from '../ui.js';
import { fetchInto } from './simple.js';
import { toast } from '../toast.js';
import { askConfirm } from '../consent.js';

export default {
  id: 'settings',
  group: 'system',
  icon: 'settings',
  mount(root, ctx) {
    const grid = h('div', { class: 'grid two' });
    root.append(grid);

    grid.append(card(t('set.lang'), [
      h('p', { class: 'muted', text: t('set.lang.text') }),
      h('div', { class: 'segmented', role: 'group', 'aria-label': t('set.lang') },
        [['es', 'Español'], ['en', 'English']].map(([l, name]) => h('button', {
          class: `seg${lang() === l ? ' on' : ''}`, 'aria-pressed': lang() === l ? 'true' : 'false', 'data-test': `set-lang-${l}`,
          onclick: () => { if (lang() !== l) setLang(l); }, text: name,
        }))),
    ]));

    const autoBox = h('div', { class: 'view-box', 'data-test': 'autostart' });
    grid.append(card(t('set.autostart'), autoBox));
    const showAuto = (r) => {
      clear(autoBox);
      if (isPending(r)) return autoBox.append(pendingState(t('set.autostart')));
      const sw = toggle(r.enabled === true, async (on) => {
        const reply = await apiPost('/api/autostart', { on }, { consent: t(on ? 'set.autostart.on.what' : 'set.autostart.off.what') });
        const why = failureText(reply);
        if (why) {
          if (typeof reply.enabled === 'boolean') sw.input.checked = reply.enabled;
          throw new ApiError(why, { reply });
        }
        toast(serverText(reply) || t('common.done'), 'success');
        return typeof reply.enabled === 'boolean' ? reply.enabled : on;
      }, { label: t('set.autostart'), test: 'autostart-switch' });
      autoBox.append(h('div', { class: 'row-between' },
        h('p', { class: 'muted', text: t('set.autostart.text') }), sw.el));
      if (r.supported === false) sw.input.disabled = true;
      // Why the task runs without elevation, when it does: the program's folder, judged now.
      placement.then((p) => {
        if (p && p.autostart_limited === true && typeof p.autostart_note === 'string' && p.autostart_note && autoBox.isConnected)
          autoBox.append(h('p', { class: 'muted small', 'data-test': 'autostart-limited', text: p.autostart_note }));
      });
    };
    const placement = apiGet('/api/program_folder').catch(() => null);
    fetchInto(autoBox, '/api/autostart', showAuto);

    const placeBox = h('div', { class: 'view-box', 'data-test': 'program-folder' });
    grid.append(card(t('set.place'), placeBox));
    fetchInto(placeBox, '/api/program_folder', (r) => {
      clear(placeBox);
      if (isPending(r)) return placeBox.append(pendingState(t('set.place')));
      placeBox.append(placementView(r));
    });

    grid.append(card(t('set.rechk'), recordingHotkey()));

    const about = h('div', { class: 'stats' }, stat(t('updates.installed'), ctx.version || '—', { test: 'about-version' }));
    // The program opens these in the player's default browser (POST /api/open with `what`).
    const links = h('div', { class: 'actions', 'data-test': 'about-links' },
      LINKS.map(([what, key, iconName]) => button(t(key), () => openLink(what), { kind: 'ghost', iconName, test: `link-${what}` })));
    grid.append(card(t('set.about'), [about, links]));
    apiGet('/api/version').then((v) => {
      if (!v || typeof v.version !== 'string') return;
      ctx.setVersion(v.version);
      append(clear(about), [stat(t('updates.installed'), v.version, { test: 'about-version' }),
        typeof v.engine === 'string' ? stat(t('set.engine'), v.engine) : null]);
    }).catch(() => {});

    // Windows pages, system tools and driver panels that the program opens (POST /api/open with `target`).
    grid.append(card(t('set.tools'), [
      h('p', { class: 'muted', text: t('set.tools.text') }),
      h('div', { class: 'actions wrap', 'data-test': 'open-targets' },
        TARGETS.map(([target, key]) => button(t(key), () => openTarget(target), { kind: 'ghost small', iconName: 'external', test: `open-${target}` })),
        button(t('set.tools.uefi'), openFirmware, { kind: 'danger small', iconName: 'power', test: 'open-uefi' })),
    ], { cls: 'wide' }));

    grid.append(card(t('set.uninstall'), [
      h('p', { class: 'muted', text: t('set.uninstall.text') }),
      h('pre', { class: 'code', 'data-test': 'uninstall-command', text: 'tervalune.exe --uninstall' }),
      h('p', { class: 'muted small', text: t('set.uninstall.steps') }),
    ]));

    grid.append(card(t('shell.quit'), [
      h('p', { class: 'muted', text: t('set.quit.text') }),
      h('div', { class: 'actions' }, button(t('shell.quit'), quit, { kind: 'danger', iconName: 'power', test: 'quit' })),
    ]));
    return {};
  },
};

// Where the program runs from and, elevated from a folder another account could change, what it
// leaves out for that and which records of the data folder it left unapplied: the server's words
// (in the page's language), the folder and the files as they are named.
function placementView(r) {
  const text = (v) => (typeof v === 'string' ? v : '');
  const banner = (kind, iconName, msg, test) =>
    h('div', { class: `banner ${kind}`, role: 'note', 'data-test': test }, icon(ICONS[iconName], 'banner-icon'), h('span', { text: msg }));
  const box = h('div', { class: 'place' });
  box.append(h('dl', { class: 'kv' }, h('dt', { text: t('set.place.folder') }),
    h('dd', { 'data-test': 'program-folder-path', text: text(r.folder) || '—' })));
  if (r.limited === true) {
    box.append(banner('warn', 'alert', t('set.place.limited'), 'program-folder-limited'));
    const costs = Array.isArray(r.costs) ? r.costs.filter((c) => typeof c === 'string' && c) : [];
    if (costs.length) box.append(h('ul', { class: 'place-costs', 'data-test': 'program-folder-costs' }, costs.map((c) => h('li', { text: c }))));
  } else if (r.protected === true) {
    box.append(h('p', { class: 'muted', 'data-test': 'program-folder-state', text: t('set.place.ok') }));
  } else {
    box.append(h('p', { class: 'muted', 'data-test': 'program-folder-state', text: t(r.elevated === true ? 'set.place.open' : 'set.place.unelevated') }));
  }
  if (text(r.reason)) box.append(h('p', { class: 'muted small', 'data-test': 'program-folder-reason', text: t('set.place.why', { why: text(r.reason) }) }));
  if (text(r.note)) box.append(h('p', { class: 'muted small', 'data-test': 'program-folder-note', text: text(r.note) }));
  if (text(r.narrowing)) box.append(banner('warn', 'alert', text(r.narrowing), 'program-folder-narrowing'));
  // What the data folder held at the first start from a folder others could change: left unapplied.
  if (text(r.records_note)) box.append(banner('warn', 'alert', text(r.records_note), 'program-folder-records'));
  // The helpers of the folder that do not start with administrator rights (missing, changed or open
  // to others, each with what to do), and what the install or the narrowing left out of the folder.
  const lines = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x) : []);
  const list = (items, label, test) => {
    if (!items.length) return;
    box.append(h('p', { class: 'muted small', text: t(label) }),
      h('ul', { class: 'place-costs', 'data-test': test }, items.map((x) => h('li', { text: x }))));
  };
  list(lines(r.helpers), 'set.place.helpers', 'program-folder-helpers');
  list(lines(r.left_out), 'set.place.left', 'program-folder-left-out');
  return box;
}

// The global hotkey that starts and stops a recording: the combination the program registered
// (from the live snapshot once it is there), a field to change it, and pause / resume.
function recordingHotkey() {
  const box = h('div', { 'data-test': 'rec-hotkey' });
  const current = h('span', { class: 'lead', 'data-test': 'rec-hotkey-current', text: '—' });
  const input = h('input', { class: 'text-input', type: 'text', 'data-test': 'rec-hotkey-input', placeholder: 'Ctrl+0',
    'aria-label': t('set.rechk.field'), spellcheck: 'false', autocomplete: 'off' });
  const show = (hotkey) => {
    current.textContent = hotkey ? hotkey : t('set.rechk.none');
    if (hotkey && !input.value) input.value = hotkey;
  };
  const send = async (body, done) => {
    const r = await apiPost('/api/hotkey', body);
    const why = failureText(r);
    if ('hotkey' in (r || {})) show(typeof r.hotkey === 'string' ? r.hotkey : '');
    if (why) throw new ApiError(why, { reply: r });
    toast(serverText(r) || done, 'success');
  };
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') save.click(); });
  const save = button(t('set.rechk.save'), () => send({ hotkey: input.value }, t('common.done')), { kind: 'primary', test: 'rec-hotkey-save' });
  box.append(
    h('p', { class: 'muted', text: t('set.rechk.text') }),
    h('div', { class: 'row-between' }, h('span', { class: 'muted', text: t('set.rechk.now') }), current),
    h('div', { class: 'hotkey-row' }, input, save,
      button(t('set.rechk.pause'), () => send({ action: 'pause' }, t('set.rechk.paused')), { kind: 'ghost', test: 'rec-hotkey-pause' }),
      button(t('set.rechk.resume'), () => send({ action: 'resume' }, t('set.rechk.resumed')), { kind: 'ghost', test: 'rec-hotkey-resume' })));
  // The live snapshot carries what is registered now; without the engine it is not there yet.
  apiGet('/api/metrics').then((m) => {
    if (m && m.rec && typeof m.rec.hotkey === 'string') show(m.rec.hotkey);
    if (m && m.rec && m.rec.hotkey_ok === false) current.classList.add('bad');
  }).catch(() => {});
  return box;
}

const LINKS = [
  ['ai', 'set.link.help', 'external'],
  ['news', 'set.link.news', 'external'],
  ['site', 'set.link.site', 'external'],
  ['mail', 'set.link.mail', 'external'],
  ['paypal', 'set.link.donate', 'external'],
];

const TARGETS = [
  ['display', 'set.tools.display'],
  ['graphics', 'set.tools.graphics'],
  ['gaming', 'set.tools.gaming'],
  ['network', 'set.tools.network'],
  ['coreisolation', 'set.tools.coreisolation'],
  ['pagefile', 'set.tools.pagefile'],
  ['msinfo', 'set.tools.msinfo'],
  ['features', 'set.tools.features'],
  ['msconfig', 'set.tools.msconfig'],
  ['tpm', 'set.tools.tpm'],
  ['nvcp', 'set.tools.nvcp'],
  ['nvidia', 'set.tools.nvidia'],
  ['amd', 'set.tools.amd'],
  ['cfgdir', 'set.tools.cfgdir'],
  ['bf6dir', 'set.tools.bf6dir'],
];

async function openTarget(target) {
  const r = await apiPost('/api/open', { target });
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  toast(serverText(r) || t('set.tools.opened'), 'success');
}

async function openFirmware() {
  if (!(await askConfirm(t('set.tools.uefi.confirm'), t('set.tools.uefi')))) return;
  await openTarget('uefi');
}

async function openLink(what) {
  const r = await apiPost('/api/open', { what });
  if (!r || r.ok !== true) throw new ApiError(t('set.link.fail'));
  toast(t('set.link.opened'), 'success');
}

async function quit() {
  if (!(await askConfirm(t('set.quit.confirm'), t('shell.quit')))) return;
  const r = await apiPost('/api/quit', {});
  const why = failureText(r);
  if (why) throw new ApiError(why);
  window.dispatchEvent(new Event('tervalune:closed'));
  const app = document.getElementById('app');
  clear(app).append(h('div', { class: 'closed', 'data-test': 'closed' },
    h('h1', { text: t('shell.closed.title') }),
    h('p', { class: 'muted', text: t('shell.closed.text') })));
  // The program leaves its app window to the page that asked it to quit.
  setTimeout(() => window.close(), 600);
}
