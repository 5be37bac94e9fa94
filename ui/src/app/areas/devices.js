// Devices: the monitors with their variable-refresh range, HDR and panel type (chosen by hand or
// guessed from the name), and the controllers: scan, polling-rate test with its rating, and the
// choice of the controller whose rate the input-lag estimate uses.
import './devices.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost } from '../api.js';
import { card, button, emptyState, pill, reportError } from '../ui.js';
import { isNum, num } from '../format.js';

const PANEL_KEYS = ['oled', 'ips', 'va', 'tn', 'tv_oled', 'tv_lcd'];
const text = (v) => (typeof v === 'string' ? v : '');

function monitorCard(m, box) {
  const note = h('p', { class: 'muted', 'data-test': 'panel-msg' });
  const select = h('select', { class: 'text-input', 'data-test': 'panel-type', 'aria-label': t('devices.panel') },
    h('option', { value: '', text: t('devices.panel.auto') }),
    ...PANEL_KEYS.map((k) => h('option', { value: k, text: t(`devices.panel.${k}`) })));
  select.addEventListener('change', async () => {
    try {
      const reply = await apiPost('/api/panel', { name: text(m.name), type: select.value });
      note.textContent = text(reply && reply.msg);
    } catch (e) { reportError(e); }
  });
  const pills = [
    pill(m.vrr === true ? t('devices.vrr.yes', { range: text(m.vrr_range) || 'VRR' }) : t('devices.vrr.no'), m.vrr === true ? 'green' : 'gray'),
    m.hdmi_vrr === true ? pill('HDMI VRR', 'green') : null,
    m.hdr === true ? pill(m.hdr_on === true ? t('devices.hdr.on') : t('devices.hdr'), m.hdr_on === true ? 'yellow' : 'gray') : null,
    m.primary === true ? pill(t('devices.primary'), 'gray') : null,
  ];
  box.append(h('div', { class: 'stack', 'data-test': 'monitor', 'data-device': text(m.device) },
    h('h3', { text: text(m.name) || text(m.device) }),
    h('div', { class: 'hotkey-row' }, ...pills),
    h('ul', { class: 'steps' }, (Array.isArray(m.tips) ? m.tips : []).map((x) => h('li', { text: text(x) }))),
    h('div', { class: 'hotkey-row' }, h('label', { class: 'muted', text: t('devices.panel') }), select),
    note));
}

async function loadMonitors(box) {
  const info = await apiGet('/api/devices');
  clear(box);
  const items = info && Array.isArray(info.items) ? info.items : [];
  if (!items.length) box.append(emptyState({ iconName: 'devices', title: t('devices.none'), text: t('devices.none.text'), test: 'monitors-empty' }));
  items.forEach((m) => monitorCard(m || {}, box));
  if (info && typeof info.windows_vrr === 'boolean')
    box.append(h('p', { class: 'muted', 'data-test': 'windows-vrr', text: t(info.windows_vrr ? 'devices.wvrr.on' : 'devices.wvrr.off') }));
}

// One row per controller: the detected list when a scan was made, else the saved results.
function padRows(state) {
  const saved = state && state.last && Array.isArray(state.last.devices) ? state.last.devices : [];
  const byKey = new Map(saved.map((r) => [r && r.key, r]));
  if (state && Array.isArray(state.detected)) return state.detected.map((d) => ({ ...(byKey.get(d.key) || {}), ...d }));
  return saved.map((r) => ({ ...r, connected: null }));
}

function padTable(state, onSelect) {
  const rows = padRows(state);
  if (!rows.length) return emptyState({ iconName: 'devices', title: t('pad.none'), text: t('pad.none.text'), test: 'pad-empty' });
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'pad-rows' },
    h('thead', {}, h('tr', {}, ...['pad.col.name', 'pad.col.conn', 'pad.col.hz', 'pad.col.note', ''].map((k) => h('th', { text: k ? t(k) : '' })))),
    h('tbody', {}, rows.map((r) => h('tr', { 'data-key': text(r.key), class: state.selected === r.key ? 'selected' : '' },
      h('td', {}, h('strong', { text: text(r.name) || text(r.key) }), r.connected === false ? h('span', { class: 'muted', text: ` · ${t('pad.gone')}` }) : null),
      h('td', { text: [text(r.method), text(r.conn).toUpperCase()].filter(Boolean).join(' · ') }),
      h('td', {}, isNum(r.hz) ? pill(`${num(r.hz)} Hz`, text(r.status) || 'gray') : h('span', { class: 'muted', text: '—' })),
      h('td', { class: 'muted', text: text(r.note) || text(r.err) }),
      h('td', {}, state.selected === r.key
        ? pill(t('pad.chosen'), 'green')
        : button(t('pad.choose'), () => onSelect(r.key), { test: 'pad-choose' })))))));
}

function mountPads(box) {
  const table = h('div', { 'data-test': 'pad-table' });
  const status = h('p', { class: 'muted', 'data-test': 'pad-msg' });
  let state = {};
  const show = () => { clear(table); table.append(padTable(state, select)); };
  const load = async (scan) => {
    const reply = await apiGet(scan ? '/api/pad?scan=1' : '/api/pad');
    if (reply && typeof reply === 'object') state = reply;
    show();
  };
  async function select(key) {
    try {
      const reply = await apiPost('/api/pad/select', { key });
      status.textContent = text(reply && reply.msg);
      await load(false);
    } catch (e) { reportError(e); }
  }
  const run = button(t('pad.test'), async () => {
    run.disabled = true;
    status.textContent = t('pad.running');
    try {
      const reply = await apiPost('/api/pad/test', {}, { timeoutMs: 60000 });
      status.textContent = reply && reply.ok === true ? t('pad.done') : text(reply && reply.msg);
      await load(true);
    } catch (e) { reportError(e); } finally { run.disabled = false; }
  }, { kind: 'primary', test: 'pad-test' });
  const scan = button(t('pad.scan'), () => load(true).catch(reportError), { test: 'pad-scan' });
  box.append(h('p', { class: 'muted', text: t('pad.intro') }), h('div', { class: 'hotkey-row' }, scan, run), status, table);
  load(true).catch(reportError);
}

export default {
  id: 'devices',
  group: 'pc',
  icon: 'devices',
  mount(root) {
    const monitors = h('div', { class: 'stack', 'data-test': 'monitors' });
    const pads = h('div', { class: 'stack', 'data-test': 'pads' });
    root.append(card(t('card.devices'), monitors, { cls: 'wide' }), card(t('card.pad'), pads, { cls: 'wide' }));
    loadMonitors(monitors).catch(reportError);
    mountPads(pads);
    return {};
  },
};
